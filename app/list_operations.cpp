// Operations on whole rows of the sensor table: removal, the row context menu, copying a line's choices.
#include "app/custom_combo.h"
#include "app/main_window.h"
#include "firmware/advanced_window.h"

#include <QAction>
#include <QDebug>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QTableWidget>

#include <algorithm>
#include <set>

// Four listed type codes capture waveforms. An untyped sensor decides by bits 8 to 15 of its
// serial: 0x00009000 gives 0x90 = 144, above 143, so true; 0x00008F00 gives 143, so false.
bool MainWindow::has_waveform(uint8_t type_code, uint32_t serial) {
    switch (type_code) {
    case 6:
    case 8:
    case 26:
    case 28:
        return true;
    case 0:
        return ((serial >> 8) & 0xFF) > 143;
    default:
        return false;
    }
}

void MainWindow::remove_line(uint32_t serial) {
    // The guard keeps cell-change slots from acting on the row being removed; it is set back to
    // false, not to its earlier value.
    table_updating = true;
    // Line index and table row are looked up separately, since the table's row order need not
    // match the lines' order.
    const int i = find_line(serial);
    const int r = find_row(serial);
    // An unlisted serial changes nothing, not even the engine's registry. The engine's record goes
    // first, then the line, then the row if it is still found.
    if (i >= 0) {
        engine->delete_sensor(serial);
        qDebug() << "delete" << i << serial_text(serial);
        lines.erase(lines.begin() + i);
        if (r != -1) table->removeRow(r);
    }
    table_updating = false;
}

void MainWindow::remove_serials(const QList<uint32_t>& serials) {
    for (uint32_t serial : serials)
        remove_line(serial);
    // The selection is cleared once, after the whole batch.
    table->clearSelection();
    table_updating = false;
}

void MainWindow::remove_selected_lines(const QList<int>& rows) {
    // Serials are collected first because each removal shifts the rows after it; rows whose serial
    // reads 0 are skipped.
    QList<uint32_t> serials;
    for (int row : rows) {
        const int32_t serial = line_serial(row);
        if (serial != 0) serials << static_cast<uint32_t>(serial);
    }
    remove_serials(serials);
}

void MainWindow::keep_selected_lines(const QList<int>& rows) {
    QList<uint32_t> keep;
    for (int row : rows) {
        const int32_t serial = line_serial(row);
        if (serial == 0) continue;
        qDebug() << "sensor not to del" << serial_text(serial);
        keep << static_cast<uint32_t>(serial);
    }
    QList<uint32_t> serials;
    // Every row but the last whose serial is not kept is removed. With rows 0 to 3 and row 1
    // selected, the serials of rows 0 and 2 go.
    for (int row = 0; row + 1 < table->rowCount(); ++row) {
        const int32_t serial = line_serial(row);
        if (serial == 0 || keep.contains(static_cast<uint32_t>(serial))) continue;
        qDebug() << "sensor to del" << serial_text(serial);
        serials << static_cast<uint32_t>(serial);
    }
    remove_serials(serials);
}

// Connected to the engine's empty_sensor signal as well as used directly.
void MainWindow::clear_lines() {
    QList<uint32_t> serials;
    for (int row = 0; row + 1 < table->rowCount(); ++row) {
        const int32_t serial = line_serial(row);
        qDebug() << "serial_to_del" << serial_text(serial);
        if (serial != 0) serials << static_cast<uint32_t>(serial);
    }
    remove_serials(serials);
}

QList<int> MainWindow::selected_rows() const {
    // The set turns per-cell indexes into distinct rows in ascending order: a row with five
    // selected cells counts once.
    std::set<int> rows;
    for (const QModelIndex& index : table->selectionModel()->selectedIndexes())
        rows.insert(index.row());
    return QList<int>(rows.begin(), rows.end());
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    // Delete removes the selected rows; other keys are ignored so they reach the parent.
    if (event->key() == Qt::Key_Delete)
        remove_selected_lines(selected_rows());
    else
        event->ignore();
}

// The accepted area starts at the vertical header's left edge and the horizontal header's top
// edge; it spans the header width plus visible columns, and the header height plus every row but
// the last.
int MainWindow::context_menu_row(const QPoint& global) const {
    const int vx = table->verticalHeader()->viewport()->mapToGlobal(QPoint(0, 0)).x();
    const int hy = table->horizontalHeader()->viewport()->mapToGlobal(QPoint(0, 0)).y();
    const int header_height = table->horizontalHeader()->height();
    int w = table->verticalHeader()->width();
    for (int c = 0; c < table->columnCount(); ++c)
        if (!table->isColumnHidden(c)) w += table->columnWidth(c);
    int h = header_height;
    for (int row = 0; row + 1 < table->rowCount(); ++row)
        h += table->rowHeight(row);
    if (global.x() < vx || global.x() > vx + w || global.y() < hy || global.y() > hy + h) return -1;
    // The y position is made relative to the area under the header: with the header's top at 100,
    // a 20 px header and y = 145, rowAt(25) is row 1 for 20 px rows shown from the top.
    return table->rowAt(global.y() - hy - header_height);
}

