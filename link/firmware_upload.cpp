// Firmware transfers of the engine: the dongle's update mode (raw bytes at 38400 baud, one acknowledgement
// per converted S-record line) and the acknowledged sensor firmware frame. Each step is a state with a
// deadline on fw_timer; the bytes reach it through the engine's one reader of the port.
#include "codec/frame_codec.h"
#include "link/wireless_system.h"

#include <QDebug>
#include <QTimer>

namespace {

// The port settles after the reopen at the update rate before the handshake starts.
constexpr int SETTLE_MS = 100;
// Long enough for the enter command to leave at the normal rate, however busy the machine.
constexpr int DRAIN_MS = 1000;

template <size_t N> QByteArray bytes_of(const std::array<uint8_t, N>& constant) {
    return QByteArray(reinterpret_cast<const char*>(constant.data()), static_cast<int>(N));
}

} // namespace

bool wireless_system::upload_dongle_firmware(const QList<QByteArray>& lines) {
    if (firmware_busy() || fw_upload_active) return false;
    fw_lines = lines;
    fw_line = 0;
    fw_rx.clear();
    send_payload(bytes_of(CMD_DONGLE_UPDATE));
    // The command must be on the line before the port is closed for the rate change.
    if (port->is_open() && !port->drain(DRAIN_MS))
        qDebug() << "the update command may not have left the port";
    // From here the reader hands every byte to the upload.
    fw_upload_active = true;
    if (port->is_open()) port->close();
    if (!port->open(port->port_name())) {
        qDebug() << "Error opening port !";
        emit update_program_status(QStringLiteral("Error opening port !"));
        finish_dongle_upload(DONGLE_PORT_ERROR);
        return true;
    }
    port->apply_settings(DONGLE_UPDATE_BAUD);
    connect(port, &serial_port::ready_read, this, &wireless_system::read_uart, Qt::UniqueConnection);
    port->read_all();
    port->flush();
    fw_step = firmware_step::dongle_settle;
    fw_timer->start(SETTLE_MS);
    return true;
}

void wireless_system::dongle_handshake_attempt() {
    fw_step = firmware_step::dongle_handshake;
    fw_rx.clear();
    sendFrame(bytes_of(DONGLE_HANDSHAKE_REQUEST));
    fw_timer->start(FIRMWARE_ACK_MS);
}

void wireless_system::dongle_send_line() {
    if (fw_line >= fw_lines.size()) {
        emit update_program_status(QStringLiteral("Update OK, please unplug/plug the dongle"));
        finish_dongle_upload(DONGLE_UPDATE_OK);
        return;
    }
    fw_step = firmware_step::dongle_line;
    emit update_program_status(QStringLiteral("Writing page %1/%2").arg(fw_line + 1).arg(fw_lines.size()));
    fw_rx.clear();
    port->write(fw_lines.at(fw_line));
    fw_timer->start(FIRMWARE_ACK_MS);
}

void wireless_system::dongle_update_bytes(const QByteArray& bytes) {
    fw_rx.append(bytes);
    if (fw_rx.size() < 4) return;
    if (fw_step == firmware_step::dongle_handshake) {
        qDebug().noquote() << hex_dump(fw_rx);
        const bool matched = fw_rx.startsWith(bytes_of(DONGLE_HANDSHAKE_REPLY));
        // A reply that does not match is dropped; the attempt's deadline sends the request again.
        fw_rx.clear();
        if (!matched) return;
        fw_timer->stop();
        dongle_send_line();
    } else if (fw_step == firmware_step::dongle_line) {
        // Bytes before the acknowledgement make the line fail: the dongle did not say it took the line.
        if (!fw_rx.startsWith(bytes_of(DONGLE_LINE_ACK))) return;
        fw_timer->stop();
        ++fw_line;
        emit dongle_upload_progress(fw_line, fw_lines.size());
        dongle_send_line();
    } else {
        fw_rx.clear();
    }
}

void wireless_system::finish_dongle_upload(int result) {
    fw_timer->stop();
    fw_step = firmware_step::idle;
    fw_upload_active = false;
    fw_lines.clear();
    fw_rx.clear();
    // Back at the normal rate on every exit, so the link is usable again once the dongle is back.
    open_port(QString());
    emit dongle_upload_finished(result);
}

bool wireless_system::send_firmware_frame(const QByteArray& payload) {
    if (firmware_busy() || fw_upload_active) return false;
    fw_frame = payload;
    fw_attempt = 0;
    fw_step = firmware_step::sensor_frame;
    sensor_frame_attempt();
    return true;
}

void wireless_system::sensor_frame_attempt() {
    // What waits on the port now answers an earlier attempt: it is received as usual but acknowledges
    // nothing.
    fw_ack_armed = false;
    read_uart();
    qDebug() << "send firm try" << fw_attempt;
    fw_ack_armed = true;
    send_payload(fw_frame);
    fw_timer->start(FIRMWARE_ACK_MS);
}

void wireless_system::sensor_firmware_ack() {
    if (fw_step != firmware_step::sensor_frame || !fw_ack_armed) return;
    fw_timer->stop();
    fw_step = firmware_step::idle;
    fw_ack_armed = false;
    emit firmware_frame_done(true);
}

void wireless_system::firmware_deadline() {
    switch (fw_step) {
    case firmware_step::idle:
        break;
    case firmware_step::dongle_settle:
        emit update_program_status(QStringLiteral("Wait for dongle response"));
        fw_attempt = 0;
        dongle_handshake_attempt();
        break;
    case firmware_step::dongle_handshake:
        if (++fw_attempt < DONGLE_HANDSHAKE_ATTEMPTS) {
            dongle_handshake_attempt();
            break;
        }
        qDebug() << "Timeout when receiving ack";
        emit update_program_status(QStringLiteral("Timeout expired"));
        finish_dongle_upload(DONGLE_NO_HANDSHAKE);
        break;
    case firmware_step::dongle_line:
        qDebug() << "Timeout when sending data";
        emit update_program_status(QStringLiteral("Error writing page") + QString::number(fw_line + 1));
        finish_dongle_upload(DONGLE_LINE_NOT_ACKNOWLEDGED);
        break;
    case firmware_step::sensor_frame:
        if (++fw_attempt < FIRMWARE_FRAME_ATTEMPTS) {
            sensor_frame_attempt();
            break;
        }
        fw_step = firmware_step::idle;
        fw_ack_armed = false;
        emit firmware_frame_done(false);
        break;
    }
}
