#pragma once
// The protocol engine: owns the serial link to the dongle, the registry of sensors fed by their status
// reports, the action engine with the response dispatcher, and the per-sensor output files of downloads.
// It reports only through signals; it never shows anything to the operator.
#include "codec/protocol.h"
#include "data/sensor_record.h"
#include "link/sensor_catalogue.h"
#include "link/serial_port.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QTimer;
class output_files;

constexpr int MAX_SENSORS = 256;
constexpr int STATUS_REPORT_SIZE = 71;
constexpr int LINE_BAUD_RATE = 250000;
constexpr int WAVEFORM_WORDS = 528;
// A downloading sensor silent this long has stopped sending (its end report lost, or the sensor gone). With
// every one of 256 sensors downloading, the dongle shares the line page by page: a 542-byte page frame takes
// 21.7 ms at 250000 baud, so a sensor's turn comes back within 256 x 21.7 ms = 5.6 s. Three times that covers
// the radio's own retries between the sensor and the dongle.
constexpr int DOWNLOAD_QUIET_MS = 15000;
constexpr int REQUEST_TIMEOUT_MS = 100;
// A status request counts as answered once no status report has come for this long. A report takes 3 ms
// on the line and the sensors in range answer one after the other, so a pause this long ends the round.
constexpr int STATUS_ANSWERS_QUIET_MS = 500;

// Tells which received payload answers a request.
using answer_filter = std::function<bool(const QByteArray& payload)>;

// Outcome of a dongle firmware upload (dongle_upload_finished).
enum dongle_upload_result {
    DONGLE_UPDATE_OK = 0,
    DONGLE_FILE_ERROR = 1, // the file was refused: nothing was sent
    DONGLE_PORT_ERROR = 2,
    DONGLE_NO_HANDSHAKE = 3,
    DONGLE_LINE_NOT_ACKNOWLEDGED = 4,
};
constexpr int DONGLE_HANDSHAKE_ATTEMPTS = 31;
constexpr int FIRMWARE_ACK_MS = 200;
constexpr int FIRMWARE_FRAME_ATTEMPTS = 4;

// The 26-byte action record; sent unchanged as the payload of a CMD_ACTION frame.
struct action {
    std::array<uint8_t, 26> bytes{};
    QByteArray payload() const { return QByteArray(reinterpret_cast<const char*>(bytes.data()), 26); }
};

// An action for one sensor: its serial in bytes 8..11 (little-endian), nothing else set yet.
action action_for(uint32_t serial);
// Makes it a download of every record, or, with both dates, of the records between them.
void set_download(action& a, const QDateTime& from = QDateTime(), const QDateTime& to = QDateTime());

class wireless_system : public QObject {
    Q_OBJECT
  public:
    // output_dir belongs to the caller and must outlive the engine; its path may change between downloads.
    // port: the byte device to use (owned); null means the system's serial port.
    explicit wireless_system(QDir* output_dir, QObject* parent = nullptr, serial_port* port = nullptr);
    ~wireless_system() override;

    // --- Serial link ---
    bool open_port(const QString& name);
    bool sendFrame(const QByteArray& bytes);
    bool send_payload(const QByteArray& payload);
    // Sends payload and waits at most 100 ms for a frame that is_answer accepts; returns it, or empty after a
    // time-out, and leaves the same in `answer`. Every frame received meanwhile, the answer included, is
    // dispatched as usual and none is dropped. The request takes waiting bytes from the port itself, so it
    // also works from a receiver of the engine's signals (a port does not announce new bytes while its
    // ready-read handler runs). An answer that comes while several requests wait goes to the earliest one
    // that accepts it.
    QByteArray send_and_wait(const QByteArray& payload, const answer_filter& is_answer);
    // The same, answered by a frame whose code (payload byte 0) is answer_code.
    QByteArray send_and_wait(const QByteArray& payload, uint8_t answer_code);
    // Processes events other than user input for up to ms, then sleeps ms (no sleep from 1000 ms on).
    static void wait(int ms);

    // --- Command set ---
    uint8_t get_channel();
    // The channel, or -1 when the dongle does not confirm it. With emit_empty, empty_sensor() follows
    // whenever a dongle answered.
    int8_t set_channel(uint8_t ch, bool emit_empty);
    int get_dongle_version();
    // Every sensor in range answers every status request: a request made while the answers to the previous
    // one are still coming is sent once they have stopped, and several such requests as one.
    void request_status();
    void poll(uint8_t window);
    void stop_action();
    void set_dongle_clock();

    // --- Registry ---
    // False when the registry is full (the sensor is not added).
    bool add_sensor(uint32_t serial);
    void load_sensor_type(uint8_t index);
    // The catalogue is "sensor.ini" in the working directory unless another file is named here.
    void use_catalogue(const QString& path);
    void decode_status(const QByteArray& report);

    // --- Action engine ---
    void handle_frame(const QByteArray& payload);
    void notify_sensor(uint32_t serial, uint8_t cmd);