void MainWindow::displayContextMenu(const QPoint& pos) {
    if (action_running || detecting) return;
    const QPoint global = mapToGlobal(pos);
    const int row = context_menu_row(global);
    // The last row gets no menu.
    if (row < 0 || row + 1 >= table->rowCount()) return;

    const QList<int> selected = selected_rows();
    // A right-clicked row outside the selection is added to it; Extended mode comes back at the
    // end, whatever is chosen.
    if (!selected.contains(row)) {
        table->setSelectionMode(QAbstractItemView::MultiSelection);
        table->selectRow(row);
        for (int r : selected)
            qDebug() << "list selected rows " << r;
    }

    // The serial is kept so the line can be found again after the menu, which runs its own event
    // loop.
    const uint32_t serial = static_cast<uint32_t>(line_serial(row));
    const int index = engine->get_index(serial);
    QMenu menu(this);
    QAction* remove_action = menu.addAction(tr("Remove selected line(s)"));
    QAction* keep_action = menu.addAction(tr("Remove all but selected line(s)"));
    // A row whose serial the registry lacks has no sensor record for the sensor's own entries.
    QAction* advanced_action =
        index >= 0 ? menu.addAction(tr("Advanced configuration of this sensor")) : nullptr;
    QAction* period_action = menu.addAction(tr("Apply Period to all sensors"));
    QAction* channels_action =
        index >= 0 ? menu.addAction(tr("Apply channel to record to all sensors with same type")) : nullptr;
    QAction* waveform_action = index >= 0 && has_waveform(engine->sensors[index].type_code, serial)
                                   ? menu.addAction(tr("Waveform"))
                                   : nullptr;

    QAction* chosen = menu.exec(global);
    // Reports may have changed the table while the menu was open: the line is found again by its serial.
    const int l = find_line(serial);
    if (chosen && l >= 0) {
        if (chosen == remove_action) {
            // The selection is read again, so it includes the row selected above.
            remove_selected_lines(selected_rows());
        } else if (chosen == keep_action) {
            keep_selected_lines(selected_rows());
        } else if (chosen == period_action) {
            // The clicked line's selector index is copied, not a period code.
            apply_period_to_all(lines[l].period_box->currentIndex());
        } else if (chosen == channels_action) {
            apply_channels_to_type(lines[l]);
        } else if (chosen == advanced_action) {
            // The index again: the registry may have changed while the menu was open.
            const int current = engine->get_index(serial);
            // Once unlocked, the password is not asked again here.
            if (current >= 0 && (advanced_user || ask_password())) open_sensor_window(static_cast<uint8_t>(current));
        } else if (chosen == waveform_action) {
            const int current = engine->get_index(serial);
            if (current >= 0) open_waveform_window(static_cast<uint8_t>(current));
        }
    }
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
}

void MainWindow::open_sensor_window(uint8_t index) {
    // Only one window exists at a time; the index only counts when it is created, so an open
    // window keeps its sensor. WA_DeleteOnClose destroys it on close, and adv_config_closed clears
    // the pointer.
    if (!sensor_config_window) {
        sensor_config_window = new advanced_window(engine, index);
        sensor_config_window->setAttribute(Qt::WA_DeleteOnClose);
        connect(sensor_config_window, &advanced_window::closingWindow, this, &MainWindow::adv_config_closed);
    }
    // The window takes over the sensor's reports while it is open; adv_config_closed gives them back.
    cut_sensor_delivery();
    // Delivery is cut and the session unlocked even when the window already existed.
    unlock_advanced_user();
}

void MainWindow::apply_period_to_all(int selector_index) {
    // Each change emits currentIndexChanged, so periode_changed turns red the lines whose reported
    // code differs.
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        lines[i].period_box->setCurrentIndex(selector_index);
}

void MainWindow::apply_channels_to_type(const sensor_line& source) {
    const int source_index = sensor_of_line(source);
    if (source_index < 0) return;
    // The mask is in channel bits, so it carries over to lines whose entries skip other titles.
    const uint16_t mask = selected_channel_mask(source);
    const sensor_record& clicked = engine->sensors[source_index];
    const uint8_t type = clicked.type_code;
    // The count of real channels only appears in the log below.
    const auto n =
        std::count_if(clicked.data_titles.begin(), clicked.data_titles.end(),
                      [](const QString& title) { return title.size() >= MIN_CHANNEL_TITLE_CHARS; });
    // Every row but the last whose sensor has the clicked sensor's type, the clicked line
    // included, gets the ticks; rows without a registry sensor or a line are skipped.
    for (int r = 0; r + 1 < table->rowCount(); ++r) {
        const uint32_t serial = static_cast<uint32_t>(line_serial(r));
        const int index = engine->get_index(serial);
        const int l = line_of_row(r);
        if (index < 0 || l < 0 || engine->sensors[index].type_code != type) continue;
        qDebug() << "set datarec: " << r << " , " << serial_text(serial) << " , " << mask << " , " << n;
        // Entries are matched to channels by title: with a short title skipped, entry q is not channel q.
        const sensor_record& sensor = engine->sensors[index];
        CustomCombo* box = lines[l].channels_box;
        for (int c = 0; c < CHANNEL_COUNT; ++c) {
            if (sensor.data_titles[c].size() < MIN_CHANNEL_TITLE_CHARS) continue;
            const int entry = box->findText(sensor.data_titles[c], Qt::MatchExactly);
            // Mask 0b0110 ticks channels 1 and 2 and unticks the other listed channels.
            if (entry >= 0) box->setItemCheckState(entry, (mask >> c) & 1 ? Qt::Checked : Qt::Unchecked);
        }
    }
}
