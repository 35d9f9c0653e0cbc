#include "app/main_window.h"
// placeholder until the action progress lands
void MainWindow::each_sec() {}
void MainWindow::sensor_changed(uint8_t, uint8_t) {}
