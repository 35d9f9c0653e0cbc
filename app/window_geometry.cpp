/*
 * Reads and writes the main window's saved position and size, and decides from them where it
 * opens. Reading keeps the raw values; place_main_window applies the on-screen rules and fills a
 * field only when the window should change.
 */
#include "app/window_geometry.h"

#include <QSettings>

namespace {
const QString KEY_X = QStringLiteral("WINDOW_POS/MAIN_WIN_X");
const QString KEY_Y = QStringLiteral("WINDOW_POS/MAIN_WIN_Y");
const QString KEY_W = QStringLiteral("WINDOW_POS/MAIN_WIN_W");
const QString KEY_H = QStringLiteral("WINDOW_POS/MAIN_WIN_H");
// The window must keep at least this much of itself on the desktop.
constexpr int MIN_VISIBLE_W = 600;
constexpr int MIN_VISIBLE_H = 400;
constexpr int MIN_SAVED_W = 800;
constexpr int MIN_SAVED_H = 500;
constexpr QSize DEFAULT_SIZE(1024, 600);
} // namespace

saved_geometry read_saved_geometry(const QSettings& config) {
    saved_geometry saved;
    saved.present = config.contains(KEY_X) && config.contains(KEY_Y) && config.contains(KEY_W);
    saved.x = config.value(KEY_X).toInt();
    saved.y = config.value(KEY_Y).toInt();
    saved.w = config.value(KEY_W).toInt();
    saved.h = config.value(KEY_H).toInt();
    return saved;
}

void write_saved_geometry(QSettings& config, QPoint frame_origin, QSize client_size) {
    config.setValue(KEY_X, QString::number(frame_origin.x()));
    config.setValue(KEY_Y, QString::number(frame_origin.y()));
    config.setValue(KEY_W, QString::number(client_size.width()));
    config.setValue(KEY_H, QString::number(client_size.height()));
}

window_placement place_main_window(const saved_geometry& saved, QPoint current, QSize desktop) {
    window_placement placement;
    const int dw = desktop.width();
    const int dh = desktop.height();
    QPoint position = current;
    if (saved.present) {
        // A saved position off the left or top edge opens at the origin.
        if (saved.x < 0 || saved.y < 0) {
            position = QPoint(0, 0);
            placement.position = position;
        } else if (dw - saved.x > MIN_VISIBLE_W && dh - saved.y > MIN_VISIBLE_H) {
            position = QPoint(saved.x, saved.y);
            placement.position = position;
        }
        // Sizes from 801x501 up to the desktop are kept; anything else opens at 1024x600.
        const bool fits = saved.w > MIN_SAVED_W && saved.w <= dw && saved.h > MIN_SAVED_H && saved.h <= dh;
        placement.size = fits ? QSize(saved.w, saved.h) : DEFAULT_SIZE;
    }
    if (position.x() < 0 || position.y() < 0) {
        position = QPoint(0, 0);
        placement.position = position;
    }
    // Whatever its source, a position leaving less than 600x400 to the right and below resets to
    // the origin.
    if (dw - position.x() < MIN_VISIBLE_W || dh - position.y() < MIN_VISIBLE_H)
        placement.position = QPoint(0, 0);
    return placement;
}
