#pragma once
// Where the main window opens, from the geometry saved in config.ini and the desktop size. Pure, so the
// on-screen rules can be checked for any desktop.
#include <QPoint>
#include <QSize>
#include <optional>

class QSettings;

struct saved_geometry {
    bool present = false; // the X, Y and W keys exist; H is not required
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
};

// A missing or non-numeric value reads as 0.
saved_geometry read_saved_geometry(const QSettings& config);
void write_saved_geometry(QSettings& config, QPoint frame_origin, QSize client_size);

struct window_placement {
    std::optional<QPoint> position; // empty: leave the window where the system put it
    std::optional<QSize> size;
};

window_placement place_main_window(const saved_geometry& saved, QPoint current, QSize desktop);
