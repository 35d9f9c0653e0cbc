/*
 * A modal window that sends a firmware file to the dongle. It restores its saved position and
 * shows the dongle version the engine reports on opening. It lets the operator pick an .srec file,
 * reads the file whole and hands its lines to the engine. It then follows the engine's status,
 * progress and finished signals. upload_running keeps a second upload from starting, makes the
 * window ignore finished signals when it started no upload, and keeps the window from closing
 * mid-transfer. last_status holds the engine's latest status text, which the final result
 * recolours or extends with advice.
 */
#include "firmware/advanced_config_window.h"

#include "firmware/srec.h"
#include "link/wireless_system.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopWidget>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QStyle>
#include <QVBoxLayout>

namespace {
constexpr int PROGRESS_WIDTH = 110;
const QString KEY_X = QStringLiteral("WINDOW_POS/ADV_CONFIG_WIN_X");
const QString KEY_Y = QStringLiteral("WINDOW_POS/ADV_CONFIG_WIN_Y");
const QString FILE_KEY = QStringLiteral("ADV_CONFIG/DIR_SREC_FILE");
constexpr int MIN_WIDTH = 400;
// Room the window needs on screen from its position: 400 x 100, checked as 398 and 98 from the edges.
constexpr int ROOM_X = 400;
constexpr int ROOM_Y = 100;

// Callers escape any text that comes from a file before wrapping it here.
QString red(const QString& text) {
    return QStringLiteral("<font color=red>") + text + QStringLiteral("</font>");
}
} // namespace

QPoint place_advanced_config_window(std::optional<QPoint> stored, QPoint current, QSize desktop) {
    const int w = desktop.width() - 1;
    const int h = desktop.height() - 1;
    QPoint pos = current;
    if (stored) {
        if (stored->x() < 0 || stored->y() < 0)
            pos = QPoint(0, 0);
        else if (w + 1 - stored->x() > ROOM_X && h + 1 - stored->y() > ROOM_Y)
            pos = *stored;
    }
    if (pos.x() < 0 || pos.y() < 0) pos = QPoint(0, 0);
    // The room check also applies to the current position. On 1920 × 1080, an x of 1521 or more,
    // or a y of 981 or more, resets to the origin.
    if (pos.x() >= w - (ROOM_X - 2) || pos.y() >= h - (ROOM_Y - 2)) pos = QPoint(0, 0);
    return pos;
}

AdvancedConfigWindow::AdvancedConfigWindow(wireless_system* engine, QWidget* parent)
    : QWidget(parent), engine(engine),
      settings(new QSettings(QStringLiteral("config.ini"), QSettings::IniFormat)) {
    std::optional<QPoint> stored;
    if (settings->contains(KEY_X) && settings->contains(KEY_Y))
        stored = QPoint(settings->value(KEY_X).toInt(), settings->value(KEY_Y).toInt());
    const QDesktopWidget* desktop = QApplication::desktop();
    move(place_advanced_config_window(stored, pos(), QSize(desktop->width(), desktop->height())));

    setWindowIcon(QIcon(QStringLiteral("icon/simCard.png")));
    setWindowTitle(QStringLiteral("Quintara - Advanced Configuration"));
    setWindowModality(Qt::ApplicationModal);

    // sendFirm reaches the file dialog only through this member, which opens at the last path
    // chosen.
    choose_file = [this](const QString& start) {
        return QFileDialog::getOpenFileName(this, tr("Choose Filename"), start, QStringLiteral("*.srec"));
    };
    auto* group = new QGroupBox(tr("Update Dongle Firmware"));
    // The window's minimum width, held by its content: the layout sets the window's minimum from it.
    group->setMinimumWidth(MIN_WIDTH - 2 * style()->pixelMetric(QStyle::PM_LayoutLeftMargin));
    auto* group_layout = new QVBoxLayout(group);
    upload_button = new QPushButton(tr("Upload file to dongle"));
    connect(upload_button, &QPushButton::clicked, this, &AdvancedConfigWindow::sendFirm);
    group_layout->addWidget(upload_button);
    auto* status_row = new QHBoxLayout;
    fw_status_label = new QLabel(QStringLiteral(" "));
    fw_status_label->setWordWrap(true);
    progress_bar = new QProgressBar;
    progress_bar->setFixedWidth(PROGRESS_WIDTH);
    progress_bar->hide();
    status_row->addWidget(fw_status_label, 1);
    status_row->addWidget(progress_bar);
    group_layout->addLayout(status_row);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    // The window cannot be resized below its content's minimum size.
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    resize(minimumSizeHint());

    connect(engine, &wireless_system::update_program_status, this, &AdvancedConfigWindow::update_status_line);
    connect(engine, &wireless_system::dongle_upload_progress, this, &AdvancedConfigWindow::upload_progress);
    connect(engine, &wireless_system::dongle_upload_finished, this, &AdvancedConfigWindow::upload_finished);

    // The version query looks at the answer the channel query leaves behind.
    engine->get_channel();
    const int version = engine->get_dongle_version();
    // Only the low byte of the reported version is shown.
    fw_status_label->setText(QStringLiteral("Dongle version : ") + QString::number(version & 0xFF));
}

