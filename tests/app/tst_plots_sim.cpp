// End to end: the real MainWindow against korvana-sim over a pseudo-terminal. The row menu's waveform
// window shows every capture the simulator sends as its ground truth says, pauses, closes and gives the
// table its reports back; the value plot follows the sensors' reports.
#include "app/main_window.h"
#include "codec/frame_codec.h"
#include "plots/plotwindow.h"
#include "plots/plug_waveform.h"
#include "plots/waveform_plot.h"
#include "tests/app/sim_setup.h"
#include "tests/app/window_fixture.h"
#include "tests/support/working_dir.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QtTest>
#include <map>
#include <memory>
#include <qwt_plot_curve.h>
#include <qwt_scale_div.h>
#include <set>

namespace {
// A power meter whose captures walk the current axis up and down, with halves lost, one capture late, and
// its voltage rising through zero well inside the window; and a thermometer for the value plot.
const char* const SCENARIO = "[dongle]\n"
                             "channel=22\n"
                             "[sensor.power]\n"
                             "serial=0026A001\n"
                             "channels=0007\n"
                             "ch1=ramp:500:560:30\n"
                             "waveform=230:5:30\n"
                             "waveform_start_phase=-60\n"
                             "waveform_currents=5,60,400,60,50,8,30,5\n"
                             "waveform_lost=2:first,4:second\n"
                             "waveform_late=5:2500\n"
                             "pages=1\n"
                             "[sensor.climate]\n"
                             "serial=0014B002\n"
                             "channels=0003\n"
                             "ch1=sine:550:100:20\n"
                             "pages=1\n";
// The scenario's two serials, as numbers.
constexpr uint32_t POWER = 0x0026A001;
constexpr uint32_t CLIMATE = 0x0014B002;

// Runs the event loop in 20 ms waits until the condition holds or max_ms have passed; false on
// timeout.
bool pump_until(const std::function<bool()>& condition, int max_ms = 15000) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!condition()) {
        if (elapsed.hasExpired(max_ms)) return false;
        QTest::qWait(20);
    }
    return true;
}

// What the window showed for one capture.
struct shown_capture {
    // The voltage, current, active and apparent labels in that order, compared with truth columns
    // 3 to 6.
    QStringList labels;
    // Compared with truth column 7, and must lie below 140, the number of voltage points.
    int zero_cross = 0;
    bool current_valid = false;
    // Must be within 0.5 % of truth column 8.
    double peak = 0;
    double scale = 0;
    // The right axis's upper bound, which must equal both the display's current scale and truth
    // column 9.
    double axis = 0;
    int voltage_points = 0;
};

} // namespace

class tst_plots_sim : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void waveform_window_against_the_simulator();
    void value_plot_gains_a_point_per_new_time();

  private:
    void start_and_detect();
    int row_of(uint32_t serial) { return window->find_row(serial); }
    // The 26-byte action records whose byte 12 is the waveform action, rebuilt from the
    // simulator's whole log on each call, so the count only grows.
    QList<QByteArray> waveform_requests() const {
        QList<QByteArray> found;
        for (const QByteArray& p : sim->received_payloads())
            if (p.size() == 26 && uint8_t(p[0]) == CMD_ACTION && uint8_t(p[12]) == ACT_WAVEFORM) found << p;
        return found;
    }

    std::unique_ptr<temp_working_dir> dir;
    std::unique_ptr<sim_process> sim;
    std::unique_ptr<MainWindow> window;
};

// Besides the scenario, the simulator is given a catalogue and a truth folder, whose
// truth/0026A001_waveform.tsv is read later.
void tst_plots_sim::init() {
    dir = std::make_unique<temp_working_dir>();
    const QString failure =
        start_sim_for_window(SCENARIO, {"--unpaced", "--catalogue", "sensor.ini", "--truth", "truth"}, sim);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    window = std::make_unique<MainWindow>();
    QVERIFY(window->engine->port->is_open());
}

void tst_plots_sim::cleanup() {
    window.reset();
    sim.reset();
    dir.reset();
}

// Three lines: the two sensors plus the empty new line. After the second click it also waits for
// detecting to clear.
void tst_plots_sim::start_and_detect() {
    MainWindow& w = *window;
    w.detect_button->click();
    QVERIFY(pump_until([&w] {
        if (w.lines.size() != 3) return false;
        for (uint32_t s : {POWER, CLIMATE}) {
            const int l = w.find_line(s);
            if (l < 0 || w.lines[l].items[COL_VER]->text().isEmpty()) return false;
        }
        return true;
    }));
    w.detect_button->click();
    QVERIFY(pump_until([&w] { return !w.detecting; }));
}

