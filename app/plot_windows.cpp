// The plot windows of the main window: the waveform window of a row's sensor and the value plot.
#include "app/main_window.h"

#include "link/connection_dialog.h"
#include "plots/plotwindow.h"
#include "plots/plug_waveform.h"

#include <QAction>
#include <QDebug>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>

void MainWindow::build_plot_menu() {
    QMenu* plots_menu = menuBar()->addMenu(tr("&View"));
    QAction* plot_action = plots_menu->addAction(QIcon("icon/plot.png"), tr("Plot values"));
    connect(plot_action, &QAction::triggered, this, &MainWindow::openplot);
}

void MainWindow::open_waveform_window(uint8_t index) {
    if (!waveform_window) {
        waveform_window = new plug_waveform(engine, index);
        connect(waveform_window, &plug_waveform::waveformClosed, this, &MainWindow::waveform_closed);
    }
    cut_sensor_delivery();
}

void MainWindow::waveform_closed() {
    qDebug() << "adv closed..";
    waveform_window = nullptr;
    connection_dialog->tryToOpenConnection();
    restore_sensor_delivery();
}

void MainWindow::openplot() {
    plot_window = new plotwindow(engine);
    plot_window->show();
    connect(engine, &wireless_system::sensor_changed, plot_window, &plotwindow::refresh_values);
    // Each call opens another window; the pointer follows the last one while it lasts.
    connect(plot_window, &QObject::destroyed, this, [this](QObject* gone) {
        if (plot_window == gone) plot_window = nullptr;
    });
}
