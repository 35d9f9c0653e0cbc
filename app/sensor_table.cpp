#include "app/main_window.h"
// placeholder until the sensor table lands
void MainWindow::setup_table() {}
void MainWindow::add_line() {}
QString MainWindow::serial_text(uint32_t) { return {}; }
int32_t MainWindow::line_serial(int) const { return 0; }
int MainWindow::find_line(uint32_t) const { return -1; }
int MainWindow::find_row(uint32_t) const { return -1; }
int MainWindow::line_of_row(int) const { return -1; }
int MainWindow::sensor_of_line(const sensor_line&) const { return -1; }
void MainWindow::valueChanged(int, int) {}
void MainWindow::setSerialNb(int) {}
void MainWindow::header_clicked(int) {}
