#include "link/wireless_system.h"

#include "codec/frame_codec.h"
#include "data/output_files.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSettings>
#include <QThread>
#include <QTimer>

// An INI flag: true unless empty, "0" or "false" in any case.
static bool ini_flag(const QString& text) {
    return !(text.isEmpty() || text == QLatin1String("0") ||
             text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0);
}

wireless_system::wireless_system(QDir* output_dir, QObject* parent, serial_port* device)
    : QObject(parent), port(device ? device : new system_serial_port), answer_timer(new QTimer(this)),
      output_dir(output_dir), quiet_timer(new QTimer(this)) {
    // Receivers may spy on or queue sensor_changed; its argument type must be known by name.
    qRegisterMetaType<uint8_t>("uint8_t");
    qRegisterMetaType<uint32_t>("uint32_t");
    port->setParent(this);
    answer_timer->setSingleShot(true);
    connect(answer_timer, &QTimer::timeout, this, &wireless_system::timeout);
    connect(port, &serial_port::gone, this, &wireless_system::port_gone);
    uptime.start();
    quiet_timer->setInterval(1000);
    connect(quiet_timer, &QTimer::timeout, this, &wireless_system::check_quiet_downloads);

    QSettings config(QStringLiteral("config.ini"), QSettings::IniFormat);
    const QString pdc_key = QStringLiteral("W_DATA/PDC_ENABLE");
    pdc_enabled = config.contains(pdc_key) && ini_flag(config.value(pdc_key).toString());
}

wireless_system::~wireless_system() = default;

bool wireless_system::open_port(const QString& name) {
    if (port->is_open()) port->close();
    // A one-character name (or none) reopens the previous port, as after a dongle firmware upload.
    const QString port_name = name.size() > 1 ? name : port->port_name();
    if (!port->open(port_name)) {
        qDebug() << "Error opening port !";
        return false;
    }
    port->apply_settings(LINE_BAUD_RATE);
    port->read_all();
    connect(port, &serial_port::ready_read, this, &wireless_system::read_uart, Qt::UniqueConnection);
    answer_ready = false;
    unanswered_stops = 0;
    in_frame = false;
    rx_buffer.clear();
    return true;
}

bool wireless_system::sendFrame(const QByteArray& bytes) {
    if (!port->is_open()) {
        qDebug() << "/!\\ sendFrame : Port not open !";
        return false;
    }
    if (!port->write(bytes)) {
        qDebug() << "/!\\ Error sending value";
        return false;
    }
    return true;
}

bool wireless_system::send_payload(const QByteArray& payload) {
    return sendFrame(make_frame(payload));
}

void wireless_system::send_and_wait(const QByteArray& payload) {
    answer.clear();
    answer_ready = false;
    in_frame = false;
    rx_buffer.clear();
    answer_timer->stop();
    answer_timeout = false;
    answer_timer->start(100);
    send_payload(payload);
    for (;;) {
        if (answer_ready) break;
        if (answer_timeout) return;
        // Sleeps until something happens (a byte, the answer timer), so the 100 ms are not spent spinning.
        // The answer timer is always running here, so the wait ends.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
        QThread::yieldCurrentThread();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    answer = last_frame;
}

void wireless_system::wait(int ms) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, ms);
    if (ms < 1000) QThread::msleep(static_cast<unsigned long>(ms));
}

void wireless_system::read_uart() {
    // Checked again after every frame: an upload started from within the event pump below owns the port.
    while (!fw_upload_active && port->bytes_available() > 0) {
        bool progress;
        do {
            rx_buffer.append(port->read_all());
            const int buffered = rx_buffer.size();
            const QByteArray payload = extract_frame(rx_buffer, in_frame);
            // Keep going after a dropped frame too: a good frame behind it in the same read must not wait for
            // the next bytes to arrive (it may be the last frame of a download).
            progress = !payload.isEmpty() || rx_buffer.size() < buffered;
            if (!payload.isEmpty()) {
                last_frame = payload;
                answer_ready = true;
                handle_frame(payload);
            }
            // May re-enter read_uart through another ready_read; that call finds the bytes taken.
            QCoreApplication::processEvents();
        } while (progress && !fw_upload_active);
    }
}

void wireless_system::timeout() {
    answer_timeout = true;
}
