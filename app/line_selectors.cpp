#include "app/main_window.h"
// placeholder until the line selectors land
void MainWindow::make_line_widgets(sensor_line&) {}
void MainWindow::refresh_line(sensor_line&, bool) {}
uint16_t MainWindow::selected_channel_mask(const sensor_line&) const { return 0; }
int MainWindow::selected_period_code(const sensor_line&) const { return -1; }
void MainWindow::show_values(uint8_t) {}
void MainWindow::datarec_changed() {}
void MainWindow::periode_changed() {}
void MainWindow::init_color() {}
