/*
 * Shows live waveform captures of one sensor in an application-modal window and keeps the window's
 * position in config.ini. A single-shot timer drives the requests: the first goes 100 ms after
 * opening, and each later one goes either 2 s after the last or at once after any data-page report
 * from this sensor. show_capture draws the engine's latest capture only when that capture belongs
 * to this sensor. Closing takes two passes through closeEvent, separated by a 100 ms grace timer,
 * before the window deletes itself.
 */
#include "plots/plug_waveform.h"

#include "link/wireless_system.h"
#include "plots/waveform_plot.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QDesktopWidget>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// config.ini is read for the saved position and written on close; config.ini.old is the copy made
// before writing.
const QString CONFIG_FILE = QStringLiteral("config.ini");
const QString CONFIG_BACKUP = QStringLiteral("config.ini.old");
const QString KEY_X = QStringLiteral("WINDOW_POS/WAVEFORM_WIN_X");
const QString KEY_Y = QStringLiteral("WINDOW_POS/WAVEFORM_WIN_Y");
constexpr int MIN_WIDTH = 600;
constexpr int MIN_HEIGHT = 400;
constexpr int FIRST_REQUEST_MS = 100;
// Without a capture by then, the request is sent again.
constexpr int REPEAT_REQUEST_MS = 2000;
// The time between the first close request and the real close, so that a capture already on its
// way can still arrive.
constexpr int CLOSE_GRACE_MS = 100;
const QString PAUSE_TEXT = QStringLiteral("&Pause Refresh");
const QString RESUME_TEXT = QStringLiteral("&Refresh Again");
} // namespace

plug_waveform::plug_waveform(wireless_system* engine, uint8_t index, QWidget* parent)
    : QWidget(parent), engine(engine), sensor_index(index), sensor_serial(engine->sensors[index].serial),
      serial_low(static_cast<uint16_t>(sensor_serial & 0xFFFF)),
      settings(new QSettings(CONFIG_FILE, QSettings::IniFormat)), plot(new Plot),
      request_timer(new QTimer(this)) {
    restore_position();
    requests_stopped = false;
    display.current_scale = INITIAL_CURRENT_SCALE;
    setMinimumSize(MIN_WIDTH, MIN_HEIGHT);

    setWindowIcon(QIcon(QStringLiteral("icon/waveform.png")));
    setWindowTitle(tr("Waveforms"));
    setWindowModality(Qt::ApplicationModal);
    // The title shows the low 16 bits of the serial as four upper-case hex digits; serial
    // 0x00123ABC gives "Module 3ABC".
    plot->setTitle(QStringLiteral("Waveforms Module ") +
                   QStringLiteral("%1").arg(serial_low, 4, 16, QLatin1Char('0')).toUpper());

    // Export grabs this box, so the image holds the plot and the four figure labels but not the
    // buttons.
    plot_box = new QGroupBox;
    auto* box_layout = new QVBoxLayout;
    box_layout->setContentsMargins(0, 0, 0, 0);
    box_layout->addWidget(plot);
    auto* figures = new QGridLayout;
    voltage_label = new QLabel;
    apparent_label = new QLabel;
    current_label = new QLabel;
    active_label = new QLabel;
    figures->addWidget(voltage_label, 0, 0);
    figures->addWidget(apparent_label, 1, 0);
    figures->addWidget(current_label, 0, 1);
    figures->addWidget(new QLabel, 1, 1);
    figures->addWidget(active_label, 0, 2);
    figures->addWidget(new QLabel, 1, 2);
    box_layout->addLayout(figures);
    plot_box->setLayout(box_layout);

    export_button = new QPushButton(tr("Export as image file"));
    pause_button = new QPushButton(QIcon(QStringLiteral("icon/pause.png")), PAUSE_TEXT);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(export_button);
    buttons->addWidget(pause_button);
    auto* layout = new QVBoxLayout;
    layout->addWidget(plot_box);
    layout->addLayout(buttons);
    setLayout(layout);
    connect(export_button, &QPushButton::clicked, this, &plug_waveform::export_file);
    connect(pause_button, &QPushButton::clicked, this, &plug_waveform::switchPauseRefresh);

    show();
    // The connection is kept so the final close can cut capture delivery before the window is
    // deleted.
    capture_delivery =
        connect(engine, &wireless_system::sensor_changed, this, &plug_waveform::sensor_changed);
    // A window outliving its engine could only misbehave.
    connect(engine, &QObject::destroyed, this, [this] { delete this; });
    request_timer->setSingleShot(true);
    connect(request_timer, &QTimer::timeout, this, &plug_waveform::new_waveform_request);
    request_timer->start(FIRST_REQUEST_MS);
}

plug_waveform::~plug_waveform() {
    delete settings;
}

// Uses the saved position only when both keys exist. A negative saved coordinate puts the window
// at (0,0). Otherwise the saved position is used only if a minimum-size window still fits on the
// desktop.
void plug_waveform::restore_position() {
    const QDesktopWidget* desktop = QApplication::desktop();
    const int dw = desktop->width();
    const int dh = desktop->height();
    if (settings->contains(KEY_X) && settings->contains(KEY_Y)) {
        const int x = settings->value(KEY_X).toInt();
        const int y = settings->value(KEY_Y).toInt();
        if (x < 0 || y < 0)
            move(0, 0);
        else if (dw - x > MIN_WIDTH && dh - y > MIN_HEIGHT)
            move(x, y);
    }
    // Last check on wherever the window ended up. With a 1920-pixel-wide desktop, any x from 1321
    // on sends the window to (0,0).
    if (pos().x() < 0 || pos().y() < 0 || pos().x() >= dw - (MIN_WIDTH - 1) ||
        pos().y() >= dh - (MIN_HEIGHT - 1))
        move(0, 0);
}

