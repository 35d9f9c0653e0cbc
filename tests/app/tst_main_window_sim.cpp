// End to end: the real MainWindow against korvana-sim over a pseudo-terminal. Auto-detection, a
// configuration action sent to every sensor, and the refresh poll, read back from the simulator's log.
#include "app/custom_combo.h"
#include "app/main_window.h"
#include "codec/frame_codec.h"
#include "tests/app/sim_setup.h"
#include "tests/support/working_dir.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>
#include <memory>

namespace {
// Three sensors of three types; one clock 3 s ahead, one two hours behind.
const char* const SCENARIO = "[dongle]\n"
                             "channel=22\n"
                             "[sensor.power]\n"
                             "serial=0026A001\n"
                             "version=4\n"
                             "period=3\n"
                             "channels=0007\n"
                             "battery=120\n"
                             "ch0=constant:2300\n"
                             "ch1=constant:520\n"
                             "ch2=constant:1100\n"
                             "pages=2\n"
                             "[sensor.climate]\n"
                             "serial=0014B002\n"
                             "version=2\n"
                             "period=2\n"
                             "channels=0003\n"
                             "battery=13\n"
                             "clock_drift=3\n"
                             "ch0=constant:2150\n"
                             "ch1=constant:550\n"
                             "pages=2\n"
                             "[sensor.pulses]\n"
                             "serial=0041C003\n"
                             "version=1\n"
                             "period=3\n"
                             "channels=0003\n"
                             "battery=11\n"
                             "clock_drift=-7200\n"
                             "ch0=counter:65000:3\n"
                             "ch1=constant:125\n"
                             "pages=2\n";
// The same serials as the scenario's serial= keys, as numbers, for looking lines up by serial.
constexpr uint32_t POWER = 0x0026A001;
constexpr uint32_t CLIMATE = 0x0014B002;
constexpr uint32_t PULSES = 0x0041C003;
// In scenario order; detection is judged finished once each of these has a line with a version
// shown.
const QList<uint32_t> SENSORS{POWER, CLIMATE, PULSES};

// Runs the event loop in 20 ms waits until the condition holds, giving false after max_ms so the
// caller's QVERIFY fails instead of hanging. The condition is tested before any wait, so one that
// already holds returns at once.
bool pump_until(const std::function<bool()>& condition, int max_ms = 15000) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!condition()) {
        if (elapsed.hasExpired(max_ms)) return false;
        QTest::qWait(20);
    }
    return true;
}

// Keeps the payloads whose first byte is code and, when size is 0 or more, whose length is exactly
// size. Empty payloads are skipped so p[0] is never read on them. For example, with_code(log,
// CMD_ACTION, 26) keeps only the 26-byte action records.
QList<QByteArray> with_code(const QList<QByteArray>& payloads, uint8_t code, int size = -1) {
    QList<QByteArray> found;
    for (const QByteArray& p : payloads)
        if (!p.isEmpty() && uint8_t(p[0]) == code && (size < 0 || p.size() == size)) found << p;
    return found;
}
} // namespace

// Each test gets a new working directory, simulator and MainWindow from init, torn down by
// cleanup.
class tst_main_window_sim : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void detection_lists_every_sensor();
    void configuration_action_reaches_every_sensor();
    void refresh_renews_the_poll_every_four_seconds();

  private:
    void start_and_detect();
    // The serial must already be listed: find_line's result is used as an index without a check.
    sensor_line& line(uint32_t serial) { return window->lines[window->find_line(serial)]; }

    std::unique_ptr<temp_working_dir> dir;
    std::unique_ptr<sim_process> sim;
    std::unique_ptr<MainWindow> window;
};

// The simulator is started before the window is built, so the window's engine must already have
// its port open once constructed.
void tst_main_window_sim::init() {
    dir = std::make_unique<temp_working_dir>();
    const QString failure = start_sim_for_window(SCENARIO, {"--unpaced"}, sim);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    window = std::make_unique<MainWindow>();
    QVERIFY(window->engine->port->is_open());
}

// Reverse of creation order: the window and its port go before the simulator, and the working
// directory goes last.
void tst_main_window_sim::cleanup() {
    window.reset();
    sim.reset();
    dir.reset();
}

// Clicks detect, waits until every scenario sensor has reported its version, then clicks again to
// end the detection.
void tst_main_window_sim::start_and_detect() {
    MainWindow& w = *window;
    w.detect_button->click();
    QVERIFY2(pump_until([&w] {
                 // Four lines: the three sensors plus the empty line for typing a new serial.
                 if (w.lines.size() != 4) return false;
                 for (uint32_t s : SENSORS) {
                     const int l = w.find_line(s);
                     // The version cell stays empty until the sensor's first report has been
                     // shown, so a line alone is not enough.
                     if (l < 0 || w.lines[l].items[COL_VER]->text().isEmpty()) return false;
                 }
                 return true;
             }),
             qPrintable(QString("%1 lines").arg(w.lines.size())));
    // The second click ends the detection; the tests then check detect_mode is off and the
    // button's text restored.
    w.detect_button->click();
}

