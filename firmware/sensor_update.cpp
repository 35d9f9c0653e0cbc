/*
 * Drives one sensor's firmware update through the engine as a chain of steps, each moved on by a
 * frame answer, a status report of the sensor or the single-shot pause timer. start sends the
 * start frame; when it is not acknowledged, a configure action asks the sensor to restart, and its
 * next status report takes the update on. begin_upload moves the dongle to the update channel,
 * cuts the image into frames and sends one per pause, then the end frame. Every exit goes through
 * end, which restores the channel, returns to idle and only then emits finished.
 */
#include "firmware/sensor_update.h"

#include "firmware/srec.h"
#include "link/wireless_system.h"

#include <QDebug>
#include <QTimer>

namespace {

// The only channel readings taken as valid; any other value stops the update before the channel is
// touched.
constexpr uint8_t FIRST_CHANNEL = 11;
constexpr uint8_t LAST_CHANNEL = 26;

QString red(const QString& text) {
    return QStringLiteral("<font color=red>") + text + QStringLiteral("</font>");
}

} // namespace

sensor_update::sensor_update(wireless_system* engine, uint32_t serial, QObject* parent)
    : QObject(parent), engine(engine), sensor_serial(serial), pause(new QTimer(this)) {
    pause->setSingleShot(true);
    connect(pause, &QTimer::timeout, this, &sensor_update::pause_over);
    connect(engine, &wireless_system::firmware_frame_done, this, &sensor_update::frame_done);
}

// Refused while this update or any engine firmware transfer runs, or for an empty image. Otherwise
// the result is that of sending the start frame.
bool sensor_update::start(const QByteArray& checked_image) {
    if (active() || checked_image.isEmpty() || engine->firmware_busy() || engine->fw_upload_active)
        return false;
    image = checked_image;
    cancel_requested = false;
    channel_moved = false;
    step = update_step::start_frame;
    emit progress(0);
    emit status(QStringLiteral("Contacting the sensor..."));
    qDebug() << "send firm";
    return engine->send_firmware_frame(sensor_firmware_start_frame(sensor_serial));
}

void sensor_update::cancel() {
    if (!active()) return;
    // The flag is read by frame_done in the start step, by begin_upload and by send_next, and end
    // clears it.
    cancel_requested = true;
    // Nothing is on its way while the program waits for the sensor: stop now.
    if (step == update_step::waiting_boot) end(QStringLiteral("Sensor update canceled by user"), false, true);
}

void sensor_update::sensor_changed(uint8_t index, uint8_t code) {
    if (step != update_step::waiting_boot || code != CMD_STATUS) return;
    if (index >= engine->sensor_count || engine->sensors[index].serial != sensor_serial) return;
    step = update_step::boot_seen;
    // begin_upload checks the step again, so a queued call that arrives after the update ended
    // does nothing.
    QMetaObject::invokeMethod(this, &sensor_update::begin_upload, Qt::QueuedConnection);
}

void sensor_update::frame_done(bool acknowledged) {
    switch (step) {
    case update_step::start_frame:
        if (cancel_requested) {
            end(QStringLiteral("Sensor update canceled by user"), false, true);
        } else if (acknowledged) {
            step = update_step::boot_seen;
            QMetaObject::invokeMethod(this, &sensor_update::begin_upload, Qt::QueuedConnection);
        } else {
            qDebug() << "send action";
            // The serial goes least significant byte first into bytes 8 to 11, and the boot
            // address most significant byte first into bytes 14 to 17, followed by the value and
            // the reset flag.
            action boot;
            for (int k = 0; k < 4; ++k)
                boot.bytes[8 + k] = static_cast<uint8_t>(sensor_serial >> (8 * k));
            boot.bytes[12] = ACT_CONFIGURE;
            boot.bytes[13] = FLAG_WRITE;
            for (int k = 0; k < 4; ++k)
                boot.bytes[14 + k] = static_cast<uint8_t>(SENSOR_BOOT_ADDRESS >> (24 - 8 * k));
            boot.bytes[18] = SENSOR_BOOT_VALUE;
            boot.bytes[19] = RESET_AFTER_WRITE;
            step = update_step::waiting_boot;
            engine->set_action(boot);
            emit status(QStringLiteral("Waiting for the sensor to restart in update mode..."));
        }
        break;
    case update_step::data_frame: {
        if (!acknowledged) {
            qDebug() << "write firm error";
            end(red(QStringLiteral("Error when updating sensor")) +
                    QStringLiteral("<br>A frame was not acknowledged: the sensor keeps waiting in its update "
                                   "mode. Send the firmware again."),
                false, false);
            break;
        }
        // Progress counts the bytes through the frame just acknowledged, computed in unsigned
        // arithmetic. With 107-byte frames and five per page, frame 0 of a 1000-byte image gives
        // 107 bytes, which is 10 %.
        const int sent = sensor_firmware_bytes_after(next_frame, image.size());
        const int percent =
            static_cast<int>(static_cast<unsigned>(sent) * 100u / static_cast<unsigned>(image.size()));
        ++next_frame;
        emit progress(percent);
        emit status(QStringLiteral("Uploading new firmware : ") + QString::number(percent) +
                    QStringLiteral(" %"));
        send_next();
        break;
    }
    case update_step::end_frame:
        if (acknowledged)
            end(QStringLiteral(
                    "<font color= green><b>Firmware update completed: the sensor restarts with its "
                    "new firmware</b></font>"),
                true, false);
        else
            end(red(QStringLiteral("Error when updating sensor")) +
                    QStringLiteral("<br>The sensor did not confirm the new firmware: it keeps waiting in its "
                                   "update mode. Send the firmware again."),
                false, false);
        break;
    default:
        break;
    }
}

