// The sensor table: columns, lines, serial-number entry, lookups between rows, lines and serials, sorting.
#include "app/custom_combo.h"
#include "app/main_window.h"
#include "app/period_codes.h"
#include "codec/frame_codec.h"

#include <QDebug>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QTableWidget>

#include <algorithm>

namespace {
struct column_def {
    const char* header;
    int width;
    // The widest text the column shows, when it must show it whole; null when clipping is acceptable.
    const char* widest;
};
// Narrower than the texts they may hold where the width of the window is short: dates break into a date and a
// time line, channel lists and type titles are elided with the whole text as tooltip.
constexpr std::array<column_def, TABLE_COLUMNS> COLUMNS{{{"SN", 55, "00000000"},
                                                         {"Sensor Type", 71, nullptr},
                                                         {"Ver", 26, "255"},
                                                         {"Current Time", 72, "00/00/00"},
                                                         {"Start Time", 72, "00/00/00"},
                                                         {"Channels to Record", 170, nullptr},
                                                         {"Period", 75, nullptr},
                                                         {"Mem.", 45, "100 %"},
                                                         {"Vbat", 35, "3.33V"},
                                                         {"Rssi", 50, "-100dbm"},
                                                         {"Status", 120, nullptr},
                                                         {"Add", 50, nullptr},
                                                         {"ReadVal", 100, nullptr},
                                                         {"WVal", 50, nullptr},
                                                         {"SORT", 100, nullptr}}};
// Room around a cell's or a header's text.
constexpr int TEXT_MARGIN = 12;
constexpr int ROW_HEIGHT = 35;
constexpr int MAX_SERIAL_CHARS = 8;

bool is_entry_column(int column) {
    return column == COL_SN || column == COL_ADD || column == COL_READVAL;
}
} // namespace

void MainWindow::setup_table() {
    table->show();
    table->setColumnCount(TABLE_COLUMNS);
    // The style's minimum section size would widen the narrow columns ("Ver").
    table->horizontalHeader()->setMinimumSectionSize(1);
    // The widths suit the program's usual font; a wider font widens a column so that its header, a serial
    // or a value stays readable, and the period selector so that its names do.
    const QFontMetrics metrics(table->font());
    for (int c = 0; c < TABLE_COLUMNS; ++c) {
        const QString header = QString::fromLatin1(COLUMNS[c].header);
        table->setHorizontalHeaderItem(c, new QTableWidgetItem(header));
        int width = std::max(COLUMNS[c].width, metrics.horizontalAdvance(header) + TEXT_MARGIN);
        if (COLUMNS[c].widest)
            width = std::max(width,
                             metrics.horizontalAdvance(QString::fromLatin1(COLUMNS[c].widest)) + TEXT_MARGIN);
        table->setColumnWidth(c, width);
    }
    CustomCombo2 period_probe;
    period_probe.addItems(period_names);
    table->setColumnWidth(COL_PERIOD,
                          std::max(table->columnWidth(COL_PERIOD), period_probe.sizeHint().width()));
    QLabel status_probe(tr("<font color= red><b>Action Interrupted</b></font>"));
    table->setColumnWidth(
        COL_STATUS, std::max(table->columnWidth(COL_STATUS), status_probe.sizeHint().width() + TEXT_MARGIN));
    for (int c : {COL_ADD, COL_READVAL, COL_WVAL, COL_SORT})
        table->setColumnHidden(c, true);
    table->horizontalHeader()->setHighlightSections(false);
    // A wider window gives its room to the last column shown.
    table->horizontalHeader()->setStretchLastSection(true);
    table->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    table->setAutoScroll(false);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->clearContents();
    sort_state.fill(false);
    connect(table->horizontalHeader(), &QHeaderView::sectionClicked, this, &MainWindow::header_clicked);
    add_line();
}

void MainWindow::add_line() {
    table_updating = true;
    const int row = static_cast<int>(lines.size());
    table->setRowCount(row + 1);
    table->setRowHeight(row, ROW_HEIGHT);
    sensor_line line;
    for (int c = 0; c < TABLE_COLUMNS; ++c) {
        auto* item = new QTableWidgetItem(QString());
        item->setTextAlignment(Qt::AlignCenter);
        item->setFlags(is_entry_column(c) && !detecting ? Qt::ItemIsEnabled | Qt::ItemIsEditable
                                                        : Qt::ItemIsEnabled);
        table->setItem(row, c, item);
        line.items[c] = item;
    }
    make_line_widgets(line);
    line.serial = 0;
    line.channel_mask = 0;
    line.period_code = 0xFF;
    line.line_done = true;
    for (sensor_line& earlier : lines)
        for (QTableWidgetItem* item : earlier.items)
            item->setFlags(item->flags() | Qt::ItemIsSelectable);
    lines.push_back(line);
    table_updating = false;
}

QString MainWindow::serial_text(uint32_t serial) {
    return ::serial_text(serial);
}

int32_t MainWindow::line_serial(int row) const {
    const QTableWidgetItem* item = table->item(row, COL_SN);
    if (!item) return 0;
    bool ok = false;
    const int value = item->text().toInt(&ok, 16);
    return ok ? value : 0;
}

namespace {
int serial_of_item(const QTableWidgetItem* item) {
    bool ok = false;
    const int value = item->text().toInt(&ok, 16);
    return ok ? value : 0;
}
} // namespace