    // --- Firmware uploads ---
    // Both are state machines over the port: each step waits for its answer with a deadline, and the outcome
    // comes back as a signal. Only one firmware transfer runs at a time; a second one is refused (false).
    //
    // Puts the dongle in its update mode and sends it the converted lines of a checked S-record file; ends
    // with dongle_upload_finished, the port back at the normal rate whatever happened.
    bool upload_dongle_firmware(const QList<QByteArray>& lines);
    // Sends a sensor firmware frame, up to 4 attempts of 200 ms; ends with firmware_frame_done.
    bool send_firmware_frame(const QByteArray& payload);
    bool firmware_busy() const { return fw_step != firmware_step::idle; }
    // The deadline of the current step has passed (the firmware timer calls it).
    void firmware_deadline();

    // --- Download ---
    bool process_data_page(uint8_t index);
    bool open_data_files(uint8_t index);
    void close_data_files(uint8_t index);
    // Closes an open download: pages not come are counted missing, and the line is told why the download
    // is incomplete (cause, or the missing pages).
    void end_download(uint8_t index, const QString& cause = QString());
    // Gives up the downloads that have sent nothing for download_quiet_ms: files closed, the sensor's
    // action ended as incomplete (sensor_changed with RSP_ACTION_END, dl_error set). Run every second
    // while files are open.
    void check_quiet_downloads();
    // Pages 0xFF00 and 0xFF01: a capture is complete, and announced, only when its halves arrive in order.
    void receive_waveform_page(uint8_t index, const QByteArray& page, bool second_half);

    serial_port* port;
    QByteArray rx_buffer;
    bool in_frame = false;
    QByteArray last_frame;
    // Payload of the last request's answer; the dispatcher also copies every frame into it.
    QByteArray answer;
    bool fw_upload_active = false;

    std::array<sensor_record, MAX_SENSORS> sensors;
    uint16_t sensor_count = 0;

    bool detect_mode = false;
    // Stops sent whose interruption report has not come back yet: a report arriving later may answer an
    // earlier stop rather than interrupt what runs now.
    int unanswered_stops = 0;
    bool pdc_enabled = false;

    QDir* output_dir;
    bool dl_between_dates = false;
    QDateTime dl_from;
    QDateTime dl_to;
    // The last complete capture, both halves received in order from one sensor, and that sensor's serial.
    std::array<uint16_t, WAVEFORM_WORDS> waveform_samples{};
    int download_quiet_ms = DOWNLOAD_QUIET_MS;
    // The engine's clock for the quiet time of downloads.
    QElapsedTimer uptime;
    QTimer* quiet_timer;
    uint32_t waveform_serial = 0;
    // A capture's first half waiting for its second, and whose it is (0: none). Pages carry no capture id,
    // so a second half only completes the first half received just before it from the same sensor.
    std::array<uint16_t, WAVEFORM_WORDS> waveform_first_half{};
    uint32_t waveform_first_half_serial = 0;

  public slots:
    void read_uart();
    int16_t get_index(uint32_t serial) const;
    void delete_sensor(uint32_t serial);
    void each_sec();
    void set_action(action a);
    // The port went away: closes every download's files with their rows and tells the operator.
    void port_gone();
    // The answers to the last status request have stopped: sends the request held back meanwhile, if any.
    void status_answers_ended();

  signals:
    void sensor_changed(uint8_t row, uint8_t cmd);
    void action_interrupted();
    void other_dongle_detected();
    void update_program_status(QString text);
    void empty_sensor();
    // A sensor was not added: the registry holds MAX_SENSORS already.
    void registry_full(uint32_t serial);
    // The dongle is gone (port closed by its device): whatever was running has ended; reconnect to go on.
    void link_lost();

    // lines_done of lines_total converted lines acknowledged by the dongle.
    void dongle_upload_progress(int lines_done, int lines_total);
    void dongle_upload_finished(int result);
    void firmware_frame_done(bool acknowledged);

  private:
    struct pending_request {
        const answer_filter* is_answer;
        QByteArray reply;
        bool answered = false;
    };
    // Takes what the port holds and extracts one frame, dispatching it; false when the bytes at hand allow
    // nothing more.
    bool receive_step();
    void deliver_frame(const QByteArray& payload);

    // Requests waiting for their answer, in the order they were sent.
    std::vector<pending_request*> pending_requests;
    // Runs while the answers to a status request are coming; restarted by each status report.
    QTimer* status_answers;
    bool status_request_held = false;

    enum class firmware_step { idle, dongle_settle, dongle_handshake, dongle_line, sensor_frame };
    // Raw bytes of the dongle's update mode, handed over by the reader.
    void dongle_update_bytes(const QByteArray& bytes);
    void dongle_handshake_attempt();
    void dongle_send_line();
    void finish_dongle_upload(int result);
    void sensor_frame_attempt();
    // A byte 0xDA outside any frame, or a frame that is that byte alone.
    void sensor_firmware_ack();

    firmware_step fw_step = firmware_step::idle;
    QTimer* fw_timer;
    QList<QByteArray> fw_lines;
    int fw_line = 0;
    int fw_attempt = 0;
    QByteArray fw_rx;
    QByteArray fw_frame;
    // Acknowledgements count only once the current attempt's frame is on its way.
    bool fw_ack_armed = false;

    sensor_catalogue catalogue{QStringLiteral("sensor.ini")};
    // Output files of each registry slot; they move with their record when a sensor is deleted.
    std::array<std::unique_ptr<output_files>, MAX_SENSORS> outputs;
};
