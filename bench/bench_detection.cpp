// Auto-detection of a full list: the real window against korvana-sim (256 sensors, paced at 250000 baud)
// from the press of Auto-detect until a download sent right after its end gets its first page. The target
// is 5 s for that whole span. Reported in wall seconds, with the dongle's bytes to the PC over the same span
// as line time, so that a slow figure tells the line's share from the program's.
#include "tests/app/full_list_detection.h"

#include <QtGlobal>
#include <benchmark/benchmark.h>

namespace {
constexpr int SENSORS = 256;
constexpr double TARGET_S = 5.0;
constexpr double LINE_BYTES_PER_S = 250000.0 / 10.0;
} // namespace

static void detect_full_list(benchmark::State& state) {
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    detection_run run;
    for (auto _ : state) {
        run = detect_full_list(SENSORS);
        if (!run.failure.isEmpty()) break;
        state.SetIterationTime(run.ready_s);
    }
    qInstallMessageHandler(previous);
    if (!run.failure.isEmpty()) {
        state.SkipWithError(qPrintable(run.failure));
        return;
    }
    state.counters["listed_s"] = run.listed_s;
    state.counters["ready_s"] = run.ready_s;
    state.counters["of_target"] = run.ready_s / TARGET_S;
    state.counters["dongle_line_s"] = run.dongle_bytes / LINE_BYTES_PER_S;
    state.counters["status_reports"] = run.status_reports;
}
BENCHMARK(detect_full_list)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