AdvancedConfigWindow::~AdvancedConfigWindow() {
    delete settings;
}

void AdvancedConfigWindow::sendFirm() {
    if (upload_running) return;
    const QString path = choose_file(settings->value(FILE_KEY).toString());
    if (path.isEmpty()) return;
    // The path is saved before the file is read, so the next dialog opens there even when the file
    // is refused.
    settings->setValue(FILE_KEY, path);
    settings->sync();
    start_upload(path);
}

void AdvancedConfigWindow::start_upload(const QString& path) {
    if (upload_running) return;
    const firmware_file file = read_srec_file(path);
    if (!file.ok()) {
        // One error text is matched literally to show a short message; any other error is escaped
        // and shown after a prefix.
        update_status_line(red(file.error == QLatin1String("The file can't be opened")
                                   ? QStringLiteral("Error Opening File")
                                   : QStringLiteral("File refused, the dongle was not touched: ") +
                                         file.error.toHtmlEscaped()));
        return;
    }
    progress_bar->setRange(0, file.lines.size());
    progress_bar->setValue(0);
    // The flag is set before the call, so upload_finished's guard accepts a finished signal
    // delivered during it. A refused start clears the flag and leaves the button and the bar as
    // they were.
    upload_running = true;
    if (!engine->upload_dongle_firmware(file.lines)) {
        upload_running = false;
        update_status_line(
            red(QStringLiteral("Another firmware transfer is running: try again once it ends.")));
        return;
    }
    upload_button->setEnabled(false);
    progress_bar->show();
}

void AdvancedConfigWindow::update_status_line(const QString& text) {
    last_status = text;
    show_status(text);
}

// Unlike update_status_line this keeps last_status unchanged, so the final result is built from
// the engine's own text, not from an earlier coloured version.
void AdvancedConfigWindow::show_status(const QString& text) {
    fw_status_label->setText(text);
    // A text that wraps makes the window taller rather than being cut.
    layout()->activate();
    // A label needing 60 px that is 40 px tall gives 20: both the minimum height and the height
    // grow by 20 and never shrink back here.
    const int missing = fw_status_label->heightForWidth(fw_status_label->width()) - fw_status_label->height();
    if (missing > 0) {
        setMinimumHeight(height() + missing);
        resize(width(), height() + missing);
    }
}

void AdvancedConfigWindow::upload_progress(int lines_done, int lines_total) {
    progress_bar->setRange(0, lines_total);
    progress_bar->setValue(lines_done);
}

void AdvancedConfigWindow::upload_finished(int result) {
    // A finished signal is ignored unless an upload was started from this window.
    if (!upload_running) return;
    upload_running = false;
    upload_button->setEnabled(true);
    QString advice;
    switch (result) {
    case DONGLE_UPDATE_OK:
        // Success returns before the bar is hidden, so the bar stays visible at its last value.
        show_status(QStringLiteral("<font color= green><b>") + last_status + QStringLiteral("</b></font>"));
        return;
    case DONGLE_LINE_NOT_ACKNOWLEDGED:
        advice =
            tr("The update did not complete: the dongle's firmware is incomplete. Unplug/plug the dongle "
               "and upload the file again.");
        break;
    default:
        advice = tr("The dongle was not updated. It may be waiting in its update mode: unplug/plug it.");
        break;
    }
    progress_bar->hide();
    // A failure shows the escaped last status, a line break, then the advice for that result.
    show_status(red(last_status.toHtmlEscaped() + QStringLiteral("<br>") + advice));
}

void AdvancedConfigWindow::closeEvent(QCloseEvent* event) {
    // Closing is refused while an upload runs; the position is saved only on a close that goes
    // through.
    if (upload_running) {
        event->ignore();
        return;
    }
    settings->setValue(KEY_X, QString::number(x()));
    settings->setValue(KEY_Y, QString::number(y()));
    settings->sync();
    hide();
    emit closingWindow();
    event->accept();
}