void sensor_update::begin_upload() {
    if (step != update_step::boot_seen) return;
    if (cancel_requested) {
        end(QStringLiteral("Sensor update canceled by user"), false, true);
        return;
    }
    remembered_channel = engine->get_channel();
    if (remembered_channel < FIRST_CHANNEL || remembered_channel > LAST_CHANNEL) {
        end(red(QStringLiteral("The dongle's radio channel could not be read: the update was not started.")),
            false, false);
        return;
    }
    // Set before the move, so end still tries to restore the remembered channel when the move
    // itself fails.
    channel_moved = true;
    if (engine->set_channel(SENSOR_UPDATE_CHANNEL, false) != SENSOR_UPDATE_CHANNEL) {
        end(red(QStringLiteral("The dongle did not move to channel %1: the update was not started.")
                    .arg(SENSOR_UPDATE_CHANNEL)),
            false, false);
        return;
    }
    frames = sensor_firmware_data_frames(sensor_serial, image);
    next_frame = 0;
    emit status(QStringLiteral("Uploading new firmware : 0 %"));
    // The first frame leaves only after SETTLE_MS plus one FRAME_PAUSE_MS, because the settling
    // timeout runs into send_next.
    step = update_step::settling;
    pause->start(SETTLE_MS);
}

void sensor_update::send_next() {
    if (cancel_requested) {
        end(QStringLiteral("Sensor update canceled by user"), false, true);
        return;
    }
    step = update_step::pausing;
    pause->start(FRAME_PAUSE_MS);
}

void sensor_update::pause_over() {
    if (step == update_step::settling) {
        send_next();
    } else if (step == update_step::pausing) {
        // Once every data frame has been acknowledged, next_frame equals the frame count, and the
        // end frame with the image size is sent instead.
        const bool last = next_frame >= frames.size();
        step = last ? update_step::end_frame : update_step::data_frame;
        const QByteArray frame =
            last ? sensor_firmware_end_frame(sensor_serial, static_cast<uint32_t>(image.size()))
                 : frames.at(next_frame);
        if (!engine->send_firmware_frame(frame))
            end(red(QStringLiteral("Error when updating sensor: another firmware transfer took the link.")),
                false, false);
    }
}

void sensor_update::end(const QString& text, bool completed, bool cancelled) {
    // Stopping the timer keeps a pending pause from sending a frame after the update ended.
    pause->stop();
    // The installation goes back to its channel before anything else is shown or asked.
    QString shown = text;
    if (channel_moved) {
        channel_moved = false;
        if (engine->set_channel(remembered_channel, false) != remembered_channel)
            shown += red(QStringLiteral("<br>The dongle could not be set back to channel %1.")
                             .arg(remembered_channel));
    }
    // Idle and a cleared flag come before the signals, so a finished handler sees no active update
    // and may start a new one at once, as the window does after a cancel.
    step = update_step::idle;
    cancel_requested = false;
    emit status(shown);
    emit finished(completed, cancelled);
}
