#pragma once
// One simulated sensor: its settings, clock, live values, raw address space and memory, and what it has
// still to send. It never touches a line: the dongle asks it for its next payload when the line is free.
#include "sim/firmware_image.h"
#include "sim/scenario.h"
#include "sim/sensor_memory.h"

#include <QByteArray>
#include <QDateTime>
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <vector>

constexpr int STATUS_SIZE = 71;
constexpr int ACTION_SIZE = 26;

// What a sensor received in its update mode, for the ground truth.
struct firmware_truth {
    int data_frames = 0;       // data frames taken (a repeated frame counts each time)
    int duplicates = 0;        // data frames equal to the one before
    std::vector<int> channels; // the dongle's channel at every firmware frame for this sensor
    QByteArray assembled;      // image bytes as the data frames carried them
    int64_t image_size = -1;   // from the end frame
    bool accepted = false;     // the end frame matched what was received
    int updates = 0;           // images accepted so far
    firmware_image decoded;    // the accepted image, read by the simulator's own reader
};

class sim_sensor {
  public:
    // current_coeff and power_coeff: the catalogue's coefficients 4 and 5 of the sensor's type, which the
    // waveform's raw figures are scaled for.
    explicit sim_sensor(const sensor_config& config, float current_coeff = 1, float power_coeff = 1);

    uint32_t serial() const { return settings.serial; }
    bool in_range() const { return settings.rssi != 0; }
    // The model as it stands, actions applied (period, channels, clock drift, memory percent...).
    const sensor_config& config() const { return settings; }
    const sensor_memory& memory() const { return recorded; }
    QDateTime clock(int64_t now_ms) const;
    uint8_t read_byte(uint32_t address) const;
    int reset_count() const { return resets; }

    // The 71-byte status report as of now.
    QByteArray status_report(int64_t now_ms) const;
    void queue_status(int64_t now_ms);
    // A 26-byte action record for this sensor: carried out when due (slow_ms late for a slow sensor).
    void receive_action(const QByteArray& record, int64_t now_ms);
    // Stop: running and pending actions end here, pages and action ends still to send are dropped.
    void abort_actions();

    // Earliest time it has something to send, -1 when nothing.
    int64_t next_due() const;
    // Next payload due at now (status reports before action traffic), or empty.
    QByteArray take_payload(int64_t now_ms);

    // Set by the dongle while a poll window is open: time of the next periodic report, -1 when none.
    int64_t next_poll_report = -1;

    // Running its update mode (after a boot request and its restart) rather than its normal firmware.
    bool in_update_mode() const { return update_mode; }
    // A firmware frame (code 0x01) for this sensor while the dongle is on `channel`; it is relayed only on
    // the update channel. Returns the delay after which the sensor acknowledges it, -1 for none.
    int firmware_frame(const QByteArray& payload, uint8_t channel, int64_t now_ms);
    const firmware_truth& firmware() const { return fw; }

  private:
    struct pending {
        enum class kind { payload, action, page, restart };
        int64_t due = 0;
        kind what = kind::payload;
        QByteArray bytes; // payload, or the action record
        size_t page = 0;
        uint16_t end_page = 0;
        bool corrupt = false; // sent with a record count no page can hold
    };

    void carry_out(const QByteArray& record, int64_t now_ms);
    QByteArray action_end() const;

    sensor_config settings;
    sensor_memory recorded;
    float current_coeff;
    float power_coeff;
    std::array<uint8_t, 8> last_read{};
    std::map<uint32_t, uint8_t> written;
    int resets = 0;
    int captures_taken = 0; // waveform captures asked for so far
    std::deque<pending> reports;
    std::deque<pending> work;
    bool update_mode = false;
    bool restarting = false;
    firmware_truth fw;
    QByteArray last_data_frame;
    std::set<int> faults_done; // faults that have happened, one key per fault and frame
};
