/*
 * Builds the sensor's page list from its configuration and renders any page as the bytes of a
 * data-page response. The constructor walks the configured pages in order, carrying a running time
 * so each page starts where the previous page's records, and any end-marker gap, left off.
 * data_page and value derive every sample from that time through the channel motions, measured
 * from recording_start. clear empties the list and moves that origin, so later values are computed
 * against the new start.
 */
#include "sim/sensor_memory.h"

#include "codec/frame_codec.h"

#include <algorithm>
#include <cmath>

int records_per_page(int channels) {
    // Integer division keeps whole records: 3 channels give 255/3 = 85 records, 1 channel gives
    // 255, and no channel gives 0 instead of a division by zero.
    return channels > 0 ? std::min(255, 255 / channels) : 0;
}

QDateTime memory_page::end_marker_time() const {
    // Counts from the last record, or from record 0 when the page holds none.
    return record_time(std::max(records - 1, 0)).addSecs(end_marker_seconds);
}

sensor_memory::sensor_memory(const sensor_config& config)
    : motion(config.motion), eight_channel(config.eight_channel_layout()),
      recording_start(config.memory.start) {
    const memory_contents& contents = config.memory;
    QDateTime t = contents.start;
    for (int i = 0; i < contents.pages; ++i) {
        memory_page page;
        // Numbers wrap around the ring: a ring_start one below RING_PAGES makes page 1 number 0.
        page.number = static_cast<uint16_t>((contents.ring_start + i) % RING_PAGES);
        page.first = t;
        page.period_code = config.period_code;
        page.mask = config.channels;
        // Changes apply in list order to this page and every later one, so the last applicable
        // entry wins.
        for (const mask_change_setting& change : contents.mask_changes)
            if (change.page <= i) page.mask = change.mask;
        page.records = records_per_page(bit_count(page.mask));
        // Only the final page may be cut short, and only below the count its mask allows.
        if (i == contents.pages - 1 && contents.last_page_records >= 0)
            page.records = std::min(page.records, contents.last_page_records);
        page.erased = std::find(contents.erased.begin(), contents.erased.end(), i) != contents.erased.end();
        for (const end_marker_setting& marker : contents.end_markers)
            if (marker.page == i) page.end_marker_seconds = marker.seconds;
        // Erased pages still advance the time, so the pages after them keep their dates; a page
        // with an end marker also leaves a gap_seconds hole before the next page.
        t = t.addSecs(static_cast<qint64>(page.records) * period_seconds(page.period_code));
        if (page.end_marker_seconds >= 0) t = t.addSecs(contents.gap_seconds);
        recorded.push_back(page);
    }
}

int sensor_memory::used_percent() const {
    return static_cast<int>(std::lround(recorded.size() * 100.0 / RING_PAGES));
}

void sensor_memory::clear(const QDateTime& now) {
    recorded.clear();
    // Values of every page read after this are measured from the new start.
    recording_start = now;
}

int64_t sensor_memory::value(const memory_page& page, int r, int channel) const {
    // channel indexes the motion array directly and must be below SIM_CHANNELS.
    return motion[channel].value_at(static_cast<double>(recording_start.secsTo(page.record_time(r))));
}

namespace {

void put_be16(QByteArray& p, int offset, uint16_t v) {
    p[offset] = static_cast<char>(v >> 8);
    p[offset + 1] = static_cast<char>(v & 0xFF);
}

void put_le16(QByteArray& p, int offset, uint16_t v) {
    p[offset] = static_cast<char>(v & 0xFF);
    p[offset + 1] = static_cast<char>(v >> 8);
}

// Header offsets of the two page layouts.
struct page_layout {
    int date;
    int period;
    int mask;
    // 2 writes the mask as a big-endian word; 1 keeps only its low byte.
    int mask_bytes;
    int count;
    // Two big-endian words for the upper halves of up to two counter channels.
    int high_words;
};
constexpr page_layout LAYOUT_16 = {10, 16, 17, 2, 19, 20};
constexpr page_layout LAYOUT_8 = {12, 18, 19, 1, 20, 21};
constexpr int SAMPLES_OFFSET = 26;

} // namespace

