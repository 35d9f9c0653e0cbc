/*
 * Builds the per-sensor firmware window and routes its single button. With no update running, the
 * button asks for an S-record file, stores its path in config.ini, checks the file and hands the
 * image to the sensor_update the window owns; while an update runs, the button cancels it. The
 * update's status and progress signals go straight to the label and the bar. The engine's sensor
 * reports reach the update only after the window matches them to its serial, and the window
 * refuses to close while the update is active.
 */
#include "firmware/advanced_window.h"

#include "codec/frame_codec.h"
#include "firmware/sensor_update.h"
#include "firmware/srec.h"
#include "link/wireless_system.h"

#include <QCloseEvent>
#include <QDebug>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

namespace {
constexpr int PROGRESS_WIDTH = 110;
constexpr int INITIAL_WIDTH = 420;
const QString CONFIG_FILE = QStringLiteral("config.ini");
const QString FILE_KEY = QStringLiteral("ADV_CONFIG_W/DIR_SREC_FILE");
const QString SEND_TEXT = QStringLiteral("Send firmware");
const QString CANCEL_TEXT = QStringLiteral("Cancel the firmware update");
} // namespace

// The serial is read once here, and an index past sensor_count gives serial 0. Reports are matched
// by this serial from then on, so the window keeps following the sensor even if its registry row
// moves.
advanced_window::advanced_window(wireless_system* engine, uint8_t index, QWidget* parent)
    : QWidget(parent), engine(engine), sensor_index(index),
      serial(index < engine->sensor_count ? engine->sensors[index].serial : 0) {
    qDebug() << "adv";
    update = new sensor_update(engine, serial, this);
    choose_file = [this](const QString& start) {
        return QFileDialog::getOpenFileName(this, tr("Choose Filename"), start, QStringLiteral("*.srec"));
    };
    connect(engine, &wireless_system::sensor_changed, this, &advanced_window::sensor_changed);
    connect(update, &sensor_update::finished, this, &advanced_window::update_finished);

    setMinimumSize(200, 200);
    auto* layout = new QVBoxLayout(this);
    auto* serial_row = new QHBoxLayout;
    serial_row->setAlignment(Qt::AlignLeft);
    serial_row->addWidget(new QLabel(tr("Serial Number :")));
    serial_row->addWidget(new QLabel(serial_text(serial)));
    layout->addLayout(serial_row);
    program_button = new QPushButton(SEND_TEXT);
    connect(program_button, &QPushButton::clicked, this, &advanced_window::program_clicked);
    layout->addWidget(program_button);
    auto* status_row = new QHBoxLayout;
    fw_status_label = new QLabel;
    fw_status_label->setWordWrap(true);
    progress_bar = new QProgressBar;
    progress_bar->setFixedWidth(PROGRESS_WIDTH);
    progress_bar->setRange(0, 100);
    progress_bar->hide();
    connect(update, &sensor_update::status, fw_status_label, &QLabel::setText);
    connect(update, &sensor_update::progress, progress_bar, &QProgressBar::setValue);
    status_row->addWidget(fw_status_label, 1);
    status_row->addWidget(progress_bar);
    layout->addLayout(status_row);
    // The rows stay at the top; the stretch below them, not an alignment, so a wrapped status line gets
    // its height.
    layout->addStretch();
    // Room for a status text of a few lines beside the progress bar.
    resize(INITIAL_WIDTH, minimumHeight());
    show();
}

bool advanced_window::update_active() const {
    return update->active();
}

void advanced_window::program_clicked() {
    if (update->active()) {
        update->cancel();
        return;
    }
    // The last chosen path, stored under FILE_KEY, is where the dialog starts. It is saved before
    // the file is checked, so a refused file is still offered next time.
    QSettings config(CONFIG_FILE, QSettings::IniFormat);
    const QString path = choose_file(config.value(FILE_KEY).toString());
    if (path.isEmpty()) return;
    config.setValue(FILE_KEY, path);
    config.sync();
    start_update(path);
}

void advanced_window::start_update(const QString& path) {
    if (update->active()) return;
    const firmware_file file = read_srec_file(path);
    if (!file.ok()) {
        // Only the exact open-failure text of read_srec_file is shown on its own. Every other
        // error gets the refusal prefix and is HTML-escaped, because it is placed inside rich
        // text.
        fw_status_label->setText(QStringLiteral("<font color=red>") +
                                 (file.error == QLatin1String("The file can't be opened")
                                      ? file.error
                                      : QStringLiteral("File refused, nothing was sent to the sensor: ") +
                                            file.error.toHtmlEscaped()) +
                                 QStringLiteral("</font>"));
        return;
    }
    qDebug() << "file read ok";
    // start also returns false for an empty image or when the start frame can't be sent; the
    // button keeps its send text in every such case.
    if (!update->start(file.image)) {
        fw_status_label->setText(
            QStringLiteral("<font color=red>Another firmware transfer is running: try again once it "
                           "ends.</font>"));
        return;
    }
    program_button->setText(CANCEL_TEXT);
    progress_bar->setValue(0);
    progress_bar->show();
}

void advanced_window::update_finished(bool completed, bool cancelled) {
    program_button->setText(SEND_TEXT);
    // After completion the bar stays visible with its last value; on an error or a cancel it is
    // hidden.
    if (!completed) progress_bar->hide();
    // A cancel asks at once for the file of a new update, the channel already restored.
    if (cancelled) program_clicked();
}

void advanced_window::sensor_changed(uint8_t index, uint8_t code) {
    // Reports of other sensors are dropped here, and sensor_update repeats the serial check
    // itself.
    if (index >= engine->sensor_count || engine->sensors[index].serial != serial) return;
    qDebug() << code;
    update->sensor_changed(index, code);
}

void advanced_window::closeEvent(QCloseEvent* event) {
    // The close is ignored and a warning is appended to the current status text. closingWindow is
    // emitted only for a close that goes through.
    if (update->active()) {
        event->ignore();
        fw_status_label->setText(
            fw_status_label->text() +
            QStringLiteral("<br><font color=red>Cancel the firmware update before closing "
                           "this window.</font>"));
        return;
    }
    qDebug() << "adv closed";
    emit closingWindow();
    event->accept();
}
