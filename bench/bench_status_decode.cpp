// Status reports of a full registry (256 sensors) decoded into their records, catalogue lookup included, as
// the dispatcher does for each 71-byte B0 frame.
#include "link/wireless_system.h"
#include "tests/link/status_report.h"
#include "tests/support/memory_port.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

// The catalogue is written into the temporary working directory before the engine exists, with a
// section for each of the three types the reports use, so every decode includes a catalogue lookup
// that finds its type.
static void status_decode(benchmark::State& state) {
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    QFile catalogue(QStringLiteral("sensor.ini"));
    catalogue.open(QIODevice::WriteOnly);
    catalogue.write(
        "[COM]\nCOM_PORT=/dev/ttyUSB0\n"
        "[12]\nTITLE=Temperature/humidity\nTITLE_DATA=T;RH\nCOEFF=0.01;0.1\nFORMAT=2;1\nUNIT=C;%\n"
        "[25]\nTITLE=Meter\nTITLE_DATA=P;E;Q;F\nCOEFF=1;0.001;1;1\nSIZE=0;1;0;1\nNB_DATA=4\n"
        "[26]\nTITLE=Power\nTITLE_DATA=U;I;P\nCOEFF=0.1;0.01;1\nFORMAT=1;2;0\nUNIT=V;A;W\nNB_DATA=3\n");
    catalogue.close();

    QDir out(dir.path());
    wireless_system engine(&out, nullptr, new memory_port);
    const uint8_t types[3] = {0x12, 0x25, 0x26};
    std::vector<QByteArray> reports;
    // Types cycle 12, 25, 26 over k, and the serial puts the type above the index: k = 5 gives
    // type 0x26 and serial 0x260005, so all 256 serials differ.
    for (uint32_t k = 0; k < 256; ++k) {
        report_fields f;
        f.type_bcd = types[k % 3];
        f.serial = uint32_t(f.type_bcd) << 16 | k;
        // The second value is 2k, so the last record (k = 255) must end up holding 510, which the
        // check after the loop relies on.
        f.values = {{int16_t(k), int16_t(2 * k), 3, 4, 5, 6, 7, 8}};
        engine.add_sensor(f.serial);
        reports.push_back(status_report(f));
    }
    // The decode traces each report; the formatting is measured, the printing is not.
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    int64_t applied = 0;
    // Only signals for command 0xB0 are counted, so the count measures status reports that reached
    // their record.
    QObject::connect(&engine, &wireless_system::sensor_changed, [&applied](uint8_t, uint8_t cmd) {
        if (cmd == 0xB0) ++applied;
    });
    for (auto _ : state)
        for (const QByteArray& report : reports)
            engine.handle_frame(report);
    // The handler is restored and the working directory moved out of the temporary one before that
    // directory is removed at return.
    qInstallMessageHandler(previous);
    QDir::setCurrent(QDir::tempPath());
    // Every report must have reached its record, with its type's parameters.
    const sensor_record& last = engine.sensors[255];
    // Each iteration sends all 256 reports, so applied must equal iterations times 256; a
    // non-empty title shows the catalogue parameters were applied.
    if (applied != state.iterations() * int64_t(reports.size()) || last.values[1] != 2 * 255 ||
        last.title.isEmpty()) {
        state.SkipWithError("status reports not applied");
        return;
    }

    state.SetItemsProcessed(state.iterations() * int64_t(reports.size()));
    // One iteration is one full registry of 256 reports, so the iteration rate is registries a
    // second.
    state.counters["registries_per_s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(status_decode)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