void tst_plots_sim::waveform_window_against_the_simulator() {
    MainWindow& w = *window;
    start_and_detect();
    // The engine's index for the power meter, used to pick its captures out of sensor_changed.
    const uint8_t power_index = uint8_t(w.engine->get_index(POWER));

    QCOMPARE(right_click(w, row_of(POWER), "Waveform").last(), QString("Waveform"));
    // A QPointer, so the checks after closing can see the window deleted.
    QPointer<plug_waveform> wave = w.waveform_window;
    QVERIFY(wave);
    QCOMPARE(wave->plot->title().text(), QString("Waveforms Module A001"));

    // Read what each capture showed right after the window decoded it (its connection comes first).
    QList<shown_capture> shown;
    // Connected after the window's own slot, so the display already holds the new capture. The
    // !wave test covers signals arriving after the window has closed.
    connect(w.engine, &wireless_system::sensor_changed, &w, [&](uint8_t index, uint8_t cmd) {
        if (!wave || index != power_index || cmd != RSP_DATA_PAGE) return;
        const waveform_display& d = wave->display;
        shown << shown_capture{{wave->voltage_label->text(), wave->current_label->text(),
                                wave->active_label->text(), wave->apparent_label->text()},
                               d.zero_cross,
                               d.current_valid,
                               d.peak_current,
                               d.current_scale,
                               wave->plot->axisScaleDiv(QwtPlot::yRight).upperBound(),
                               int(wave->plot->voltage_curve->dataSize())};
    });

    // The request as the simulator received it, byte for byte after the PC's time stamp.
    QVERIFY(pump_until([this] { return !waveform_requests().isEmpty(); }, 5000));
    const QByteArray first = waveform_requests().first();
    // toHex(' ') gives three characters per byte, so mid(21) skips the code and the PC time in
    // bytes 0 to 6. The rest is byte 7 at zero, the serial little-endian at 8 to 11, and 56 at
    // byte 12, the waveform action code.
    QCOMPARE(first.toHex(' ').mid(7 * 3),
             QByteArray("00 01 a0 26 00 56 00 00 00 00 00 00 00 00 00 00 00 00 00"));
    QVERIFY(qAbs(unpack_datetime(first, 1).secsTo(QDateTime::currentDateTime())) <= 10);

    // Captures 0, 1, 3, 5, 6 and 7 reach the window whole; 2 and 4 lose a half, 5 comes after a repeated
    // request.
    QVERIFY2(pump_until([&] { return shown.size() >= 6; }, 30000), qPrintable(QString::number(shown.size())));
    QFile truth_file("truth/0026A001_waveform.tsv");
    QVERIFY(truth_file.open(QIODevice::ReadOnly));
    QList<QStringList> truth;
    // The header line is skipped; each row is split on tabs, and blank lines are ignored.
    for (const QByteArray& line : truth_file.readAll().split('\n').mid(1))
        if (!line.isEmpty()) truth << QString::fromUtf8(line).split('\t');
    QList<QStringList> whole;
    // Only the captures that arrived whole, marked "both" in column 1, are expected to be shown.
    for (const QStringList& row : truth)
        if (row[1] == "both") whole << row;
    // Capture 2 lost a half, so the third whole capture is capture 3; truth row 5 records the 2500
    // delay set for capture 5.
    QCOMPARE(whole[2][0], QString("3"));
    QCOMPARE(truth[5][2], QString("2500"));
    // The first six whole captures are matched in order with the first six shown.
    for (int k = 0; k < 6; ++k) {
        const QStringList& expected = whole[k];
        const shown_capture& got = shown[k];
        const QString where = QString("capture %1").arg(expected[0]);
        QCOMPARE(got.labels, expected.mid(3, 4));
        QCOMPARE(got.zero_cross, expected[7].toInt());
        QVERIFY(got.zero_cross < 140); // the rotation is exercised
        QVERIFY(got.current_valid);
        QVERIFY2(qAbs(got.peak - expected[8].toDouble()) <= expected[8].toDouble() * 0.005,
                 qPrintable(where + QString(": peak %1").arg(got.peak)));
        QCOMPARE(got.scale, expected[9].toDouble());
        QCOMPARE(got.axis, expected[9].toDouble());
        QCOMPARE(got.voltage_points, 140);
    }
    // Requests keep going while captures arrive; at least eight must have been sent by now.
    QVERIFY(waveform_requests().size() >= 8);

    // Paused: no more requests, whatever arrives.
    QTest::mouseClick(wave->pause_button, Qt::LeftButton);
    QCOMPARE(wave->pause_button->text(), QString("&Refresh Again"));
    // The first 300 ms let a request already on its way reach the log before the count is taken.
    QTest::qWait(300);
    const int while_paused = waveform_requests().size();
    QTest::qWait(2500);
    QCOMPARE(waveform_requests().size(), while_paused);
    // Resuming must send a new request within 5 s.
    QTest::mouseClick(wave->pause_button, Qt::LeftButton);
    QVERIFY(pump_until([&] { return waveform_requests().size() > while_paused; }, 5000));

    // Closed: gone for good, nothing more asked, and the table has the sensor reports again.
    wave->close();
    // Closing deletes the window and clears the main window's pointer to it; no request may
    // follow, and its position is saved to config.ini.
    QVERIFY(pump_until([&] { return !wave; }, 5000));
    QVERIFY(!w.waveform_window);
    QTest::qWait(300);
    const int after_close = waveform_requests().size();
    QTest::qWait(2500);
    QCOMPARE(waveform_requests().size(), after_close);
    QVERIFY(QSettings("config.ini", QSettings::IniFormat).contains("WINDOW_POS/WAVEFORM_WIN_X"));

    sensor_line& line = w.lines[w.find_line(CLIMATE)];
    // The climate version is emptied so that its refill proves reports reach the table again once
    // the waveform window is gone.
    line.items[COL_VER]->setText(QString());
    w.refresh_button->click();
    QVERIFY(pump_until([&line] { return !line.items[COL_VER]->text().isEmpty(); }, 10000));
    w.refresh_button->click();
}

