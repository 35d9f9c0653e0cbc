// Export and import of the sensor list as a text file (format in data/sensor_list.h).
#include "app/main_window.h"
#include "data/sensor_list.h"

#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QSaveFile>
#include <QTableWidget>

#include <limits>

namespace {
// Both dialogs list text files first, with any file as the fallback.
const QString FILE_FILTER = QStringLiteral("Sensor lists (*.txt);;All files (*)");
// Half-second ticks the import's summary stays on the status line.
constexpr uint8_t SUMMARY_TICKS = 20;
} // namespace

void MainWindow::export_sensor_list() {
    // The last line is the one for entering a new serial, so fewer than two lines means no sensor
    // is listed.
    if (lines.size() < 2) {
        QMessageBox::warning(this, tr("Empty List"),
                             tr("The sensor list is empty, there is nothing to export"), QMessageBox::Ok);
        return;
    }
    const QString path =
        QFileDialog::getSaveFileName(this, tr("Export Sensor List"),
                                     dest_dir.absoluteFilePath(QStringLiteral("sensors.txt")), FILE_FILTER);
    // A cancelled dialog gives an empty path and nothing is written.
    if (!path.isEmpty()) export_sensor_list_to(path);
}

bool MainWindow::export_sensor_list_to(const QString& path) {
    std::vector<sensor_list_entry> entries;
    // In the order the operator sees the rows.
    for (int row = 0; row + 1 < table->rowCount(); ++row) {
        // Rows may be sorted out of line order, so each row is mapped back to its line; the loop
        // bound leaves out the last row.
        const int l = line_of_row(row);
        if (l < 0 || lines[l].serial == 0) continue;
        const int index = sensor_of_line(lines[l]);
        entries.push_back({lines[l].serial, index < 0 ? QString() : engine->sensors[index].title, 0});
    }
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves an existing file as it was.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) &&
        file.write(write_sensor_list(entries, QDateTime::currentDateTime())) >= 0 && file.commit())
        return true;
    QMessageBox::critical(this, tr("Export Sensor List"),
                          tr("The sensor list could not be written to %1: %2").arg(path, file.errorString()),
                          QMessageBox::Ok);
    return false;
}

void MainWindow::import_sensor_list() {
    const QString path =
        QFileDialog::getOpenFileName(this, tr("Import Sensor List"), dest_dir.absolutePath(), FILE_FILTER);
    if (!path.isEmpty()) import_sensor_list_from(path);
}

void MainWindow::import_sensor_list_from(const QString& path) {
    const QString title = tr("Import Sensor List");
    // Lines added during an action would join it half-way.
    if (action_running) {
        QMessageBox::warning(this, title,
                             tr("Wait until the action has ended before importing a sensor list"),
                             QMessageBox::Ok);
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        QMessageBox::critical(this, title, tr("%1 could not be read: %2").arg(path, file.errorString()),
                              QMessageBox::Ok);
        return;
    }
    // Lines the parser could not read come back as problems beside the entries it read.
    const sensor_list list = parse_sensor_list(file.readAll());

    QStringList problems = list.problems;
    int added = 0;
    int already = 0;
    int not_added = 0;
    for (const sensor_list_entry& entry : list.entries) {
        // Once one entry is refused for lack of room, every later serial not yet listed counts as
        // not added without being tried; listed ones count nowhere.
        if (not_added > 0 || engine->sensor_count >= MAX_SENSORS) {
            if (find_line(entry.serial) < 0) ++not_added;
            continue;
        }
        // A serial repeated in the file counts as already listed from its second occurrence on.
        if (find_line(entry.serial) >= 0) {
            ++already;
            continue;
        }
        // The table reads serials as signed 32-bit numbers.
        if (entry.serial > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
            problems << tr("line %1: %2 cannot be listed in the table")
                            .arg(entry.line)
                            .arg(serial_text(entry.serial));
            continue;
        }
        // Typed into the new line, as the operator would: the sensor is listed and asked for its status.
        lines.back().items[COL_SN]->setText(serial_text(entry.serial));
        // Read back from the table, since the entry can refuse the serial and restore the cell.
        if (find_line(entry.serial) >= 0)
            ++added;
        else
            problems << tr("line %1: %2 was not listed").arg(entry.line).arg(serial_text(entry.serial));
    }

    QString summary = tr("%1 sensor(s) imported from %2").arg(added).arg(path);
    if (already > 0) summary += tr(", %1 already listed").arg(already);
    // A clean import only puts the green summary on the status line, for 20 half-second ticks, 10
    // s; the text is escaped because the label reads rich text.
    if (problems.isEmpty() && not_added == 0) {
        status_label->setText(QStringLiteral("<font color= green>") + summary.toHtmlEscaped() + "</font>");
        status_countdown = SUMMARY_TICKS;
        return;
    }
    // The summary leads, then the unread lines, then the count refused for lack of room, one per
    // dialog line.
    QStringList text{summary + '.'};
    if (!problems.isEmpty()) text << tr("Lines not read:") << problems;
    if (not_added > 0) text << tr("The sensor list is full: %1 sensor(s) were not added.").arg(not_added);
    QMessageBox::warning(this, title, text.join('\n'), QMessageBox::Ok);
}
