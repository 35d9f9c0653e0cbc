// Auto-detection of a full list: the real window against korvana-sim (256 sensors, paced at 250000 baud)
// from the press of Auto-detect until a download sent right after its end gets its first page. The target
// is 5 s for that whole span. Reported in wall seconds, with the dongle's bytes to the PC over the same span
// as line time, so a slow figure tells the line's share from the program's.
#include "app/main_window.h"
#include "link/wireless_system.h"
#include "tests/support/sim_process.h"
#include "tests/support/working_dir.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QSet>
#include <QSettings>
#include <QtTest>
#include <benchmark/benchmark.h>

namespace {
constexpr int SENSORS = 256;
constexpr uint32_t FIRST_SERIAL = 0x00120001;
constexpr double TARGET_S = 5.0;
constexpr double LINE_BYTES_PER_S = 250000.0 / 10.0;

QString run_detection(double& listed_s, double& ready_s, double& line_s, int& reports) {
    temp_working_dir dir;
    if (!dir.isValid()) return "no working directory";
    QFile scenario("scenario.ini");
    if (!scenario.open(QIODevice::WriteOnly)) return "scenario not written";
    scenario.write(QByteArray("[sensors]\ncount=") + QByteArray::number(SENSORS) +
                   "\nserial=00120001\ntype=12\nchannels=0003\npages=1\n");
    scenario.close();
    if (!QFile::copy(KORVANA_SCENARIO_DIR "/sensor.ini", "sensor.ini")) return "no sensor.ini";
    QFile::setPermissions("sensor.ini", QFile::ReadOwner | QFile::WriteOwner);
    sim_process sim({"--scenario", "scenario.ini"});
    if (!sim.start()) return sim.error();
    QSettings("sensor.ini", QSettings::IniFormat).setValue("COM/COM_PORT", sim.link_path());
    MainWindow w;
    if (!w.engine->port->is_open()) return "port not open";

    QElapsedTimer clock;
    clock.start();
    w.detect_button->click();
    if (!QTest::qWaitFor([&w] { return int(w.lines.size()) == SENSORS + 1; }, 60000))
        return QString("%1 of %2 sensors listed").arg(w.lines.size() - 1).arg(SENSORS);
    listed_s = clock.elapsed() / 1000.0;
    w.detect_button->click();

    QSet<uint32_t> serials;
    for (size_t l = 0; l + 1 < w.lines.size(); ++l)
        serials.insert(w.lines[l].serial);
    for (int k = 0; k < SENSORS; ++k)
        if (!serials.contains(FIRST_SERIAL + uint32_t(k))) return "a sensor listed twice or a wrong serial";

    w.download_all_box->setChecked(true);
    w.send_button->click();
    if (!QTest::qWaitFor([&w] { return w.engine->sensors[0].files_open || w.engine->sensors[0].action_done; },
                         60000))
        return "the download never started";
    ready_s = clock.elapsed() / 1000.0;
    if (!w.engine->sensors[0].files_open && !w.engine->sensors[0].dl_error.isEmpty())
        return "the first sensor's download failed: " + w.engine->sensors[0].dl_error;

    qint64 bytes = 0;
    reports = 0;
    for (const QByteArray& frame : sim.sent_frames()) {
        bytes += frame.size();
        if (frame.size() == 75 && uint8_t(frame[3]) == 0xB0) ++reports;
    }
    line_s = bytes / LINE_BYTES_PER_S;
    w.send_button->click();
    return QString();
}
} // namespace

static void detect_full_list(benchmark::State& state) {
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    double listed_s = 0, ready_s = 0, line_s = 0;
    int reports = 0;
    for (auto _ : state) {
        const QString failure = run_detection(listed_s, ready_s, line_s, reports);
        if (!failure.isEmpty()) {
            qInstallMessageHandler(previous);
            state.SkipWithError(qPrintable(failure));
            return;
        }
        state.SetIterationTime(ready_s);
    }
    qInstallMessageHandler(previous);
    state.counters["listed_s"] = listed_s;
    state.counters["ready_s"] = ready_s;
    state.counters["of_target"] = ready_s / TARGET_S;
    state.counters["dongle_line_s"] = line_s;
    state.counters["status_reports"] = reports;
}
BENCHMARK(detect_full_list)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
