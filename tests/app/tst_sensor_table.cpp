// The sensor table: entry and validation of serial numbers, the registry behind the lines, lookups between
// rows and lines, and sorting by the column headers.
#include "tests/app/window_fixture.h"

#include "app/custom_combo.h"
#include "codec/frame_codec.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QtTest>

class tst_sensor_table : public QObject {
    Q_OBJECT
  private slots:
    void columns();
    void sn_to_status_visible_1024_wide();
    void entry_on_new_line_data();
    void entry_on_new_line();
    void duplicate_serial_restores_the_cell();
    void retyping_own_serial_rewrites_it();
    void changing_a_listed_serial_replaces_its_sensor();
    void refused_entry_is_quiet_during_detection();
    void full_registry_refuses_the_serial();
    void detection_beyond_the_full_list_says_so_once();
    void sort_by_serial_twice();
    void sort_by_type_keeps_new_line_last();
    void click_on_period_sorts_nothing();
    void no_sort_during_detection();
    void reports_reach_their_row_after_list_changes_data();
    void reports_reach_their_row_after_list_changes();
};

void tst_sensor_table::columns() {
    window_fixture f;
    QTableWidget* table = f.window->table;
    const QStringList headers{
        "SN",      "Sensor Type", "Ver",  "Current Time", "Start Time", "Channels to Record",
        "Period",  "Mem.",        "Vbat", "Rssi",         "Status",     "Add",
        "ReadVal", "WVal",        "SORT"};
    // Dates break into two lines and channel lists are elided, so that SN to Status fit 1024 pixels.
    const QList<int> widths{55, 71, 26, 72, 72, 170, 75, 45, 35, 50, 120, 50, 100, 50, 100};
    QCOMPARE(table->columnCount(), 15);
    const QFontMetrics metrics(table->font());
    for (int c = 0; c < 15; ++c) {
        QCOMPARE(table->horizontalHeaderItem(c)->text(), headers[c]);
        QCOMPARE(table->isColumnHidden(c), c >= 11);
        // The usual widths, widened when the font in use needs it to show headers and serials whole.
        if (c < 11) {
            QVERIFY(table->columnWidth(c) >= widths[c]);
            QVERIFY(table->columnWidth(c) > metrics.horizontalAdvance(headers[c]));
        }
    }
    QVERIFY(table->columnWidth(COL_SN) > metrics.horizontalAdvance("00000000"));
    QVERIFY(table->columnWidth(COL_RSSI) > metrics.horizontalAdvance("-100dbm"));
    // One empty new line, nothing selectable in it; the SN cell is editable.
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(f.window->lines.size(), size_t(1));
    QCOMPARE(table->rowHeight(0), 35);
    QVERIFY(table->item(0, COL_SN)->flags() & Qt::ItemIsEditable);
    QVERIFY(!(table->item(0, COL_SN)->flags() & Qt::ItemIsSelectable));
    QVERIFY(!(table->item(0, COL_TYPE)->flags() & Qt::ItemIsEditable));
}

// The program's fallback and first-start width is 1024 pixels: a download's progress, "Action Finished" and
// "Action Interrupted" must show beside the serial numbers, with the program's font, without scrolling.
void tst_sensor_table::sn_to_status_visible_1024_wide() {
    const QFont previous = QApplication::font();
    QApplication::setFont(QFont("MS Sans Serif", 9)); // as the program sets it at start
    window_fixture f;
    MainWindow& w = *f.window;
    // Enough lines for the vertical scroll bar to take its share of the width.
    for (uint32_t k = 1; k <= 20; ++k)
        f.list_reported(fields_for(0x00150100 + k));
    w.resize(1024, 600);
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTRY_COMPARE(w.width(), 1024);
    QTableWidget* table = w.table;
    QTRY_VERIFY(table->verticalScrollBar()->isVisible());
    QHeaderView* header = table->horizontalHeader();
    const int visible = table->viewport()->width();
    for (int c = COL_SN; c <= COL_STATUS; ++c) {
        const int left = header->sectionViewportPosition(c);
        QVERIFY2(left >= 0 && left + header->sectionSize(c) <= visible,
                 qPrintable(QString("column %1 at %2+%3, %4 visible")
                                .arg(c)
                                .arg(left)
                                .arg(header->sectionSize(c))
                                .arg(visible)));
    }
    QCOMPARE(table->horizontalScrollBar()->maximum(), 0);
    // What the status and time cells show, whole.
    QLabel* status = w.lines.front().line_status_label;
    status->setText("<font color= red><b>Action Interrupted</b></font>");
    QVERIFY(status->sizeHint().width() <= header->sectionSize(COL_STATUS));
    status->setText("DL data : 100 %");
    QVERIFY(status->sizeHint().width() <= header->sectionSize(COL_STATUS));
    QApplication::setFont(previous);
}

