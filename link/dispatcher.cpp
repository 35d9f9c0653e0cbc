/*
 * Builds action payloads and dispatches the frames the dongle sends. action_for puts the serial in
 * bytes 8..11 and set_download the action code at byte 12 and the two packed dates at 13 and 19.
 * set_action then stamps the command byte and current time, resets the listed sensor's download
 * state and sends. handle_frame stores every payload as `answer` before dispatching on its code
 * byte.
 */
#include "codec/frame_codec.h"
#include "link/wireless_system.h"

#include <QDebug>
#include <QTimer>

action action_for(uint32_t serial) {
    action a;
    // Little-endian: serial 0x0041C0DE gives bytes 8..11 = DE C0 41 00.
    for (int k = 0; k < 4; ++k)
        a.bytes[8 + k] = static_cast<uint8_t>(serial >> (8 * k));
    return a;
}

void set_download(action& a, const QDateTime& from, const QDateTime& to) {
    a.bytes[12] = ACT_DOWNLOAD;
    // When either bound is invalid, bytes 13..24 are left as they were, so no date range is
    // written.
    if (!from.isValid() || !to.isValid()) return;
    pack_datetime(from, &a.bytes[13]);
    pack_datetime(to, &a.bytes[19]);
}

void wireless_system::set_action(action a) {
    // The serial is read back from bytes 8..11, which the stamping below leaves untouched.
    const int16_t i = get_index(le32(a.payload(), 8));
    a.bytes[0] = CMD_ACTION;
    pack_datetime(QDateTime::currentDateTime(), &a.bytes[1]);
    a.bytes[7] = 0;
    if (i >= 0) {
        sensors[i].action_done = false;
        sensors[i].dl_stopped = false;
        sensors[i].dl_error.clear();
        sensors[i].dl_missing_pages = 0;
        sensors[i].dl_sequence.reset();
    }
    const QByteArray payload = a.payload();
    qDebug().noquote() << hex_dump(payload.left(25));
    send_payload(payload);
}

void wireless_system::handle_frame(const QByteArray& payload) {
    // Stored before the switch, so get_channel and get_dongle_version can read the last frame of
    // any code.
    answer = payload;
    switch (byte_at(payload, 0)) {
    case RSP_INTERRUPTED:
        if (unanswered_stops > 0) --unanswered_stops;
        emit action_interrupted();
        qDebug() << "action interrupted";
        break;
    case RSP_OTHER_DONGLE:
        emit other_dongle_detected();
        qDebug() << "other dongle";
        break;
    case RSP_ACTION_END: {
        const uint32_t serial = le32(payload, 1);
        const int16_t i = get_index(serial);
        if (i >= 0) {
            if (sensors[i].files_open) end_download(static_cast<uint8_t>(i));
            sensors[i].action_done = true;
            notify_sensor(serial, RSP_ACTION_END);
        }
        qDebug() << "action end, serial:" << serial_text(serial);
        break;
    }
    case RSP_DATA_PAGE: {
        const int16_t i = get_index(le32(payload, 1));
        if (i < 0) break;
        sensors[i].rssi = byte_at(payload, 5);
        sensors[i].age = 0;
        process_data_page(static_cast<uint8_t>(i));
        break;
    }
    case CMD_STATUS:
        // Each status frame restarts the quiet timer, so status_answers_ended fires only after the
        // answers stop for STATUS_ANSWERS_QUIET_MS.
        if (status_answers->isActive()) status_answers->start(STATUS_ANSWERS_QUIET_MS);
        if (payload.size() == STATUS_REPORT_SIZE) decode_status(payload);
        break;
    default:
        break;
    }
}

void wireless_system::notify_sensor(uint32_t serial, uint8_t cmd) {
    // Row 255 is also a valid registry index, so an unlisted serial is not announced at all: no receiver
    // could tell it from the sensor in the last slot.
    const int16_t i = get_index(serial);
    if (i >= 0) emit sensor_changed(static_cast<uint8_t>(i), cmd);
}
