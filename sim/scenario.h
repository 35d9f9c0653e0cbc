#pragma once
// What the simulated installation looks like: the dongle, its sensors, their values and their memories.
// Read from an INI scenario file (syntax in sim/scenarios/default.ini) and adjusted from the command line.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <vector>

constexpr int SIM_CHANNELS = 16;

// How a channel's raw value moves with t, the seconds since the sensor's memory start.
enum class motion_shape { constant, ramp, sine, counter };

struct channel_motion {
    motion_shape shape = motion_shape::constant;
    // constant: a = value; ramp: a = from, b = to, c = seconds per rise (sawtooth);
    // sine: a = mean, b = amplitude, c = seconds per cycle; counter: a = start, b = counts per second.
    double a = 0;
    double b = 0;
    double c = 0;

    // Counters run modulo 2^32; the other shapes are clamped to signed 16 bits.
    int64_t value_at(double t) const;
    bool is_counter() const { return shape == motion_shape::counter; }
};

// "constant:V", "ramp:FROM:TO:SECONDS", "sine:MEAN:AMPLITUDE:SECONDS", "counter:START:PER_SECOND".
bool parse_motion(const QString& text, channel_motion* out, QString* error);

enum class sensor_behaviour {
    normal,
    slow,  // carries out and answers its actions slow_ms late
    silent // never receives actions: no pages, no action end, model unchanged
};

struct end_marker_setting {
    int page = 0;    // index in the recorded sequence, 0 = first recorded page
    int seconds = 0; // after the page's last record
};

struct mask_change_setting {
    int page = 0; // pages from this index on use the mask
    uint16_t mask = 0;
};

// The recorded memory at start: `pages` consecutive pages from ring page `ring_start` on.
struct memory_contents {
    int pages = 0;
    int ring_start = 0;
    QDateTime start;            // time of the first record
    int last_page_records = -1; // records on the last page; -1 = a full page
    std::vector<int> erased;    // pages left erased (all 0xFF, no valid date)
    std::vector<end_marker_setting> end_markers;
    int gap_seconds = 3600; // pause in recording after a page that ends with a marker
    std::vector<mask_change_setting> mask_changes;
};

enum class waveform_half { first, second };

struct waveform_loss {
    int capture = 0; // 0 = the first capture asked for
    waveform_half half = waveform_half::first;
};

struct waveform_delay {
    int capture = 0;
    int ms = 0; // after the request
};

struct waveform_settings {
    bool enabled = false;
    double voltage_rms = 230; // 0: a flat voltage, without a zero crossing
    double current_rms = 5;
    double phase_degrees = 30;       // current lagging the voltage
    double start_phase_degrees = 0;  // of the voltage at the first sample
    std::vector<double> currents;    // RMS current of capture k: currents[k % size]; empty: current_rms
    int cal_u = -1;                  // voltage calibration word sent; -1: the sensor's own
    int active_raw = -1;             // raw active power sent; -1: as measured
    std::vector<waveform_loss> lost; // halves that never reach the PC
    std::vector<waveform_delay> late;

    double current_of(int capture) const {
        return currents.empty() ? current_rms : currents[static_cast<size_t>(capture) % currents.size()];
    }
    bool half_lost(int capture, waveform_half half) const;
    int delay_of(int capture) const;
};