void tst_sensor_table::entry_on_new_line_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<uint>("listed");

    QTest::newRow("lower case hex") << "1a2b" << 0x1A2Bu;
    QTest::newRow("full eight digits") << "00121A2B" << 0x121A2Bu;
    QTest::newRow("zero") << "0" << 0u;
    QTest::newRow("not hexadecimal") << "12G4" << 0u;
    QTest::newRow("negative") << "-5" << 0u;
    QTest::newRow("nine characters of value 1") << "000000001" << 0u;
    QTest::newRow("beyond the signed range") << "80000000" << 0u;
}

void tst_sensor_table::entry_on_new_line() {
    QFETCH(QString, typed);
    QFETCH(uint, listed);
    window_fixture f;
    modal_answer boxes;
    f.type_serial(0, typed);

    MainWindow& w = *f.window;
    if (listed != 0) {
        QVERIFY(boxes.seen.isEmpty());
        QCOMPARE(w.lines.size(), size_t(2));
        QCOMPARE(w.lines[0].serial, listed);
        QCOMPARE(w.table->item(0, COL_SN)->text(), typed); // kept as typed
        QCOMPARE(w.table->rowCount(), 2);
        QCOMPARE(w.table->item(1, COL_SN)->text(), QString());
        QCOMPARE(w.engine->get_index(listed), int16_t(0));
        QCOMPARE(w.find_line(listed), 0);
        QCOMPARE(w.find_row(listed), 0);
        QCOMPARE(f.sent(), QList<QByteArray>{QByteArray::fromHex("b0")});
        // The listed line becomes selectable, the new one stays not.
        QVERIFY(w.table->item(0, COL_TYPE)->flags() & Qt::ItemIsSelectable);
        QVERIFY(!(w.table->item(1, COL_TYPE)->flags() & Qt::ItemIsSelectable));
        QCOMPARE(w.lines[1].serial, 0u);
    } else {
        QCOMPARE(boxes.seen, QStringList{"Error SN|Serial Number must be a strictly positive integer"});
        QCOMPARE(w.lines.size(), size_t(1));
        QCOMPARE(w.table->rowCount(), 1);
        QCOMPARE(w.table->item(0, COL_SN)->text(), QString());
        QCOMPARE(w.engine->sensor_count, uint16_t(0));
        QVERIFY(f.sent().isEmpty());
    }
}

void tst_sensor_table::duplicate_serial_restores_the_cell() {
    window_fixture f;
    modal_answer boxes;
    f.list(POWER_A);
    f.list(POWER_B);
    f.clear_sent();
    f.type_serial(1, "121a2b");
    QCOMPARE(f.window->table->item(1, COL_SN)->text(), QString("00123C4D"));
    QCOMPARE(f.window->lines[1].serial, POWER_B);
    QCOMPARE(f.window->engine->sensor_count, uint16_t(2));
    QVERIFY(boxes.seen.isEmpty());
    QVERIFY(f.sent().isEmpty());
    // The same serial typed in the new line is refused as well.
    f.type_serial(2, "00123C4D");
    QCOMPARE(f.window->table->item(2, COL_SN)->text(), QString());
    QCOMPARE(f.window->lines.size(), size_t(3));
}

void tst_sensor_table::retyping_own_serial_rewrites_it() {
    window_fixture f;
    f.list(POWER_A);
    f.clear_sent();
    f.type_serial(0, "121a2b");
    QCOMPARE(f.window->table->item(0, COL_SN)->text(), QString("00121A2B"));
    QCOMPARE(f.window->lines.size(), size_t(2));
    QCOMPARE(f.window->engine->sensor_count, uint16_t(1));
    QVERIFY(f.sent().isEmpty());
}

