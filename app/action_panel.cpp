#include "app/main_window.h"
// placeholder until the action panel lands
void MainWindow::build_action_panel(QVBoxLayout*) {}
action MainWindow::compose_action(const sensor_line&) { return {}; }
void MainWindow::end_action() {}
void MainWindow::state_change_set_time() {}
void MainWindow::state_change_set_data() {}
void MainWindow::state_change_setperiode() {}
void MainWindow::state_change_clrdata() {}
void MainWindow::state_change_dl_all_data() {}
void MainWindow::state_change_dl_data_between() {}
void MainWindow::button_select_folder_clicked() {}
void MainWindow::folder_changed(const QString&) {}
void MainWindow::button_send_action_clicked() {}
void MainWindow::refresh_data_clicked() {}
void MainWindow::button_detect_sensor_clicked() {}
void MainWindow::action_interrupt() {}
