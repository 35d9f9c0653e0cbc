// The "Mem." cell says in its tooltip when the sensor's memory will be full, and turns orange when that is
// less than a week away.
#include "tests/app/window_fixture.h"

#include <QTableWidget>
#include <QtTest>

// Each row lists one sensor with a chosen memory fill, period code and channel mask, and checks
// the text, tooltip and colour of its Mem. cell.
class tst_memory_forecast_cell : public QObject {
    Q_OBJECT
  private slots:
    void cell_data();
    void cell();
    void cell_follows_the_next_report();
};

void tst_memory_forecast_cell::cell_data() {
    QTest::addColumn<int>("memory");
    QTest::addColumn<int>("period_code");
    QTest::addColumn<int>("mask");
    QTest::addColumn<QString>("tooltip_start");
    QTest::addColumn<bool>("orange");

    // 3968 * 85 records, 60 % left, at 10 s: 23 days.
    QTest::newRow("weeks away") << 40 << 3 << 0x0007 << "Memory full in 23 days 10 h (around " << false;
    // 3968 * 127 records, 10 % left, at 10 s: 5 days 19 h.
    QTest::newRow("days away") << 90 << 3 << 0x0003 << "Memory full in 5 days 19 h (around " << true;
    // Memory at 100 %: the tooltip says records are being overwritten, and the cell is orange.
    QTest::newRow("full") << 100 << 3 << 0x0001 << "Memory full: the oldest records are being overwritten"
                          << true;
    // With no channel recorded the memory never fills, whatever its fill, so no warning is shown.
    QTest::newRow("not recording") << 20 << 3 << 0x0000 << "Memory never full" << false;
}

void tst_memory_forecast_cell::cell() {
    QFETCH(int, memory);
    QFETCH(int, period_code);
    QFETCH(int, mask);
    QFETCH(QString, tooltip_start);
    QFETCH(bool, orange);

    // A new window for each row, so no earlier row's line or colour carries over.
    window_fixture f;
    report_fields fields = fields_for(POWER_A);
    fields.memory = uint8_t(memory);
    fields.period_code = uint8_t(period_code);
    fields.channel_mask = uint16_t(mask);
    f.list_reported(fields);
    const QTableWidgetItem* cell = f.line(POWER_A).items[COL_MEM];
    QCOMPARE(cell->text(), QString::number(memory) + " %");
    QVERIFY2(cell->toolTip().startsWith(tooltip_start), qPrintable(cell->toolTip()));
    // Orange is checked by colour and by brush style, so the cells that are not orange must have
    // no brush at all.
    QCOMPARE(cell->background().color() == QColor(255, 165, 0), orange);
    QCOMPARE(cell->background().style() != Qt::NoBrush, orange);
}

// A warning set by one report must be removed by a later report of the same sensor, not kept from
// the first one.
void tst_memory_forecast_cell::cell_follows_the_next_report() {
    window_fixture f;
    report_fields fields = fields_for(POWER_A);
    fields.memory = 99;
    f.list_reported(fields);
    QCOMPARE(f.line(POWER_A).items[COL_MEM]->background().style(), Qt::SolidPattern);
    // Memory cleared: the warning goes with the next report.
    fields.memory = 0;
    // report, unlike list_reported, sends to the line that is already listed.
    f.report(fields);
    QCOMPARE(f.line(POWER_A).items[COL_MEM]->background().style(), Qt::NoBrush);
    QVERIFY(f.line(POWER_A).items[COL_MEM]->toolTip().startsWith("Memory full in "));
}

QTEST_MAIN(tst_memory_forecast_cell)
#include "tst_memory_forecast_cell.moc"