void tst_sensor_table::changing_a_listed_serial_replaces_its_sensor() {
    window_fixture f;
    f.list_reported(fields_for(POWER_A));
    f.list(POWER_B);
    QVERIFY(!f.window->table->item(0, COL_VER)->text().isEmpty());
    f.type_serial(0, serial_text(THERMO_A));
    MainWindow& w = *f.window;
    QCOMPARE(w.lines.size(), size_t(3)); // no new line for a listed line
    QCOMPARE(w.lines[0].serial, THERMO_A);
    QCOMPARE(w.engine->get_index(POWER_A), int16_t(-1));
    QVERIFY(w.engine->get_index(THERMO_A) >= 0);
    QCOMPARE(int(w.lines[0].sensor_index), int(w.engine->get_index(THERMO_A)));
    // The old sensor's cells are emptied; the period selector offers the 13 periods without a choice.
    QCOMPARE(w.table->item(0, COL_VER)->text(), QString());
    QCOMPARE(w.lines[0].period_box->count(), 13);
    QCOMPARE(w.lines[0].period_box->currentIndex(), -1);
    QCOMPARE(w.lines[0].period_code, uint8_t(0xFF));
    QCOMPARE(w.lines[0].channel_mask, uint16_t(0));
}

void tst_sensor_table::refused_entry_is_quiet_during_detection() {
    window_fixture f;
    modal_answer boxes;
    f.window->button_detect_sensor_clicked();
    // Cells are not editable during a detection; a refused text is still restored without a message.
    f.type_serial(0, "0");
    QCOMPARE(f.window->table->item(0, COL_SN)->text(), QString());
    QTest::qWait(50);
    QVERIFY(boxes.seen.isEmpty());
}

void tst_sensor_table::full_registry_refuses_the_serial() {
    window_fixture f;
    modal_answer boxes;
    wireless_system* engine = f.window->engine;
    f.list(POWER_A);
    for (uint32_t s = 1; engine->sensor_count < MAX_SENSORS; ++s)
        QVERIFY(engine->add_sensor(0x00990000 + s));
    f.type_serial(1, serial_text(POWER_B));
    QCOMPARE(boxes.seen,
             QStringList{"Sensor list full|The sensor list is full, the sensor 00123C4D can't be added"});
    QCOMPARE(f.window->lines.size(), size_t(2));
    QCOMPARE(f.window->table->item(1, COL_SN)->text(), QString());
    // A listed line keeps its serial and sensor when a new serial cannot be added.
    f.type_serial(0, serial_text(POWER_B));
    QCOMPARE(f.window->lines[0].serial, POWER_A);
    QCOMPARE(f.window->table->item(0, COL_SN)->text(), QString("00121A2B"));
    QVERIFY(engine->get_index(POWER_A) >= 0);
}

namespace {
// Serials whose order differs from their types' order.
constexpr uint32_t SN_MID = 0x01150001;  // type 15
constexpr uint32_t SN_LOW = 0x00260002;  // type 26
constexpr uint32_t SN_HIGH = 0x02120003; // type 12
constexpr uint32_t SN_UNTYPED = 0x00000004;

QList<uint32_t> row_serials(MainWindow& w) {
    QList<uint32_t> serials;
    for (int row = 0; row < w.table->rowCount(); ++row)
        serials << static_cast<uint32_t>(w.line_serial(row));
    return serials;
}

// Every row's items and cell widgets still belong to the line found for that row.
void verify_rows_match_lines(MainWindow& w) {
    for (int row = 0; row < w.table->rowCount(); ++row) {
        const sensor_line& line = w.lines[w.line_of_row(row)];
        QCOMPARE(w.table->item(row, COL_SN), line.items[COL_SN]);
        QCOMPARE(w.table->item(row, COL_RSSI), line.items[COL_RSSI]);
        QCOMPARE(w.table->cellWidget(row, COL_STATUS), static_cast<QWidget*>(line.line_status_label));
        QCOMPARE(w.table->cellWidget(row, COL_PERIOD), static_cast<QWidget*>(line.period_box));
        if (line.serial != 0) QCOMPARE(w.find_row(line.serial), row);
    }
}
} // namespace

