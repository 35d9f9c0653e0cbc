// Memory forecast: a ring of 3968 pages, each holding 255/m records of m channels (at most 255), fills the
// rest of its memory at one record per period.
#include "data/memory_forecast.h"

#include <QtTest>

class tst_memory_forecast : public QObject {
    Q_OBJECT
  private slots:
    void forecast_data();
    void forecast();
    void text_data();
    void text();
};

void tst_memory_forecast::forecast_data() {
    QTest::addColumn<int>("memory");
    QTest::addColumn<int>("period_code");
    QTest::addColumn<int>("mask");
    QTest::addColumn<bool>("known");
    QTest::addColumn<int>("records_per_page");
    QTest::addColumn<qint64>("seconds");

    // 3968 * 255 records at 1 s.
    QTest::newRow("empty, one channel, 1 s") << 0 << 0 << 0x0001 << true << 255 << qint64(1011840);
    // 3968 * 85 = 337280 records, 60 % of them (202368) at 10 s.
    QTest::newRow("40 %, three channels, 10 s") << 40 << 3 << 0x0007 << true << 85 << qint64(2023680);
    // 3968 * 15 = 59520 records, 1 % of them (595) at 1 h.
    QTest::newRow("99 %, sixteen channels, 1 h") << 99 << 9 << 0xFFFF << true << 15 << qint64(2142000);
    // 3968 * 127 = 503936 records, 50 % (251968) at 2 min: the period code 10 is not 10 minutes.
    QTest::newRow("50 %, two channels, code 10 is 2 min")
        << 50 << 10 << 0x0300 << true << 127 << qint64(30236160);
    QTest::newRow("full") << 100 << 3 << 0x0001 << true << 255 << qint64(0);
    QTest::newRow("beyond 100 % counts as full") << 150 << 3 << 0x0001 << true << 255 << qint64(0);
    QTest::newRow("no channel recorded") << 40 << 3 << 0x0000 << false << 0 << qint64(0);
    QTest::newRow("period code naming no period") << 40 << 13 << 0x0001 << false << 0 << qint64(0);
}

void tst_memory_forecast::forecast() {
    QFETCH(int, memory);
    QFETCH(int, period_code);
    QFETCH(int, mask);
    QFETCH(bool, known);
    QFETCH(int, records_per_page);
    QFETCH(qint64, seconds);
    const memory_forecast f = forecast_memory(uint8_t(memory), uint8_t(period_code), uint16_t(mask));
    QCOMPARE(f.known, known);
    QCOMPARE(f.records_per_page, records_per_page);
    QCOMPARE(qint64(f.seconds_to_full), seconds);
    QVERIFY(!f.reasoning.isEmpty());
}

void tst_memory_forecast::text_data() {
    QTest::addColumn<int>("memory");
    QTest::addColumn<int>("period_code");
    QTest::addColumn<int>("mask");
    QTest::addColumn<QString>("expected");

    // 2023680 s = 23 days 10 h 8 min.
    QTest::newRow("days") << 40 << 3 << 0x0007 << "Memory full in 23 days 10 h (around 04/01/27 22:08)";
    // 99 % at 1 s, one channel: 10118 s = 2 h 48 min 38 s.
    QTest::newRow("hours") << 99 << 0 << 0x0001 << "Memory full in 2 h 48 min (around 12/12/26 14:48)";
    QTest::newRow("full") << 100 << 0 << 0x0001 << "Memory full: the oldest records are being overwritten";
    QTest::newRow("not recording") << 10 << 0 << 0x0000 << "Memory never full: nothing is being recorded";
}

void tst_memory_forecast::text() {
    QFETCH(int, memory);
    QFETCH(int, period_code);
    QFETCH(int, mask);
    QFETCH(QString, expected);
    const QDateTime now(QDate(2026, 12, 12), QTime(12, 0, 0));
    QCOMPARE(
        memory_forecast_text(forecast_memory(uint8_t(memory), uint8_t(period_code), uint16_t(mask)), now),
        expected);
}

QTEST_APPLESS_MAIN(tst_memory_forecast)
#include "tst_memory_forecast.moc"