void tst_main_window_sim::detection_lists_every_sensor() {
    MainWindow& w = *window;
    start_and_detect();
    QVERIFY(!w.engine->detect_mode);
    QCOMPARE(w.detect_button->text(), QString("Auto-detect and add sensors to list"));

    sensor_line& power = line(POWER);
    QCOMPARE(power.items[COL_TYPE]->text(), QString("Power meter"));
    QCOMPARE(power.items[COL_VER]->text(), QString("4"));
    QVERIFY2(power.items[COL_CURRENT_TIME]->text().startsWith("Delta : "),
             qPrintable(power.items[COL_CURRENT_TIME]->text()));
    QVERIFY(power.items[COL_MEM]->text().endsWith(" %"));
    // Battery, RSSI and values are compared as the window formats them for the scenario's power
    // section, for example ch0=constant:2300 shown as 230.0V.
    QCOMPARE(power.items[COL_VBAT]->text(), QString("2.9V"));
    QVERIFY(power.items[COL_RSSI]->text().startsWith("-60dbm\n"));
    QCOMPARE(power.values_label->text(), QString("230.0V; 5.20A; 1100W; "));
    QCOMPARE(power.channels_box->checkedItems(), (QStringList{"Voltage", "Current", "Power"}));
    // The scenario's period=3 is expected as "10 secs", and the climate sensor's period=2 as "5
    // secs".
    QCOMPARE(power.period_box->currentText(), QString("10 secs"));

    sensor_line& climate = line(CLIMATE);
    QCOMPARE(climate.items[COL_TYPE]->text(), QString("Thermo-hygro"));
    QCOMPARE(climate.items[COL_VER]->text(), QString("2"));
    const QString climate_clock = climate.items[COL_CURRENT_TIME]->text();
    // 3 s ahead, give or take the whole seconds of the report's clock and its time on a loaded line.
    const QStringList near_three{"Delta : 1s", "Delta : 2s", "Delta : 3s", "Delta : 4s"};
    QVERIFY2(near_three.contains(climate_clock), qPrintable(climate_clock));
    QCOMPARE(climate.items[COL_VBAT]->text(), QString("3.3V"));
    QCOMPARE(climate.values_label->text(), QString("21.50C; 55.0%RH; "));
    QCOMPARE(climate.period_box->currentText(), QString("5 secs"));

    sensor_line& pulses = line(PULSES);
    QCOMPARE(pulses.items[COL_TYPE]->text(), QString("Pulse counter"));
    QCOMPARE(pulses.items[COL_VER]->text(), QString("1"));
    // Two hours behind: the sensor's date, not a delta.
    const QDateTime shown =
        QDateTime::fromString(pulses.items[COL_CURRENT_TIME]->text(), "dd/MM/yy hh:mm:ss");
    QVERIFY2(shown.isValid(), qPrintable(pulses.items[COL_CURRENT_TIME]->text()));
    // The "yy" format parses to a year in the 1900s, so 100 years are added before comparing with
    // now; the sensor must be within 10 s of 7200 s behind.
    QVERIFY(qAbs(shown.addYears(100).secsTo(QDateTime::currentDateTime()) - 7200) < 10);
    QCOMPARE(pulses.items[COL_VBAT]->text(), QString("1.81V"));
    QVERIFY2(pulses.values_label->text().endsWith("imp; 12.5l/h; "), qPrintable(pulses.values_label->text()));

    // The detection started with a poll and a status request, and ended with a stop but no poll end. The stop
    // reaches the simulator's log a moment after the click.
    QVERIFY(pump_until([this] { return sim->received_payloads().contains(QByteArray::fromHex("b3")); }));
    const QList<QByteArray> received = sim->received_payloads();
    // Per the comment above: b10a is the poll, b0 the status request and b3 the stop; b100 would
    // be the poll end.
    QVERIFY(received.contains(QByteArray::fromHex("b10a")));
    QVERIFY(received.contains(QByteArray::fromHex("b0")));
    QVERIFY(received.contains(QByteArray::fromHex("b3")));
    QVERIFY(!received.contains(QByteArray::fromHex("b100")));
    // Editable again, selectors back on.
    QVERIFY(power.items[COL_SN]->flags() & Qt::ItemIsEditable);
    QVERIFY(power.period_box->isEnabled());
}