void tst_sensor_table::sort_by_serial_twice() {
    window_fixture f;
    for (uint32_t s : {SN_MID, SN_LOW, SN_HIGH})
        f.list(s);
    MainWindow& w = *f.window;
    w.header_clicked(COL_SN);
    QCOMPARE(row_serials(w), (QList<uint32_t>{SN_LOW, SN_MID, SN_HIGH, 0}));
    verify_rows_match_lines(w);
    w.header_clicked(COL_SN);
    QCOMPARE(row_serials(w), (QList<uint32_t>{SN_HIGH, SN_MID, SN_LOW, 0}));
    verify_rows_match_lines(w);
    // Lines keep their creation order whatever the rows show.
    QCOMPARE(w.lines[0].serial, SN_MID);
    // A serial typed after sorting lists the line in the last row and adds the new line below it.
    f.list(POWER_A);
    QCOMPARE(row_serials(w).last(), 0u);
    QCOMPARE(w.find_row(POWER_A), 3);
    verify_rows_match_lines(w);
}

void tst_sensor_table::sort_by_type_keeps_new_line_last() {
    window_fixture f;
    for (uint32_t s : {SN_MID, SN_UNTYPED, SN_LOW, SN_HIGH})
        f.list(s);
    MainWindow& w = *f.window;
    w.header_clicked(COL_TYPE);
    QCOMPARE(row_serials(w), (QList<uint32_t>{SN_UNTYPED, SN_HIGH, SN_MID, SN_LOW, 0}));
    w.header_clicked(COL_TYPE);
    // The untyped sensor shares the new line's key in this direction: the new line still comes last.
    QCOMPARE(row_serials(w), (QList<uint32_t>{SN_LOW, SN_MID, SN_HIGH, SN_UNTYPED, 0}));
    verify_rows_match_lines(w);
    // Each header keeps its own direction: the first click on SN sorts ascending.
    w.header_clicked(COL_SN);
    QCOMPARE(row_serials(w), (QList<uint32_t>{SN_UNTYPED, SN_LOW, SN_MID, SN_HIGH, 0}));
}

void tst_sensor_table::click_on_period_sorts_nothing() {
    window_fixture f;
    for (uint32_t s : {SN_MID, SN_LOW, SN_HIGH})
        f.list(s);
    MainWindow& w = *f.window;
    w.header_clicked(COL_PERIOD);
    QCOMPARE(row_serials(w), (QList<uint32_t>{SN_MID, SN_LOW, SN_HIGH, 0}));
    QCOMPARE(w.table->item(0, COL_SORT)->text(), QString());
    // Through the header itself too.
    emit w.table->horizontalHeader()->sectionClicked(COL_PERIOD);
    QCOMPARE(row_serials(w), (QList<uint32_t>{SN_MID, SN_LOW, SN_HIGH, 0}));
}

void tst_sensor_table::no_sort_during_detection() {
    window_fixture f;
    for (uint32_t s : {SN_MID, SN_LOW, SN_HIGH})
        f.list(s);
    MainWindow& w = *f.window;
    w.button_detect_sensor_clicked();
    w.header_clicked(COL_SN);
    QCOMPARE(row_serials(w), (QList<uint32_t>{SN_MID, SN_LOW, SN_HIGH, 0}));
}

