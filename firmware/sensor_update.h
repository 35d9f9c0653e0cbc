#pragma once
// A sensor firmware update over the radio, as a state machine over the engine: start frame, or the boot
// request and the sensor's restart in its update mode; the dongle moved to the update channel; the image in
// acknowledged frames; the end frame; the channel restored on every exit. No widgets: the sensor window
// starts it and shows its signals.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <cstdint>

class QTimer;
class wireless_system;

class sensor_update : public QObject {
    Q_OBJECT
  public:
    // The serial names the sensor for every frame and report, whatever its registry row becomes.
    sensor_update(wireless_system* engine, uint32_t serial, QObject* parent = nullptr);

    // Starts with a checked, non-empty image; false when an update runs already or the engine is busy.
    bool start(const QByteArray& image);
    // The operator's cancel: takes effect at once while waiting for the sensor, else once the frame on its
    // way has its answer.
    void cancel();
    bool active() const { return step != update_step::idle; }
    uint32_t serial() const { return sensor_serial; }

    static constexpr int SETTLE_MS = 200;     // after the move to the update channel
    static constexpr int FRAME_PAUSE_MS = 30; // before each data frame

  signals:
    // Rich text for the status line.
    void status(const QString& text);
    void progress(int percent);
    // completed: the sensor confirmed the whole image; cancelled: the operator stopped it.
    void finished(bool completed, bool cancelled);

  public slots:
    // The engine's report signal: a status report of this sensor while waiting for its restart starts the
    // upload, from the event loop rather than inside the frame dispatch.
    void sensor_changed(uint8_t index, uint8_t code);

  private:
    enum class update_step {
        idle,
        start_frame,
        waiting_boot,
        boot_seen,
        settling,
        pausing,
        data_frame,
        end_frame
    };
    void frame_done(bool acknowledged);
    void begin_upload();
    void pause_over();
    void send_next();
    void end(const QString& text, bool completed, bool cancelled);

    wireless_system* engine;
    uint32_t sensor_serial;
    update_step step = update_step::idle;
    QByteArray image;
    QList<QByteArray> frames;
    int next_frame = 0;
    uint8_t remembered_channel = 0;
    bool channel_moved = false;
    bool cancel_requested = false;
    QTimer* pause;
};