QByteArray sensor_memory::data_page(size_t i, uint32_t serial, uint8_t rssi, uint16_t end_page) const {
    const memory_page& page = recorded.at(i);
    // Unwritten flash reads 0xFF, which is also what leaves an erased page without a valid date.
    QByteArray p(DATA_PAGE_SIZE, static_cast<char>(0xFF));
    p[0] = 0x74;
    for (int k = 0; k < 4; ++k)
        p[1 + k] = static_cast<char>((serial >> (8 * k)) & 0xFF);
    p[5] = static_cast<char>(rssi);
    put_be16(p, 6, page.number);
    put_be16(p, 8, end_page);
    // An erased page keeps only the addressing header; the rest stays 0xFF.
    if (page.erased) return p;

    const page_layout& layout = eight_channel ? LAYOUT_8 : LAYOUT_16;
    pack_datetime(page.first, reinterpret_cast<uint8_t*>(p.data()) + layout.date);
    p[layout.period] = static_cast<char>(page.period_code & 0x0F);
    if (layout.mask_bytes == 2)
        put_be16(p, layout.mask, page.mask);
    else
        p[layout.mask] = static_cast<char>(page.mask & 0xFF);
    // One byte is enough because records_per_page never exceeds 255.
    p[layout.count] = static_cast<char>(page.records);

    // Zeroed first, so a page with fewer than two counter channels leaves the unused word at 0.
    put_be16(p, layout.high_words, 0);
    put_be16(p, layout.high_words + 2, 0);
    int counters = 0;
    for (int j = 0; j < SIM_CHANNELS && counters < 2; ++j) {
        if ((page.mask >> j & 1) && motion[j].is_counter()) {
            const int64_t first = page.records > 0 ? value(page, 0, j) : 0;
            // The upper 16 bits of the counter's value at record 0; the samples below carry only
            // the low 16 bits.
            put_be16(p, layout.high_words + 2 * counters, static_cast<uint16_t>(first >> 16));
            ++counters;
        }
    }
    // Samples run record by record, with channels in bit order within each record: mask 0b101 with
    // 2 records writes r0c0, r0c2, r1c0, r1c2 at offsets 26, 28, 30, 32.
    int word = 0;
    for (int r = 0; r < page.records; ++r)
        for (int j = 0; j < SIM_CHANNELS; ++j)
            if (page.mask >> j & 1)
                put_le16(p, SAMPLES_OFFSET + 2 * word++, static_cast<uint16_t>(value(page, r, j) & 0xFFFF));
    // The marker word follows straight after the last sample and keeps only the low 12 bits of its
    // seconds.
    if (page.end_marker_seconds >= 0)
        put_le16(p, SAMPLES_OFFSET + 2 * word,
                 static_cast<uint16_t>(0xA000 | (page.end_marker_seconds & 0x0FFF)));
    return p;
}

std::vector<size_t> sensor_memory::pages_between(const QDateTime& from, const QDateTime& to) const {
    size_t first = recorded.size();
    size_t last = 0;
    for (size_t i = 0; i < recorded.size(); ++i) {
        const memory_page& page = recorded[i];
        if (page.erased || page.records == 0) continue;
        // A page counts when any of its records falls in [from, to]: its first record is not after
        // to, and its last is not before from.
        if (page.first <= to && page.record_time(page.records - 1) >= from) {
            first = std::min(first, i);
            last = i;
        }
    }
    std::vector<size_t> run;
    // Pages between the first and last match are included even when erased or outside the range;
    // with no match, first stays at the list size and the run is empty.
    for (size_t i = first; i < recorded.size() && i <= last; ++i)
        run.push_back(i);
    return run;
}