// The 257th sensor and the ones after it, found by auto-detection: the status line says once that the list
// is full, and again at the next detection.
void tst_sensor_table::detection_beyond_the_full_list_says_so_once() {
    window_fixture f;
    modal_answer boxes;
    wireless_system* engine = f.window->engine;
    for (uint32_t s = 1; engine->sensor_count < MAX_SENSORS; ++s)
        QVERIFY(engine->add_sensor(0x00990000 + s));
    QTest::mouseClick(f.window->detect_button, Qt::LeftButton);
    QVERIFY(f.window->detecting);
    f.report(fields_for(POWER_A));
    const QString told = f.window->status_label->text();
    QVERIFY2(told.contains("red") && told.contains("Sensor list full") && told.contains("00121A2B"),
             qPrintable(told));
    f.window->status_label->setText("seen");
    f.report(fields_for(POWER_B));
    f.report(fields_for(POWER_A));
    QCOMPARE(f.window->status_label->text(), QString("seen"));
    QCOMPARE(int(engine->sensor_count), MAX_SENSORS);
    QCOMPARE(engine->get_index(POWER_B), int16_t(-1));

    QTest::mouseClick(f.window->detect_button, Qt::LeftButton);
    QVERIFY(!f.window->detecting);
    QTest::mouseClick(f.window->detect_button, Qt::LeftButton);
    f.report(fields_for(POWER_B));
    QVERIFY(f.window->status_label->text().contains("00123C4D"));
    QVERIFY(boxes.seen.isEmpty());
}

enum class list_change { added, deleted, cleared_and_relisted, sorted, serial_edited };
Q_DECLARE_METATYPE(list_change)

void tst_sensor_table::reports_reach_their_row_after_list_changes_data() {
    QTest::addColumn<list_change>("change");
    QTest::addColumn<QList<uint32_t>>("listed");
    QTest::addColumn<QList<uint32_t>>("gone");
    QTest::newRow("line added") << list_change::added << QList<uint32_t>{POWER_A, POWER_B, THERMO_A, WAVE_A}
                                << QList<uint32_t>{};
    QTest::newRow("first line deleted")
        << list_change::deleted << QList<uint32_t>{POWER_B, THERMO_A} << QList<uint32_t>{POWER_A};
    QTest::newRow("list cleared, relisted in another order")
        << list_change::cleared_and_relisted << QList<uint32_t>{THERMO_A, POWER_B}
        << QList<uint32_t>{POWER_A};
    QTest::newRow("sorted") << list_change::sorted << QList<uint32_t>{POWER_A, POWER_B, THERMO_A}
                            << QList<uint32_t>{};
    QTest::newRow("serial cell edited")
        << list_change::serial_edited << QList<uint32_t>{POWER_A, WAVE_A, THERMO_A}
        << QList<uint32_t>{POWER_B};
}

// Reports found their lines before the change, and find the right ones after it: a line remembered for a
// serial is never used once the list no longer shows it there.
void tst_sensor_table::reports_reach_their_row_after_list_changes() {
    QFETCH(list_change, change);
    QFETCH(QList<uint32_t>, listed);
    QFETCH(QList<uint32_t>, gone);
    window_fixture f;
    MainWindow& w = *f.window;
    for (uint32_t s : {POWER_A, POWER_B, THERMO_A})
        f.list_reported(fields_for(s));
    switch (change) {
    case list_change::added:
        f.list(WAVE_A);
        break;
    case list_change::deleted:
        w.remove_line(POWER_A);
        break;
    case list_change::cleared_and_relisted:
        w.clear_lines();
        f.list(THERMO_A);
        f.list(POWER_B);
        break;
    case list_change::sorted:
        w.header_clicked(COL_SN);
        w.header_clicked(COL_SN);
        break;
    case list_change::serial_edited:
        f.type_serial(w.find_row(POWER_B), serial_text(WAVE_A));
        break;
    }
    QCOMPARE(w.table->rowCount(), listed.size() + 1);
    uint8_t memory = 10;
    for (uint32_t s : listed) {
        report_fields fields = fields_for(s);
        fields.memory = ++memory;
        f.report(fields);
        int row = -1;
        for (int r = 0; r + 1 < w.table->rowCount(); ++r)
            if (w.table->item(r, COL_SN)->text() == serial_text(s)) row = r;
        QVERIFY2(row >= 0, qPrintable(serial_text(s)));
        QCOMPARE(w.find_row(s), row);
        QCOMPARE(w.lines[w.find_line(s)].serial, s);
        QCOMPARE(w.table->item(row, COL_MEM)->text(), QString::number(memory) + " %");
    }
    for (uint32_t s : gone) {
        QCOMPARE(w.find_line(s), -1);
        QCOMPARE(w.find_row(s), -1);
    }
}

QTEST_MAIN(tst_sensor_table)
#include "tst_sensor_table.moc"
