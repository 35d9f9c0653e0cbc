#pragma once
// One sensor of the operator's list, as the engine knows it: identity, last status report, the display
// parameters of its type, and the bookkeeping of the action and download in progress.
#include "data/page_sequence.h"

#include <QDateTime>
#include <QString>
#include <array>
#include <cstdint>

constexpr int CHANNEL_COUNT = 16;

// A sensor type as the catalogue describes it: its name and the display parameters of each channel.
struct sensor_type {
    QString title;
    std::array<QString, CHANNEL_COUNT> data_titles;
    uint8_t nb_data = 0;
    std::array<uint8_t, CHANNEL_COUNT> formats{};
    std::array<QString, CHANNEL_COUNT> units;
    std::array<float, CHANNEL_COUNT> coeffs{};
    std::array<uint8_t, CHANNEL_COUNT> sizes{};
};

// The sensor's type parameters are copied in from the catalogue at every status report.
struct sensor_record : sensor_type {
    uint32_t serial = 0;
    uint8_t type_code = 0;
    uint8_t version = 0;
    QDateTime clock;
    QDateTime values_time;
    QDateTime start_time;
    uint8_t period_code = 0;
    uint16_t channel_mask = 0;
    uint16_t dl_start_page = 0;
    uint16_t dl_end_page = 0;
    float dl_percent = 0;
    std::array<int16_t, CHANNEL_COUNT> values{};
    std::array<int32_t, CHANNEL_COUNT> values32{};
    std::array<uint8_t, 8> read_value{};
    double vbat = 0;
    uint8_t rssi = 0;
    int16_t age = -1;
    uint8_t memory = 0;
    int32_t dl_record_count = 0;
    uint16_t clock_offset = 0;
    bool files_open = false;
    bool action_done = false;
    // The action was interrupted: pages still on their way belong to the stopped download and are dropped,
    // or they would open its files again (truncating them when in the same second). The next action clears
    // it.
    bool dl_stopped = false;
    // Why the current download is incomplete (files not opened or not written, pages missing, the sensor or
    // the dongle gone quiet); empty while all is well. Cleared when the next action is sent, so a failed
    // download is never shown as finished.
    QString dl_error;
    // Pages of the download known to be missing (not received, or refused as corrupt); final once the
    // download has ended.
    int dl_missing_pages = 0;
    page_sequence dl_sequence;
    // When the sensor's last page came, on the engine's clock (ms).
    int64_t dl_heard_ms = 0;
};
