// The periodic tick and the turning of sensor reports into table updates, including the automatic end of an
// action once every line has finished.
#include "app/main_window.h"
#include "app/sensor_texts.h"
#include "data/memory_forecast.h"

#include <QDateTimeEdit>
#include <QDebug>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

#include <limits>

namespace {
constexpr uint16_t DATE_LIMIT_TICKS = 300;
constexpr int64_t FORECAST_WARNING_SECONDS = 7 * 24 * 3600;
const QColor FORECAST_WARNING_COLOUR(255, 165, 0);
const QString TABLE_DATE_FORMAT = QStringLiteral("dd/MM/yy hh:mm:ss");

QString red_bold(const QString& text) {
    return QStringLiteral("<font color=red><b>") + text + "</b></font>";
}
} // namespace

void MainWindow::each_sec() {
    const QDateTime now = QDateTime::currentDateTime();
    clock_label->setText(now.toString(QStringLiteral("dd/MM/yyyy hh:mm:ss")));
    if (status_countdown != 0 && --status_countdown == 0) status_label->clear();
    if (--date_limit_countdown == 0) {
        date_limit_countdown = DATE_LIMIT_TICKS;
        from_editor->setMaximumDateTime(now.addDays(2));
        to_editor->setMaximumDateTime(now.addDays(2));
    }
    // Busy texts blink: shown on ticks where blink_phase is clear, blank on the others.
    if (action_running) send_button->setText(blink_phase ? QString() : ACTION_BUSY_TEXT);
    if (detecting) detect_button->setText(blink_phase ? QString() : DETECT_BUSY_TEXT);
    if (refreshing) {
        refresh_button->setText(blink_phase ? QString() : REFRESH_BUSY_TEXT);
        if (!blink_phase && --poll_countdown == 0) {
            engine->poll(POLL_WINDOW);
            poll_countdown = POLL_RENEW_SECONDS;
        }
    }
    if (blink_phase) {
        blink_phase = false;
        return;
    }
    engine->each_sec();
    for (int i = 0; i < engine->sensor_count; ++i) {
        const sensor_record& sensor = engine->sensors[i];
        const int l = find_line(sensor.serial);
        if (l >= 0 && sensor.age >= 0 && sensor.rssi != 0)
            lines[l].items[COL_RSSI]->setText(rssi_text(sensor));
    }
    blink_phase = true;
}

void MainWindow::sensor_changed(uint8_t index, uint8_t cmd) {
    if (index >= engine->sensor_count) return;
    const uint32_t serial = engine->sensors[index].serial;
    // Auto-detection: a sensor the table does not show yet is typed into the new line, which lists it.
    // Serials beyond the signed range cannot be entered in the table.
    if (find_row(serial) < 0 && serial <= static_cast<uint32_t>(std::numeric_limits<int32_t>::max()))
        lines.back().items[COL_SN]->setText(serial_text(serial));
    // Listing it talked to the engine: the sensor is looked up again.
    const int l = find_line(serial);
    const int sensor_index = engine->get_index(serial);
    if (l < 0 || sensor_index < 0) return;
    sensor_line& line = lines[l];
    const sensor_record& sensor = engine->sensors[sensor_index];

    if (sensor.rssi != 0 && cmd != RSP_ACTION_END) line.items[COL_RSSI]->setText(rssi_text(sensor));

    bool finished_now = false;
    if (action_running && !line.line_done) {
        // A download that failed or is incomplete is shown in red and never as finished.
        if (!sensor.action_done && cmd == RSP_DATA_PAGE) {
            line.line_status_label->setText(sensor.dl_error.isEmpty()
                                                ? QStringLiteral("DL data : ") +
                                                      QString::number(sensor.dl_percent, 'g', 6) +
                                                      QStringLiteral(" %")
                                                : red_bold(sensor.dl_error));
        }
        if (sensor.action_done) {
            line.line_done = true;
            finished_now = true;
            if (sensor.dl_error.isEmpty()) {
                line.line_status_label->setText(tr("<font color= green><b>Action Finished</b></font>"));
                set_serial_colour(line, Qt::darkGreen);
            } else {
                line.line_status_label->setText(red_bold(sensor.dl_error));
                set_serial_colour(line, Qt::red);
            }
        }
    }

    refresh_line(line, false);

    if (cmd == CMD_STATUS && sensor.version != 0) {
        line.items[COL_VER]->setText(QString::number(sensor.version));
        line.items[COL_CURRENT_TIME]->setText(clock_text(sensor.clock, QDateTime::currentDateTime()));
        line.items[COL_START_TIME]->setText(sensor.start_time.toString(TABLE_DATE_FORMAT));
        line.items[COL_MEM]->setText(QString::number(sensor.memory) + QStringLiteral(" %"));
        show_memory_forecast(line, sensor);
        line.items[COL_VBAT]->setText(vbat_text(sensor.vbat));
        line.items[COL_READVAL]->setText(read_value_text(sensor));
        show_values(static_cast<uint8_t>(sensor_index));
    }

    // Last, as ending the action pumps events in which the table may change.
    if (finished_now && all_lines_done()) end_action();
}

QString MainWindow::unfinished_text(const sensor_record& sensor, const QString& reason) const {
    if (!sensor.dl_error.isEmpty()) return red_bold(sensor.dl_error);
    if (!reason.isEmpty()) return red_bold(reason);
    return tr("<font color= red><b>Action Interrupted</b></font>");
}

void MainWindow::link_lost() {
    if (detecting) button_detect_sensor_clicked();
    if (refreshing) refresh_data_clicked();
    if (action_running) end_action(tr("Dongle disconnected"));
}

void MainWindow::list_full(uint32_t serial) {
    if (list_full_told) return;
    list_full_told = true;
    status_label->setText(red_bold(tr("Sensor list full (%1 sensors): %2 and any further sensor not listed")
                                       .arg(MAX_SENSORS)
                                       .arg(serial_text(serial))));
    // Stays until the operator has seen it through the next detection.
    status_countdown = 0;
}

void MainWindow::show_memory_forecast(sensor_line& line, const sensor_record& sensor) {
    const memory_forecast forecast = forecast_memory(sensor.memory, sensor.period_code, sensor.channel_mask);
    qDebug().noquote() << "memory forecast" << serial_text(sensor.serial) + ":" << forecast.reasoning;
    QTableWidgetItem* cell = line.items[COL_MEM];
    cell->setToolTip(memory_forecast_text(forecast, QDateTime::currentDateTime()));
    const bool soon = forecast.known && forecast.seconds_to_full < FORECAST_WARNING_SECONDS;
    // The background, not the text colour: the text colours of a line belong to the action progress.
    cell->setBackground(soon ? QBrush(FORECAST_WARNING_COLOUR) : QBrush());
}
