#include "codec/frame_codec.h"
#include "link/wireless_system.h"

#include <QDebug>
#include <QTimer>

namespace {

// A first-generation dongle answers what it understands with a code above 0x64 and at most 0x95. Data pages
// (0x74) lie in that range too, but are never a dongle's own answer.
bool is_first_generation_reply(const QByteArray& p) {
    const uint8_t code = byte_at(p, 0);
    return code > 0x64 && code <= 0x95 && code != RSP_DATA_PAGE;
}

} // namespace

uint8_t wireless_system::get_channel() {
    // A first-generation dongle's reply ends the wait too: it is what get_dongle_version looks at.
    const QByteArray reply =
        send_and_wait(QByteArray(1, static_cast<char>(CMD_GET_CHANNEL)), [](const QByteArray& p) {
            return byte_at(p, 0) == CMD_GET_CHANNEL || is_first_generation_reply(p);
        });
    return byte_at(reply, 0) == CMD_GET_CHANNEL ? byte_at(reply, 1) : 0;
}

int8_t wireless_system::set_channel(uint8_t ch, bool emit_empty) {
    QByteArray payload;
    payload.append(static_cast<char>(CMD_SET_CHANNEL));
    payload.append(static_cast<char>(ch));
    send_payload(payload);
    const uint8_t now = get_channel();
    // The listed sensors are those heard on the old channel. When nothing answers (a port without a dongle)
    // no radio has moved, and the operator's list stays.
    if (emit_empty && !answer.isEmpty()) emit empty_sensor();
    return now == ch ? static_cast<int8_t>(ch) : -1;
}

int wireless_system::get_dongle_version() {
    // A first-generation dongle answers the raw probe; no events are processed between the probes, so this
    // looks at the answer of the request made before the call (in practice the channel query).
    for (int k = 0; k < 3; ++k) {
        sendFrame(QByteArray(1, static_cast<char>(LEGACY_PROBE)));
        if (!answer.isEmpty()) {
            qDebug() << "ver" << int(byte_at(answer, 0));
            if (is_first_generation_reply(answer)) return -2;
        }
    }
    const QByteArray reply = send_and_wait(QByteArray(1, static_cast<char>(CMD_VERSION)), CMD_VERSION);
    if (reply.isEmpty()) return -1;
    qDebug() << "ver2" << int(byte_at(reply, 1));
    return byte_at(reply, 1);
}

void wireless_system::request_status() {
    if (status_answers->isActive()) {
        status_request_held = true;
        return;
    }
    if (send_payload(QByteArray(1, static_cast<char>(CMD_STATUS))))
        status_answers->start(STATUS_ANSWERS_QUIET_MS);
}

void wireless_system::status_answers_ended() {
    status_answers->stop();
    if (!status_request_held) return;
    status_request_held = false;
    request_status();
}

void wireless_system::poll(uint8_t window) {
    QByteArray payload;
    payload.append(static_cast<char>(CMD_POLL));
    payload.append(static_cast<char>(window));
    send_payload(payload);
}

void wireless_system::stop_action() {
    for (int i = 0; i < sensor_count; ++i) {
        sensors[i].dl_stopped = true;
        if (sensors[i].files_open) close_data_files(static_cast<uint8_t>(i));
    }
    if (send_payload(QByteArray(1, static_cast<char>(CMD_STOP)))) ++unanswered_stops;
}

void wireless_system::set_dongle_clock() {
    QByteArray payload;
    payload.append(static_cast<char>(CMD_ACTION));
    payload.append(pack_datetime(QDateTime::currentDateTime()));
    payload.append('\0');
    send_payload(payload);
}
