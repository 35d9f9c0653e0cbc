// The main window's shell: start-up order, menus, geometry, password gate and the child windows' pointers.
#include "app/main_window.h"

#include "app/period_codes.h"
#include "app/window_geometry.h"
#include "firmware/advanced_config_window.h"
#include "firmware/advanced_window.h"
#include "link/connection_dialog.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QDesktopWidget>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QInputDialog>
#include <QLabel>
#include <QMenuBar>
#include <QSettings>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
// Shown in the window title.
constexpr int PROGRAM_VERSION = 106;
// A relative name, so the file is looked for in the working directory.
const QString CONFIG_FILE = QStringLiteral("config.ini");
const QString EXPORT_FILE = QStringLiteral("export.ini");
// ask_password compares the typed text with this exactly.
const QString PASSWORD = QStringLiteral("5193");
// Ticks of the periodic tick (500 ms) that the "other dongle" warning stays on the status line.
constexpr uint8_t WARNING_TICKS = 15;
} // namespace

// The order matters: the engine needs dest_dir, the connection bar needs the engine, and the table
// must exist before its cellChanged is connected.
MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    period_names = make_period_names();
    setWindowTitle(QStringLiteral("Korvana V2 v") + QString::number(PROGRAM_VERSION) +
                   QStringLiteral(" - Brenhold"));

    config = new QSettings(CONFIG_FILE, QSettings::IniFormat);
    restore_geometry();

    // The engine keeps this pointer to the member dest_dir, which is built before the constructor
    // body runs.
    engine = new wireless_system(&dest_dir);

    export_settings = new QSettings(EXPORT_FILE, QSettings::IniFormat);
    export_settings->setIniCodec("UTF-8");
    // Clearing and syncing empties the export file on disk at every start.
    export_settings->clear();
    export_settings->sync();

    file_menu = menuBar()->addMenu(tr("&File"));
    QAction* exit_action = file_menu->addAction(QIcon("icon/exit.png"), tr("&Exit"));
    exit_action->setShortcut(QKeySequence(tr("Ctrl+Q")));
    // Closing every window first gives each its close event, so the geometry is saved on Exit too.
    connect(exit_action, &QAction::triggered, qApp, &QApplication::closeAllWindows);
    config_menu = menuBar()->addMenu(tr("&Configuration"));
    QAction* config_action = config_menu->addAction(QIcon("icon/tools.png"), tr("&Advanced Configuration"));
    connect(config_action, &QAction::triggered, this, &MainWindow::openAdvancedConfigWindow);
    build_plot_menu();

    auto* central = new QWidget;
    auto* layout = new QVBoxLayout;
    auto* top_row = new QHBoxLayout;
    connection_dialog = new ConnectionDialog(engine);
    top_row->addWidget(connection_dialog);
    layout->addLayout(top_row);
    build_action_panel(layout);
    central->setLayout(layout);
    setCentralWidget(central);

    // Must run before the connects below, which use table.
    setup_table();

    // A right-click anywhere in the window asks for the menu; displayContextMenu maps the position
    // to global and context_menu_row keeps only the table's rows.
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table, &QTableWidget::cellChanged, this, &MainWindow::valueChanged);
    connect(this, &QWidget::customContextMenuRequested, this, &MainWindow::displayContextMenu);
    // The handle is kept so the delivery can be cut and restored.
    sensor_changed_delivery =
        connect(engine, &wireless_system::sensor_changed, this, &MainWindow::sensor_changed);
    connect(engine, &wireless_system::action_interrupted, this, &MainWindow::action_interrupt);
    connect(engine, &wireless_system::other_dongle_detected, this, &MainWindow::other_dongle);
    connect(engine, &wireless_system::empty_sensor, this, &MainWindow::clear_lines);
    connect(engine, &wireless_system::link_lost, this, &MainWindow::link_lost);
    connect(engine, &wireless_system::registry_full, this, &MainWindow::list_full);
    // main never calls show itself.
    show();
}

