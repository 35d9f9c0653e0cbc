#pragma once
// A simulated sensor's recording memory: a ring of 3968 pages, described page by page (time of the first
// record, period, channel mask, record count, end marker) with the values computed from the channels'
// motions. The page bytes are rendered from that model on demand, and so is the ground truth.
#include "codec/protocol.h"
#include "sim/scenario.h"

#include <QByteArray>
#include <QDateTime>
#include <array>
#include <cstdint>
#include <vector>

// Records a page holds with m channels: the samples and the end marker word fit in 256 words.
int records_per_page(int channels);

struct memory_page {
    uint16_t number = 0; // page in the ring
    bool erased = false; // all 0xFF: no valid date
    QDateTime first;     // time of record 0
    uint8_t period_code = 0;
    uint16_t mask = 0;
    int records = 0;
    int end_marker_seconds = -1; // -1: no end marker

    QDateTime record_time(int r) const {
        return first.addSecs(static_cast<qint64>(r) * period_seconds(period_code));
    }
    // The end marker's row time: that many seconds after the last record (the page time when there is none).
    QDateTime end_marker_time() const;
};

class sensor_memory {
  public:
    sensor_memory() = default;
    explicit sensor_memory(const sensor_config& config);

    const std::vector<memory_page>& pages() const { return recorded; }
    // Start of the recording, reported in the status.
    const QDateTime& start() const { return recording_start; }
    int used_percent() const;
    void clear(const QDateTime& now);

    // The value the sensor measured on a channel at record r: 32 bits for counters, signed 16 otherwise.
    int64_t value(const memory_page& page, int r, int channel) const;
    bool counter_channel(int channel) const { return motion[channel].is_counter(); }
    // Payload of a data-page response (code 74) carrying page index i of the recorded sequence.
    QByteArray data_page(size_t i, uint32_t serial, uint8_t rssi, uint16_t end_page) const;
    // Indices of the pages a download between two dates sends: the run from the first to the last page with
    // a record in [from, to], in ring order; empty when no record falls in the range.
    std::vector<size_t> pages_between(const QDateTime& from, const QDateTime& to) const;

  private:
    std::array<channel_motion, SIM_CHANNELS> motion{};
    bool eight_channel = false;
    QDateTime recording_start;
    std::vector<memory_page> recorded;
};
