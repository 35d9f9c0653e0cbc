#include "app/main_window.h"
// placeholder until the list operations land
void MainWindow::remove_line(uint32_t) {}
void MainWindow::remove_selected_lines(const QList<int>&) {}
void MainWindow::keep_selected_lines(const QList<int>&) {}
QList<int> MainWindow::selected_rows() const { return {}; }
void MainWindow::displayContextMenu(const QPoint&) {}
void MainWindow::clear_lines() {}
void MainWindow::keyPressEvent(QKeyEvent*) {}
