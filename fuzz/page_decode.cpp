// A data page decoded into .tsv rows and its .pdc block, for a sensor whose type parameters come from the
// input as a hand-edited catalogue could give them. Input: the serial (4 bytes, little-endian), the bounds
// of a between-dates download (two packed dates, 6 bytes each; invalid = no filter), then per channel its
// size byte (bit 7: the channel has a title), its decimals and its coefficient (float, 4 bytes), then the
// page as received (code byte first).
#include "data/page_decode.h"
#include "codec/frame_codec.h"
#include "fuzz/fuzz_support.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// Seconds on the sensor's wall clock, or `open` for an impossible date.
int64_t bound_ms(fuzz_input& in, int64_t open) {
    const QByteArray bcd = in.bytes(6).leftJustified(6, '\0');
    const wall_time t = unpack_wall_time(reinterpret_cast<const uint8_t*>(bcd.constData()));
    return t.is_valid() ? t.seconds() * 1000 : open;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    enter_fuzz_environment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_input in(data, size);
    sensor_record sensor;
    sensor.serial = in.le32();
    const uint16_t start_page = in.be16();
    date_filter filter;
    filter.from_ms = bound_ms(in, std::numeric_limits<int64_t>::min());
    filter.to_ms = bound_ms(in, std::numeric_limits<int64_t>::max());
    filter.enabled = filter.from_ms != std::numeric_limits<int64_t>::min() ||
                     filter.to_ms != std::numeric_limits<int64_t>::max();
    for (int k = 0; k < CHANNEL_COUNT; ++k) {
        const uint8_t size_byte = in.byte();
        sensor.sizes[k] = size_byte & 0x7F;
        if (size_byte & 0x80) sensor.data_titles[k] = QStringLiteral("Channel %1").arg(k);
        sensor.formats[k] = in.byte();
        const uint32_t bits = in.le32();
        std::memcpy(&sensor.coeffs[k], &bits, sizeof bits);
    }
    sensor.nb_data = static_cast<uint8_t>(CHANNEL_COUNT);
    const QByteArray page = in.rest();

    const page_header header = read_page_header(page, sensor.serial);
    if (header.time.is_valid()) {
        QByteArray tsv = "kept";
        const int rows = append_page_rows(tsv, page, header, sensor, filter);
        check(rows >= 0 && rows <= header.record_count);
        check(tsv.startsWith("kept"));
        // Each row and the end marker begin a line of their own.
        check(tsv.count("\r\n") >= rows && tsv.count("\r\n") <= rows + 1);
    }
    check(pdc_block(page, sensor).size() == PDC_BLOCK_SIZE);
    tsv_header(sensor);

    // Progress of a page the engine takes: page numbers outside the ring are refused before this.
    const uint16_t first = start_page % RING_PAGES;
    const uint16_t end_page = download_end_page(first, be16(page, 8) % RING_PAGES);
    const int position = download_position(be16(page, 6) % RING_PAGES, first);
    const int percent = download_percent(position, first, end_page);
    check(percent >= 0 && (position > end_page || percent <= 100));
    return 0;
}