struct sensor_config {
    uint32_t serial = 0;
    uint8_t type = 0; // decimal type code
    uint8_t version = 1;
    uint8_t period_code = 3;
    uint16_t channels = 0x0001;
    int memory_percent = -1; // -1: from the number of recorded pages
    uint8_t battery = 13;
    int clock_drift = 0; // sensor clock minus PC clock, seconds
    uint8_t rssi = 60;   // 0 = out of range: never reports
    sensor_behaviour behaviour = sensor_behaviour::normal;
    int slow_ms = 3000;
    // Faults of the radio between the sensor and the dongle, by page of a download (0 = first page sent):
    // pages that never come, pages that come with a record count no page can hold (the dongle frames them
    // with a good checksum), and a download whose action end never comes.
    std::vector<int> dropped_pages;
    std::vector<int> corrupted_pages;
    bool action_end_lost = false;
    std::array<channel_motion, SIM_CHANNELS> motion{};
    memory_contents memory;
    waveform_settings waveform;
    // Firmware update mode. Data frames are counted from 1 as the sensor receives them; each fault happens
    // once, at the first arrival of frame k (0 = never).
    int fw_restart_ms = 500; // from the boot request to the status report in update mode
    int fw_ack_ms = 20;      // from a firmware frame to its acknowledgement
    int fw_frame_lost = 0;   // frame k never reaches the sensor
    int fw_ack_lost = 0;     // frame k is taken, its acknowledgement is lost
    int fw_ack_late = 0;     // frame k is acknowledged fw_ack_late_ms late
    int fw_ack_late_ms = 300;
    int fw_false_ack = 0; // frame k is lost and a status report carrying 0xDA comes instead

    // Serial bits 16..23 all zero: the sensor sends the 8-channel page layout.
    bool eight_channel_layout() const { return ((serial >> 16) & 0xFF) == 0; }
};

struct dongle_config {
    uint8_t channel = 15;
    uint8_t version = 2;
    bool first_generation = false; // "v1": answers probes and channel queries with 70 01, ignores A0
    bool silent = false;           // answers nothing at all
    bool first_frame_lost = false; // the first frame it would send never reaches the line
    bool bad_checksum = false;     // the first frame it sends carries a wrong checksum
    bool noisy = false;            // a burst of line noise before every fifth frame
    // Byte errors on the line towards the PC: each byte is lost, or replaced by another, with this
    // probability (a fixed pseudo-random sequence from `noise_seed`).
    double byte_error_rate = 0;
    uint32_t noise_seed = 1;
    bool stray_byte = false;       // one byte of line noise right after every fifth frame
    std::vector<uint8_t> refused_channels;
    // Update mode. Lines are counted from 1; 0 = never.
    bool update_no_handshake = false;    // never answers the handshake
    int update_handshake_from = 1;       // first handshake attempt it answers
    bool update_handshake_split = false; // the reply in two pieces
    bool update_handshake_stray = false; // a stray byte before its first reply
    int update_ack_late = 0;             // line k acknowledged update_ack_late_ms late
    int update_ack_late_ms = 300;
    int update_ack_missing = 0; // line k never acknowledged
    int update_ack_stray = 0;   // a stray byte before line k's acknowledgement
    int new_version = -1;       // version after a replug that follows a complete update; -1 = unchanged
};

struct scenario {
    dongle_config dongle;
    std::vector<sensor_config> sensors;
};

// Appends one message per problem to errors; false when there was any.
bool load_scenario(const QString& path, scenario* out, QStringList* errors);
// Comma-separated: "normal", "slow", "slow:MS" or "silent", with any of the faults "drop_page:N",
// "corrupt_page:N" (N = page of a download, 0 = first) and "lose_end", and the firmware faults
// fw_frame_lost:K, fw_ack_lost:K, fw_ack_late:K[:MS], fw_false_ack:K, fw_ack_delay:MS, fw_restart:MS.
bool parse_sensor_behaviour(const QString& text, sensor_config* sensor, QString* error);
// Comma-separated dongle behaviours: v1, silent, first_frame_lost, bad_checksum, noisy, stray_byte,
// byte_errors:RATE[:SEED], and in update mode update_no_handshake, update_handshake_from:N,
// update_handshake_split, update_handshake_stray, update_ack_late:K[:MS], update_ack_missing:K,
// update_ack_stray:K.
bool parse_dongle_behaviours(const QString& text, dongle_config* dongle, QString* error);
// Date-times of the scenario and the command line: "yyyy-MM-dd hh:mm:ss", local time.
QDateTime parse_sim_datetime(const QString& text);
