#pragma once
// The simulated dongle, protocol only: bytes from the PC go in, frames for the PC come out when due.
// Time is passed in (milliseconds since the epoch) so the logic runs the same under a test as on a line.
#include "sim/firmware_image.h"
#include "sim/scenario.h"
#include "sim/sim_sensor.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <deque>
#include <functional>
#include <random>
#include <vector>

class sim_dongle {
  public:
    sim_dongle(const dongle_config& config, std::vector<sim_sensor> sensors);

    // Receives a line per frame or byte taken in ("RX ...", "RX-RAW A1", "RX-BAD ..." for a broken frame)
    // and per frame a behaviour keeps off the line ("TX-LOST ...").
    std::function<void(const QString&)> log;

    void receive(const QByteArray& bytes, int64_t now_ms);
    // The next frame due at now, as its bytes go on the line (line noise included), or empty.
    QByteArray take_frame(int64_t now_ms);
    // Earliest time a frame will be due, -1 when nothing is pending.
    int64_t next_due() const;
    // Another dongle's traffic heard on the channel.
    void report_other_dongle();

    uint8_t channel() const { return current_channel; }
    // The dongle clock as last set by the PC (invalid until then).
    QDateTime clock(int64_t now_ms) const;
    bool poll_open(int64_t now_ms) const { return now_ms < poll_until; }
    std::vector<sim_sensor>& sensors() { return sensor_list; }
    sim_sensor* find(uint32_t serial);

    // --- Firmware update modes ---
    // The rate the client has set on the line; the update mode takes bytes only at 38400 baud.
    void set_line_rate(int baud) { line_rate = baud; }
    bool in_update_mode() const { return update_mode; }
    // Raw bytes due at now (the update mode's replies, sensor acknowledgements), or empty.
    QByteArray take_raw(int64_t now_ms);
    // Unplugged and plugged back: normal mode again, with the new version when an update completed.
    void replug();
    const firmware_image& firmware() const { return image; }
    // Ground truth of the updates goes to dir: written when an image completes and by write_firmware_truth.
    void set_truth_dir(const QString& dir) { truth_dir = dir; }
    void write_firmware_truth() const;

  private:
    void handle(const QByteArray& payload, int64_t now_ms);
    void handle_raw(uint8_t byte);
    void answer(std::initializer_list<uint8_t> payload);
    void service_poll(int64_t now_ms);
    QByteArray next_payload(int64_t now_ms);
    void update_receive(const QByteArray& bytes, int64_t now_ms);
    void update_line(const QByteArray& line, int64_t arrival_ms);
    void raw(int64_t due_ms, const QByteArray& bytes);

    dongle_config config;
    uint8_t current_channel;
    bool clock_set = false;
    int64_t clock_offset_ms = 0;
    std::vector<sim_sensor> sensor_list;
    std::deque<QByteArray> own_answers;
    QByteArray rx;
    int64_t last_rx_ms = 0;
    int64_t poll_until = -1;
    size_t next_sensor = 0;
    int frames_out = 0;
    std::mt19937 noise;

    bool update_mode = false;
    int line_rate = 0;
    QByteArray update_rx;
    bool handshake_done = false;
    int handshake_requests = 0;
    int lines_received = 0;
    bool stray_sent = false;
    double line_free_ms = 0; // when the bytes received so far have all crossed the 38400-baud line
    firmware_image image;
    std::deque<std::pair<int64_t, QByteArray>> raw_out; // in due order
    QString truth_dir;
};

// "TX 7E 00 02 37 0F C8": a tag, then each byte as two upper-case hex digits, separated by spaces.
QString log_line(const char* tag, const QByteArray& bytes);