void plug_waveform::new_waveform_request() {
    // Stopping first matters when this is called from sensor_changed: the 2 s wait then restarts
    // from this request instead of firing early.
    request_timer->stop();
    if (requests_stopped) return;
    action a;
    // The serial goes little-endian into bytes 8..11; byte 12 selects the waveform action, and
    // every other byte stays zero.
    for (int k = 0; k < 4; ++k)
        a.bytes[8 + k] = static_cast<uint8_t>(sensor_serial >> (8 * k));
    a.bytes[12] = ACT_WAVEFORM;
    engine->set_action(a);
    request_timer->start(REPEAT_REQUEST_MS);
}

void plug_waveform::sensor_changed(uint8_t index, uint8_t cmd) {
    // Only data-page reports for this window's registry index are handled; every other sensor or
    // report code is ignored.
    if (index != sensor_index || cmd != RSP_DATA_PAGE) return;
    qDebug() << "0x74";
    // A download page of the same sensor says nothing new about the capture.
    if (engine->waveform_serial == sensor_serial) show_capture();
    // Any data page from this sensor triggers the next request right away, whether or not it
    // completed a capture.
    if (!requests_stopped) new_waveform_request();
}

void plug_waveform::show_capture() {
    const sensor_record& sensor = engine->sensors[sensor_index];
    // Coefficients 4 and 5 of the sensor calibrate the decode. The result fills display, which
    // feeds both the labels and the plot.
    decode_waveform(engine->waveform_samples, sensor.coeffs[4], sensor.coeffs[5], display);
    qDebug() << "calU" << display.cal_u;
    qDebug() << "calW" << display.cal_w;
    for (double v : display.voltage)
        qDebug() << v;
    qDebug() << "compute i value";
    voltage_label->setText(display.labels.voltage_rms);
    current_label->setText(display.labels.current_rms);
    active_label->setText(display.labels.active_power);
    apparent_label->setText(display.labels.apparent_power);
    qDebug() << "look for zero cross";
    qDebug() << display.zero_cross;
    if (!display.current_valid) qDebug() << "no current: voltage calibration" << display.cal_u;
    qDebug() << "plot";
    plot->show_capture(display);
}

void plug_waveform::switchPauseRefresh() {
    if (!requests_stopped) {
        requests_stopped = true;
        request_timer->stop();
        pause_button->setIcon(QIcon(QStringLiteral("icon/play.png")));
        pause_button->setText(RESUME_TEXT);
    } else {
        // On resume the first request follows after 100 ms, as at opening.
        request_timer->start(FIRST_REQUEST_MS);
        requests_stopped = false;
        pause_button->setIcon(QIcon(QStringLiteral("icon/pause.png")));
        pause_button->setText(PAUSE_TEXT);
    }
}

void plug_waveform::export_file() {
    const QString name = QFileDialog::getSaveFileName(this, QStringLiteral("Nom du fichier"), QString(),
                                                      QStringLiteral("Graphic files (*.png )"));
    if (!name.isEmpty()) export_or_warn(name);
}

void plug_waveform::export_or_warn(const QString& file_name) {
    if (!export_image(file_name))
        QMessageBox::warning(
            this, tr("Export failed"),
            tr("The image could not be saved as %1.").arg(QDir::toNativeSeparators(file_name)));
}

bool plug_waveform::export_image(QString file_name) {
    // A name with no suffix gets ".png"; a name with another suffix is still saved in PNG format.
    if (QFileInfo(file_name).suffix().isEmpty()) file_name += QStringLiteral(".png");
    const bool saved = plot_box->grab().save(file_name, "PNG");
    qDebug() << (saved ? "ok" : "Uhmm");
    return saved;
}

void plug_waveform::mousePressEvent(QMouseEvent* event) {
    emit timeout_cfg();
    QWidget::mousePressEvent(event);
}

void plug_waveform::close_window() {
    qDebug() << "timeout close";
    close_timer->stop();
    close();
}

void plug_waveform::closeEvent(QCloseEvent* event) {
    // close_timer doubles as the flag that tells the first close request from the second.
    if (!close_timer) {
        // First the requests stop and the position is kept; the window goes once a capture on its way had
        // time to arrive.
        event->ignore();
        requests_stopped = true;
        request_timer->stop();
        QSettings config(CONFIG_FILE, QSettings::IniFormat);
        // QFile::copy does not overwrite an existing file, so once config.ini.old exists, later
        // closes leave it unchanged.
        QFile::copy(CONFIG_FILE, CONFIG_BACKUP);
        config.setValue(KEY_X, QString::number(x()));
        config.setValue(KEY_Y, QString::number(y()));
        config.sync();
        close_timer = new QTimer(this);
        qDebug() << "timeout close window started";
        connect(close_timer, &QTimer::timeout, this, &plug_waveform::close_window);
        close_timer->start(CLOSE_GRACE_MS);
        return;
    }
    // Gone for good: no more captures decoded, no timer left, nothing left behind hidden.
    disconnect(capture_delivery);
    request_timer->stop();
    close_timer->stop();
    hide();
    emit waveformClosed();
    event->accept();
    // Deferred deletion lets the close event finish before the object goes.
    deleteLater();
}