void tst_main_window_sim::configuration_action_reaches_every_sensor() {
    MainWindow& w = *window;
    start_and_detect();
    for (uint32_t s : SENSORS) {
        // Changing the period and channel selectors must tick the window's period and channel
        // boxes by itself, as the checks after the loop require; only the time box is ticked by
        // hand.
        line(s).period_box->setCurrentText("5 mins");
        line(s).channels_box->setCheckedItems({line(s).channels_box->itemText(0)});
    }
    QVERIFY(w.change_period_box->isChecked());
    QVERIFY(w.select_channels_box->isChecked());
    w.set_time_box->setChecked(true);
    // The payload count before sending, so that only the records sent by this action are examined.
    const int before = sim->received_payloads().size();
    const QDateTime sent_at = QDateTime::currentDateTime();
    w.send_button->click();
    // The action is over when action_running falls back to false; each line must then say Action
    // Finished.
    QVERIFY(pump_until([&w] { return !w.action_running; }));
    for (uint32_t s : SENSORS)
        QCOMPARE(line(s).line_status_label->text(),
                 QString("<font color= green><b>Action Finished</b></font>"));

    const QList<QByteArray> records = with_code(sim->received_payloads().mid(before), CMD_ACTION, 26);
    // One 26-byte action record per sensor, in list order.
    QCOMPARE(records.size(), 3);
    // Bytes 8 on: the serial in little-endian order (0x0026A001 is 01 a0 26 00), then fields
    // ending in 0b and 0100, which match the period code 11 and the mask 0x0001 the sensors report
    // after the action.
    const QList<QByteArray> expected{
        QByteArray::fromHex("01a02600 52 43 00000000 00 00 00 0b 0100 0000"),
        QByteArray::fromHex("02b01400 52 43 00000000 00 00 00 0b 0100 0000"),
        QByteArray::fromHex("03c04100 52 43 00000000 00 00 00 0b 0100 0000"),
    };
    for (int k = 0; k < 3; ++k) {
        // with_code already matched CMD_ACTION, so this pins that code to 0xB2.
        QCOMPARE(uint8_t(records[k][0]), uint8_t(0xB2));
        // Bytes 1 to 6 hold the PC time the action carries; it must be within 10 s of the click.
        const QDateTime stamp = unpack_datetime(records[k], 1);
        QVERIFY(qAbs(stamp.secsTo(sent_at)) <= 10);
        QCOMPARE(records[k][7], '\0');
        // Compared as spaced hex so that a mismatch prints readably.
        QCOMPARE(records[k].mid(8).toHex(' '), expected[k].toHex(' '));
    }

    // The sensors' models changed: their next reports give the new period and channel, and clocks in step.
    w.refresh_button->click();
    QVERIFY(pump_until([this] {
        for (uint32_t s : SENSORS) {
            const sensor_line& l = line(s);
            if (l.period_code != 11 || l.channel_mask != 0x0001) return false;
            if (!l.items[COL_CURRENT_TIME]->text().startsWith("Delta : ")) return false;
        }
        return true;
    }));
    w.refresh_button->click();
    for (uint32_t s : SENSORS) {
        // The selectors show what the sensors reported, not only what was picked before sending.
        QCOMPARE(line(s).period_box->currentText(), QString("5 mins"));
        QCOMPARE(line(s).channels_box->checkedItems().size(), 1);
    }
}

void tst_main_window_sim::refresh_renews_the_poll_every_four_seconds() {
    MainWindow& w = *window;
    // The number of polls in the whole log so far; the first poll seen after the click is number
    // before.
    auto polls = [this] { return with_code(sim->received_payloads(), CMD_POLL).size(); };
    const int before = polls();
    QElapsedTimer elapsed;
    elapsed.start();
    w.refresh_button->click();
    QList<qint64> seen_at;
    int count = before;
    while (seen_at.size() < 3 && !elapsed.hasExpired(25000)) {
        QTest::qWait(20);
        const int now = polls();
        // Several polls that land within one 20 ms wait each get the same time stamp.
        for (; count < now; ++count)
            seen_at << elapsed.elapsed();
    }
    QCOMPARE(seen_at.size(), 3);
    // Renewals follow the 500 ms tick (every eighth one, exactly counted in tst_action_panel); the bounds
    // here only tell "at once" and "every few seconds" apart, generously for a loaded machine.
    QVERIFY2(seen_at[0] < 2000, qPrintable(QString::number(seen_at[0])));
    for (int k = 1; k < 3; ++k) {
        const qint64 gap = seen_at[k] - seen_at[k - 1];
        QVERIFY2(gap > 3000 && gap < 8000, qPrintable(QString::number(gap)));
    }
    const QList<QByteArray> all = with_code(sim->received_payloads(), CMD_POLL);
    // Every poll sent during the refresh is b10a; stopping must then send the poll end b100.
    for (const QByteArray& p : all.mid(before))
        QCOMPARE(p, QByteArray::fromHex("b10a"));
    w.refresh_button->click();
    QVERIFY(pump_until([this] { return sim->received_payloads().contains(QByteArray::fromHex("b100")); }));
}

QTEST_MAIN(tst_main_window_sim)
#include "tst_main_window_sim.moc"
