/*
 * Estimates when a sensor's memory ring fills, from its reported use, period code and channel
 * mask, and turns the estimate into a line of text. forecast_memory works out records per page,
 * the records still free and the seconds they last; memory_forecast_text renders that figure
 * against a given clock time.
 */
#include "data/memory_forecast.h"

#include "codec/protocol.h"

#include <algorithm>

namespace {
// Sample words on a page after its header; one of them is kept for the end marker.
constexpr int PAGE_SAMPLE_WORDS = (PAGE_CONTENT_SIZE - 16) / 2;
constexpr int MAX_RECORDS_PER_PAGE = 255;
constexpr int64_t MINUTE = 60;
constexpr int64_t HOUR = 60 * MINUTE;
constexpr int64_t DAY = 24 * HOUR;

int bit_count(uint16_t mask) {
    int n = 0;
    for (; mask != 0; mask &= mask - 1)
        ++n;
    return n;
}

QString duration_text(int64_t seconds) {
    if (seconds >= 2 * DAY)
        return QStringLiteral("%1 days %2 h").arg(seconds / DAY).arg(seconds % DAY / HOUR);
    if (seconds >= HOUR)
        return QStringLiteral("%1 h %2 min").arg(seconds / HOUR).arg(seconds % HOUR / MINUTE);
    // Below an hour the minutes are rounded up, so 61 s reads "2 min".
    return QStringLiteral("%1 min").arg((seconds + MINUTE - 1) / MINUTE);
}
} // namespace

memory_forecast forecast_memory(uint8_t memory_percent, uint8_t period_code, uint16_t channel_mask) {
    memory_forecast f;
    const int channels = bit_count(channel_mask);
    const int period = period_seconds(period_code);
    if (channels == 0 || period == 0) {
        f.reasoning = QStringLiteral("%1 channel(s) recorded, period code %2: the memory does not fill")
                          .arg(channels)
                          .arg(period_code);
        return f;
    }
    f.known = true;
    // One word per channel per record, with one word kept for the marker: 1 channel gives 255
    // records a page, 2 give 127, 16 give 15.
    f.records_per_page = std::min(MAX_RECORDS_PER_PAGE, (PAGE_SAMPLE_WORDS - 1) / channels);
    const int64_t capacity = int64_t(RING_PAGES) * f.records_per_page;
    // Clamping to 100 keeps records_left from going negative.
    const int used = std::min<int>(memory_percent, 100);
    // Example: 2 channels at 50 % give 3968 * 127 = 503936 records, 251968 left; at period code 0
    // (1 s) the ring is full in 251968 s.
    f.records_left = capacity * (100 - used) / 100;
    f.seconds_to_full = f.records_left * period;
    f.reasoning = QStringLiteral("%1 % used of %2 pages; %3 channel(s) give %4 records a page, %5 records "
                                 "left at one every %6 s: full in %7 s (within %8 s, the memory use being "
                                 "reported in whole percent)")
                      .arg(used)
                      .arg(RING_PAGES)
                      .arg(channels)
                      .arg(f.records_per_page)
                      .arg(f.records_left)
                      .arg(period)
                      .arg(f.seconds_to_full)
                      .arg(capacity / 100 * period);
    return f;
}

QString memory_forecast_text(const memory_forecast& forecast, const QDateTime& now) {
    if (!forecast.known) return QStringLiteral("Memory never full: nothing is being recorded");
    // Reached only at 100 %: any lower reading leaves at least 595 records.
    if (forecast.seconds_to_full == 0)
        return QStringLiteral("Memory full: the oldest records are being overwritten");
    return QStringLiteral("Memory full in %1 (around %2)")
        .arg(duration_text(forecast.seconds_to_full))
        .arg(now.addSecs(forecast.seconds_to_full).toString(QStringLiteral("dd/MM/yy hh:mm")));
}