void tst_plots_sim::value_plot_gains_a_point_per_new_time() {
    MainWindow& w = *window;
    start_and_detect();
    w.openplot();
    QPointer<plotwindow> plot = w.plot_window;
    QVERIFY(plot && plot->isVisible());
    // The times each sensor reported, as the plot saw them (its connection comes first).
    std::map<uint32_t, std::set<qint64>> times;
    for (int k = 0; k < w.engine->sensor_count; ++k)
        if (w.engine->sensors[k].values_time.isValid())
            times[w.engine->sensors[k].serial].insert(w.engine->sensors[k].values_time.toMSecsSinceEpoch());
    // Connected after the plot's own slot, as the comment above says, so both see the same
    // reports.
    connect(w.engine, &wireless_system::sensor_changed, &w, [&](uint8_t index, uint8_t) {
        const sensor_record& s = w.engine->sensors[index];
        if (s.values_time.isValid()) times[s.serial].insert(s.values_time.toMSecsSinceEpoch());
    });
    w.refresh_button->click();
    // Four distinct times per sensor, then the refresh is stopped and 300 ms given for the last
    // reports to be drawn.
    QVERIFY(pump_until([&] { return times[POWER].size() >= 4 && times[CLIMATE].size() >= 4; }, 20000));
    w.refresh_button->click();
    QTest::qWait(300);
    QCOMPARE(int(plot->plot->curves.size()), 2);
    // Each curve's last point is its sensor's last report: its time in milliseconds since the
    // epoch, and values[1].
    for (const Plotw::sensor_curve& c : plot->plot->curves) {
        QCOMPARE(int(c.curve->dataSize()), int(times[c.serial].size()));
        const sensor_record& s = w.engine->sensors[w.engine->get_index(c.serial)];
        const QPointF last = c.curve->sample(c.curve->dataSize() - 1);
        QCOMPARE(last.x(), double(s.values_time.toMSecsSinceEpoch()));
        QCOMPARE(last.y(), double(s.values[1]));
    }
    plot->close();
    // Closing deletes the plot window and clears the main window's pointer.
    QVERIFY(pump_until([&] { return !plot; }, 5000));
    QVERIFY(!w.plot_window);
}

QTEST_MAIN(tst_plots_sim)
#include "tst_plots_sim.moc"
