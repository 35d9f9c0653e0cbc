// The GUI thread's cost of one status report with a full list of 256 lines: the engine decodes the B0 frame
// and the window updates the sensor's row, once every line has had its first report.
#include "app/sensor_texts.h"
#include "tests/app/window_fixture.h"

#include <QLabel>
#include <QTableWidget>
#include <benchmark/benchmark.h>

namespace {
constexpr int LINES = 256;

// Serials of the test catalogue's types 12 and 15, alternating.
uint32_t listed_serial(int k) {
    return (k % 2 ? THERMO_A : POWER_A) + uint32_t(k) * 0x100;
}
} // namespace

static void status_report_to_table(benchmark::State& state) {
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    window_fixture f;
    std::vector<QByteArray> reports;
    for (int k = 0; k < LINES; ++k) {
        const uint32_t serial = listed_serial(k);
        f.list(serial);
        report_fields fields = fields_for(serial);
        // A first report, unmeasured: a line's first report also sets up its selectors, once.
        f.report(fields);
        // Each line gets its own memory fill and values, so a report applied to the wrong row shows.
        fields.memory = uint8_t(k % 100);
        fields.values = {{int16_t(k), int16_t(2 * k), 0, 0, 0, 0, 0, 0}};
        reports.push_back(status_report(fields));
    }
    f.clear_sent();
    const bool listed = f.window->lines.size() == LINES + 1;

    size_t next = 0;
    for (auto _ : state) {
        f.window->engine->handle_frame(reports[next]);
        next = (next + 1) % reports.size();
    }
    qInstallMessageHandler(previous);

    // Every line reported to must show its own memory fill and values in its own row.
    const size_t reported = std::min<size_t>(size_t(state.iterations()), reports.size());
    bool shown = listed && reported > 0;
    for (size_t k = 0; shown && k < reported; ++k) {
        const uint32_t serial = listed_serial(int(k));
        const int row = f.window->find_row(serial);
        const sensor_line& line = f.line(serial);
        shown = row >= 0 && f.window->table->item(row, COL_MEM)->text() == QString::number(k % 100) + " %" &&
                line.items[COL_MEM] == f.window->table->item(row, COL_MEM) &&
                line.values_label->text() == values_text(f.sensor(serial)) &&
                !line.values_label->text().isEmpty();
    }
    if (!shown) {
        state.SkipWithError("status reports not shown in their rows");
        return;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(status_report_to_table)->Unit(benchmark::kMicrosecond);
