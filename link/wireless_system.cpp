#include "link/wireless_system.h"

#include "codec/frame_codec.h"
#include "data/output_files.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QSettings>
#include <QThread>
#include <QTimer>
#include <algorithm>

// An INI flag: true unless empty, "0" or "false" in any case.
static bool ini_flag(const QString& text) {
    return !(text.isEmpty() || text == QLatin1String("0") ||
             text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0);
}

wireless_system::wireless_system(QDir* output_dir, QObject* parent, serial_port* device)
    : QObject(parent), port(device ? device : new system_serial_port), output_dir(output_dir),
      quiet_timer(new QTimer(this)), status_answers(new QTimer(this)), fw_timer(new QTimer(this)) {
    // Receivers may spy on or queue sensor_changed; its argument type must be known by name.
    qRegisterMetaType<uint8_t>("uint8_t");
    qRegisterMetaType<uint32_t>("uint32_t");
    port->setParent(this);
    connect(port, &serial_port::gone, this, &wireless_system::port_gone);
    uptime.start();
    quiet_timer->setInterval(1000);
    connect(quiet_timer, &QTimer::timeout, this, &wireless_system::check_quiet_downloads);
    status_answers->setSingleShot(true);
    connect(status_answers, &QTimer::timeout, this, &wireless_system::status_answers_ended);
    fw_timer->setSingleShot(true);
    fw_timer->setTimerType(Qt::PreciseTimer);
    connect(fw_timer, &QTimer::timeout, this, &wireless_system::firmware_deadline);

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
    // Bytes that arrived before the open belong to no exchange of ours.
    port->clear_input();
    connect(port, &serial_port::ready_read, this, &wireless_system::read_uart, Qt::UniqueConnection);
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

QByteArray wireless_system::send_and_wait(const QByteArray& payload, const answer_filter& is_answer) {
    answer.clear();
    pending_request request{&is_answer, {}};
    pending_requests.push_back(&request);
    const QDeadlineTimer deadline(REQUEST_TIMEOUT_MS);
    // Ends the wait below when nothing arrives. Each request has its own, so that a request made while
    // another one waits leaves the other's deadline as it was.
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    send_payload(payload);
    while (!request.answered && !deadline.hasExpired()) {
        if (!fw_upload_active && receive_step()) continue;
        if (!wake.isActive()) wake.start(std::max<qint64>(1, deadline.remainingTime()));
        // Sleeps until something happens: bytes on the port, or the wake timer.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
    }
    pending_requests.erase(std::find(pending_requests.begin(), pending_requests.end(), &request));
    // Frames behind the answer may already be here; a port announces only bytes arriving from now on.
    if (!rx_buffer.isEmpty() || port->bytes_available() > 0)
        QMetaObject::invokeMethod(this, &wireless_system::read_uart, Qt::QueuedConnection);
    answer = request.reply;
    return request.reply;
}

QByteArray wireless_system::send_and_wait(const QByteArray& payload, uint8_t answer_code) {
    return send_and_wait(payload,
                         [answer_code](const QByteArray& p) { return byte_at(p, 0) == answer_code; });
}

void wireless_system::wait(int ms) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, ms);
    if (ms < 1000) QThread::msleep(static_cast<unsigned long>(ms));
}

bool wireless_system::receive_step() {
    if (port->bytes_available() > 0) rx_buffer.append(port->read_all());
    const int buffered = rx_buffer.size();
    QByteArray skipped;
    const QByteArray payload = extract_frame(rx_buffer, in_frame, &skipped);
    if (skipped.contains(static_cast<char>(SENSOR_FIRMWARE_ACK)) ||
        (payload.size() == 1 && static_cast<uint8_t>(payload.at(0)) == SENSOR_FIRMWARE_ACK))
        sensor_firmware_ack();
    if (payload.isEmpty()) return rx_buffer.size() < buffered;
    deliver_frame(payload);
    return true;
}

void wireless_system::deliver_frame(const QByteArray& payload) {
    last_frame = payload;
    for (pending_request* request : pending_requests) {
        if (!request->answered && (*request->is_answer)(payload)) {
            request->reply = payload;
            request->answered = true;
            break;
        }
    }
    handle_frame(payload);
}

void wireless_system::read_uart() {
    // In the dongle's update mode the line carries raw bytes, no frames: they all go to the upload.
    if (fw_upload_active) {
        if (port->bytes_available() > 0) dongle_update_bytes(port->read_all());
        return;
    }
    // Checked again after every frame: an upload started from within the event pump below owns the port.
    // A dropped frame counts as progress too: a good frame behind it in the same read must not wait for
    // the next bytes to arrive (it may be the last frame of a download).
    while (!fw_upload_active) {
        if (!receive_step() && port->bytes_available() == 0) return;
        // May re-enter read_uart through another ready_read; that call finds the bytes taken.
        QCoreApplication::processEvents();
    }
}
