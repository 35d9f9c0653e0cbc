/*
 * Starts the Qt application with one default font, builds the main window (which shows itself) and
 * runs the event loop.
 */
#include "app/main_window.h"

#include <QApplication>
#include <QDebug>
#include <QFont>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    app.setFont(QFont("MS Sans Serif", 9));
    MainWindow window; // shows itself
    qDebug() << window.windowTitle();
    return app.exec();
}