int MainWindow::find_line(uint32_t serial) const {
    // The remembered line still holds the serial unless lines were removed, sorted or edited since; only
    // then are all the lines read again.
    const auto known = serial_lines.find(serial);
    if (known != serial_lines.end()) {
        const size_t l = static_cast<size_t>(known->second);
        if (l + 1 < lines.size() && static_cast<uint32_t>(serial_of_item(lines[l].items[COL_SN])) == serial)
            return known->second;
    }
    serial_lines.clear();
    int found = -1;
    // The new line never stands for a sensor, whatever its cell holds while a serial is being entered.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        const int value = serial_of_item(lines[i].items[COL_SN]);
        if (value <= 0) continue;
        serial_lines.emplace(static_cast<uint32_t>(value), static_cast<int>(i));
        if (found < 0 && static_cast<uint32_t>(value) == serial) found = static_cast<int>(i);
    }
    return found;
}

int MainWindow::find_row(uint32_t serial) const {
    const int l = find_line(serial);
    if (l >= 0) return table->row(lines[l].items[COL_SN]);
    // The new line's cell may hold it while it is being entered.
    if (lines.empty()) return -1;
    const int value = serial_of_item(lines.back().items[COL_SN]);
    return value > 0 && static_cast<uint32_t>(value) == serial ? table->row(lines.back().items[COL_SN]) : -1;
}

int MainWindow::line_of_row(int row) const {
    const QTableWidgetItem* item = table->item(row, COL_SN);
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].items[COL_SN] == item) return static_cast<int>(i);
    return -1;
}

int MainWindow::sensor_of_line(const sensor_line& line) const {
    return line.serial == 0 ? -1 : engine->get_index(line.serial);
}

void MainWindow::valueChanged(int row, int column) {
    if (column == COL_SN && !table_updating) setSerialNb(row);
}

void MainWindow::setSerialNb(int row) {
    if (row_edit_guard) return;
    const int l = line_of_row(row);
    if (l < 0) return;
    table_updating = true;
    const int32_t sn = line_serial(row);
    const QString text = lines[l].items[COL_SN]->text();
    const bool quiet = action_running || detecting;
    auto restore_cell = [&] {
        const uint32_t current = lines[l].serial;
        lines[l].items[COL_SN]->setText(current == 0 ? QString() : serial_text(current));
        table_updating = false;
    };

    if (sn <= 0 || text.size() > MAX_SERIAL_CHARS) {
        restore_cell();
        if (!quiet)
            QMessageBox::critical(this, tr("Error SN"),
                                  tr("Serial Number must be a strictly positive integer"), QMessageBox::Ok);
        return;
    }
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].serial == static_cast<uint32_t>(sn)) {
            restore_cell();
            return;
        }
    }
    // Added before the old serial goes, so a full registry refuses the serial and leaves the line as it was.
    if (!engine->add_sensor(static_cast<uint32_t>(sn))) {
        restore_cell();
        if (!quiet)
            QMessageBox::critical(
                this, tr("Sensor list full"),
                tr("The sensor list is full, the sensor %1 can't be added").arg(serial_text(sn)),
                QMessageBox::Ok);
        return;
    }

    const bool was_new_line = l + 1 == static_cast<int>(lines.size());
    sensor_line& line = lines[l];
    const uint32_t old = line.serial;
    line.serial = static_cast<uint32_t>(sn);
    if (old != 0) engine->delete_sensor(old);
    line.sensor_index = static_cast<uint8_t>(engine->get_index(line.serial));
    line.line_done = false;
    line.channels_reported = false;
    refresh_line(line, true);
    for (int c = 1; c < TABLE_COLUMNS; ++c)
        line.items[c]->setText(QString());
    line.period_box->clear();
    line.channel_mask = 0;
    line.period_code = 0xFF;
    line.channels_box->setStyleSheet(SELECTOR_NEUTRAL_STYLE);
    line.period_box->addItems(period_names);
    line.period_box->setCurrentIndex(-1);
    for (int c : {COL_SN, COL_ADD, COL_READVAL}) {
        const Qt::ItemFlags flags = line.items[c]->flags();
        line.items[c]->setFlags(detecting ? flags & ~Qt::ItemIsEditable : flags | Qt::ItemIsEditable);
    }
    if (detecting) {
        line.channels_box->setEnabled(false);
        line.period_box->setEnabled(false);
    }
    line.values_label->setText(QString());
    for (int c = COL_SN; c <= COL_STATUS; ++c)
        if (c != COL_CHANNELS && c != COL_PERIOD) line.items[c]->setForeground(Qt::black);
    table_updating = false;
    engine->request_status();
    if (was_new_line) add_line();
}

void MainWindow::header_clicked(int column) {
    if (action_running || detecting || (column != COL_SN && column != COL_TYPE)) return;
    const int last = table->rowCount() - 1;
    for (int row = 0; row < last; ++row) {
        QString key;
        if (column == COL_SN) {
            const uint32_t serial = static_cast<uint32_t>(line_serial(row));
            qDebug() << serial_text(serial);
            key = QStringLiteral("%1").arg(serial, 10, 10, QLatin1Char('0'));
        } else {
            // A row without a registry entry sorts with the unknown type.
            const int index = engine->get_index(static_cast<uint32_t>(line_serial(row)));
            const int type = index < 0 ? 0 : engine->sensors[index].type_code;
            key = QStringLiteral("%1").arg(type, 3, 10, QLatin1Char('0'));
        }
        table->item(row, COL_SORT)->setText(key);
    }
    // The new line's key is beyond every real key in the direction of the sort, so it stays last.
    const bool ascending = !sort_state[column];
    QString last_key;
    if (column == COL_SN)
        last_key = ascending ? QStringLiteral("4294967295") : QStringLiteral("0000000000");
    else
        last_key = ascending ? QStringLiteral("255") : QStringLiteral("000");
    table->item(last, COL_SORT)->setText(last_key);
    sort_state[column] = ascending;
    table->sortItems(COL_SORT, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}
