#include "data/page_sequence.h"

#include "codec/frame_codec.h"
#include "codec/protocol.h"
#include "data/page_decode.h"

#include <QStringList>

namespace {

constexpr int PAGE_WORDS = (PAGE_CONTENT_SIZE - 16) / 2; // sample words after the header
constexpr int SAMPLES_OFFSET = 26;

uint16_t page_number(const QByteArray& page) {
    return be16(page, 6);
}

uint16_t end_page_of(const QByteArray& page) {
    return be16(page, 8);
}

// The six date bytes of the page's layout, all 0xFF: a page of the ring the sensor never wrote.
bool erased(const QByteArray& page, uint32_t serial) {
    const int at = uses_eight_channel_layout(serial) ? 12 : 10;
    for (int k = 0; k < 6; ++k)
        if (byte_at(page, at + k) != 0xFF) return false;
    return true;
}

bool bcd_bytes(const QByteArray& page, uint32_t serial) {
    const int at = uses_eight_channel_layout(serial) ? 12 : 10;
    for (int k = 0; k < 6; ++k) {
        const uint8_t b = byte_at(page, at + k);
        if ((b >> 4) > 9 || (b & 0x0F) > 9) return false;
    }
    return true;
}

// When the record after the page's last would fall; -1 when the page ends its recording (end marker) or
// holds no record, so that nothing follows it record for record.
int64_t follow_time(const QByteArray& page, const page_header& h) {
    const int m = bit_count(h.mask);
    const int n = h.record_count;
    if (n == 0) return -1;
    if (m * n <= 255 && (le16(page, SAMPLES_OFFSET + 2 * m * n) & 0xF000) == 0xA000) return -1;
    return h.time.seconds() + int64_t{n} * period_seconds(h.period_code);
}

} // namespace

int page_sequence::position(uint16_t page) const {
    return download_position(page, start_page);
}

QString page_sequence::reject_reason(const QByteArray& page, uint32_t serial) const {
    const uint16_t number = page_number(page);
    if (number >= RING_PAGES) return QStringLiteral("page number %1 outside the ring").arg(number);
    if (!has_started && end_page_of(page) >= RING_PAGES)
        return QStringLiteral("end page %1 outside the ring").arg(end_page_of(page));
    const int at = position(number);
    if (has_started && at < next_position) return QStringLiteral("page %1 out of sequence").arg(number);
    if (has_started && at > last_position)
        return QStringLiteral("page %1 past the end of the download").arg(number);
    if (erased(page, serial)) return {};

    const page_header h = read_page_header(page, serial);
    if (!bcd_bytes(page, serial) || !h.time.is_valid()) return QStringLiteral("impossible date");
    const int period = period_seconds(h.period_code);
    if (period == 0) return QStringLiteral("no such period code %1").arg(h.period_code);
    const int m = bit_count(h.mask);
    if (m * h.record_count > PAGE_WORDS)
        return QStringLiteral("%1 records of %2 channels do not fit in a page").arg(h.record_count).arg(m);
    if (m * h.record_count <= 255) {
        const uint16_t marker = le16(page, SAMPLES_OFFSET + 2 * m * h.record_count);
        if ((marker & 0xF000) == 0xA000 && (marker & 0x0FFF) > period)
            return QStringLiteral("end marker of %1 s in a period of %2 s").arg(marker & 0x0FFF).arg(period);
    }
    // A page dated exactly where the last page's records would go on is the page after it: a number that
    // skips pages is corrupt.
    if (has_started && at > next_position && dated_position == next_position - 1 && dated_follow >= 0 &&
        h.time.seconds() == dated_follow)
        return QStringLiteral("page %1 continues page %2").arg(number).arg(dated_position % RING_PAGES);
    return {};
}

void page_sequence::rejected() {
    if (!has_started) ++rejected_before_start;
}

void page_sequence::start(const QByteArray& page) {
    const int before = rejected_before_start;
    reset();
    rejected_before_start = before;
    has_started = true;
    start_page = page_number(page);
    // The end page is the last page sent: a download of one page names its own page.
    const int span = (end_page_of(page) - start_page + RING_PAGES) % RING_PAGES;
    last_position = start_page + span;
    next_position = start_page;
}

void page_sequence::accept(const QByteArray& page, uint32_t serial) {
    const int at = position(page_number(page));
    for (int p = next_position; p < at; ++p)
        missing.push_back(static_cast<uint16_t>(p % RING_PAGES));
    next_position = at + 1;
    if (erased(page, serial)) return;
    dated_position = at;
    dated_follow = follow_time(page, read_page_header(page, serial));
}

void page_sequence::finish() {
    if (!has_started) return;
    for (int p = next_position; p <= last_position; ++p)
        missing.push_back(static_cast<uint16_t>(p % RING_PAGES));
    next_position = last_position + 1;
}

QString page_sequence::missing_text() const {
    QStringList runs;
    if (rejected_before_start > 0)
        runs << QStringLiteral("%1 before the first page").arg(rejected_before_start);
    for (size_t k = 0; k < missing.size();) {
        size_t e = k;
        while (e + 1 < missing.size() && missing[e + 1] == (missing[e] + 1) % RING_PAGES)
            ++e;
        runs << (e == k ? QString::number(missing[k])
                        : QStringLiteral("%1-%2").arg(missing[k]).arg(missing[e]));
        k = e + 1;
    }
    return runs.join(QStringLiteral(", "));
}