MainWindow::~MainWindow() {
    // The bar, the table and the firmware windows talk to the engine until the end; the engine goes last.
    delete sensor_config_window;
    delete dongle_config_window;
    // The central widget holds the connection bar, panel and table; it goes before the engine.
    delete centralWidget();
    delete engine;
    delete export_settings;
    delete config;
}

void MainWindow::restore_geometry() {
    const saved_geometry saved = read_saved_geometry(*config);
    if (saved.present) qDebug() << saved.w << saved.h;
    const QDesktopWidget* desktop = QApplication::desktop();
    const window_placement placement =
        place_main_window(saved, pos(), QSize(desktop->width(), desktop->height()));
    if (placement.position) move(*placement.position);
    if (placement.size) resize(*placement.size);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // A fresh object, so keys other windows wrote since start-up are kept.
    delete config;
    config = new QSettings(CONFIG_FILE, QSettings::IniFormat);
    write_saved_geometry(*config, pos(), size());
    config->sync();
    // Accepting lets the window close after the geometry is on disk.
    event->accept();
}

bool MainWindow::ask_password() {
    bool ok = false;
    const QString text =
        QInputDialog::getText(this, tr("Password"), tr("Restricted functions.<br>Please enter password."),
                              QLineEdit::Normal, QString(), &ok);
    // A cancelled dialog leaves ok false, so it fails whatever was typed.
    return ok && text == PASSWORD;
}

// Stays unlocked for the session: shows the read-value column and the read/write box.
void MainWindow::unlock_advanced_user() {
    advanced_user = true;
    table->setColumnHidden(COL_READVAL, false);
    read_write_box->show();
}

void MainWindow::openAdvancedConfigWindow() {
    // An upload keeps the window open (it is modal and refuses to close), so one running is never deleted.
    if (dongle_config_window && dongle_config_window->uploading()) return;
    // A window not uploading is deleted and the password asked again, so reopening always gives a
    // fresh window.
    delete dongle_config_window;
    dongle_config_window = nullptr;
    // Asked every time, also once unlocked.
    if (!ask_password()) return;
    unlock_advanced_user();
    dongle_config_window = new AdvancedConfigWindow(engine);
    dongle_config_window->setAttribute(Qt::WA_DeleteOnClose);
    connect(dongle_config_window, &AdvancedConfigWindow::closingWindow, this, &MainWindow::adv_config_menu_closed);
    dongle_config_window->show();
}

void MainWindow::adv_config_menu_closed() {
    qDebug() << "adv closed..";
    dongle_config_window = nullptr;
    // A config window closing gives the connection dialog another try at opening the link.
    connection_dialog->tryToOpenConnection();
}

void MainWindow::adv_config_closed() {
    qDebug() << "adv closed..";
    sensor_config_window = nullptr;
    connection_dialog->tryToOpenConnection();
    // Reports come back to the table only when no per-sensor window remains.
    restore_sensor_delivery();
}

bool MainWindow::per_sensor_window_open() const {
    return sensor_config_window || waveform_window;
}

void MainWindow::cut_sensor_delivery() {
    // Disconnecting a handle already cut does nothing, so the cut may repeat.
    disconnect(sensor_changed_delivery);
}

void MainWindow::restore_sensor_delivery() {
    // With the waveform window still open, closing the advanced window keeps the delivery cut.
    if (per_sensor_window_open()) return;
    // Cutting first means a second restore never leaves two deliveries, which would handle each
    // report twice.
    disconnect(sensor_changed_delivery);
    sensor_changed_delivery =
        connect(engine, &wireless_system::sensor_changed, this, &MainWindow::sensor_changed);
}

void MainWindow::other_dongle() {
    status_label->setText(
        tr("<font color= red><b>Warning : Communication with other dongle detected</b></font>"));
    // 15 ticks of 500 ms keep the warning for about 7.5 s.
    status_countdown = WARNING_TICKS;
}
