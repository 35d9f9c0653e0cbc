// Firmware uploads against korvana-sim over a pseudo-terminal, one run each (they take seconds):
// - a 64 KB dongle image, against the time its converted lines and their acknowledgements take on the
//   38400-baud line (x_line_time: 1.0 is the line's own limit);
// - a 16 KB sensor image, in milliseconds a data frame, against the pace the upload sets: a 30 ms pause,
//   the frame on the 250000-baud line and the simulated sensor's 20 ms acknowledgement (x_pace).
#include "firmware/sensor_update.h"
#include "firmware/srec.h"
#include "link/wireless_system.h"
#include "tests/support/sim_process.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

// The simulator's sensor catalogue, under the KORVANA_SCENARIOS directory.
const QString CATALOGUE = QStringLiteral(KORVANA_SCENARIOS "/sensor.ini");
// Ten minutes, the most pump_until waits for an upload to end.
constexpr int UPLOAD_TIMEOUT_MS = 600000;
constexpr double SENSOR_ACK_MS = 20;  // the simulator's default acknowledgement delay
constexpr double FRAME_PAUSE_MS = 30; // sensor_update::FRAME_PAUSE_MS
constexpr int FRAME_BYTES = 112 + 4;  // a data frame on the line

// Fixed-seed xorshift bytes: every run uploads the same image, so the simulator's stored copy can
// be compared with it byte for byte.
QByteArray sample_data(int size) {
    QByteArray data(size, '\0');
    uint32_t x = 0x9E3779B9;
    for (int k = 0; k < size; ++k) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Only the low byte of each state is kept.
        data[k] = static_cast<char>(x);
    }
    return data;
}

// One S-record line: a count byte, the four address bytes big-endian, the data, then the one's
// complement of the byte sum, in upper-case hex.
QByteArray record(char type, uint32_t address, const QByteArray& data) {
    QByteArray bytes;
    // The count covers address, data and checksum: 32 data bytes give 4 + 32 + 1 = 37.
    bytes.append(static_cast<char>(4 + data.size() + 1));
    for (int k = 3; k >= 0; --k)
        bytes.append(static_cast<char>(address >> (8 * k)));
    bytes.append(data);
    uint8_t sum = 0;
    for (char c : bytes)
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    bytes.append(static_cast<char>(~sum));
    return QByteArray("S") + type + bytes.toHex().toUpper() + "\n";
}

// 32-byte S3 records from address 0x08000000, 2048 of them for 64 KB, closed by an S7 record and
// read back through check_srec_text.
firmware_file image_of(const QByteArray& data) {
    QByteArray text;
    for (int k = 0; k < data.size(); k += 32)
        text += record('3', 0x08000000u + static_cast<uint32_t>(k), data.mid(k, 32));
    return check_srec_text(text + record('7', 0x08000000u, {}));
}

QByteArray read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Pumps events until done() or the timeout.
template <typename Condition> bool pump_until(Condition done) {
    QDeadlineTimer deadline(UPLOAD_TIMEOUT_MS);
    // Waiting for more events between checks lets the loop sleep instead of spin; the result says
    // whether the condition finally held.
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); // the upload's timer always runs
    return done();
}

// Members are destroyed in reverse order, so the engine and the simulator go before the temporary
// directory is removed.
struct installation {
    QTemporaryDir dir;
    QDir output;
    std::unique_ptr<sim_process> sim;
    std::unique_ptr<wireless_system> engine;

    bool start(benchmark::State& state, const QByteArray& scenario) {
        // Relative paths of this process now resolve inside the temporary directory.
        QDir::setCurrent(dir.path());
        QFile file(dir.filePath("scenario.ini"));
        // A file written short fails the start.
        if (!file.open(QIODevice::WriteOnly) || file.write(scenario) != scenario.size()) return false;
        file.close();
        sim = std::make_unique<sim_process>(QStringList{"--scenario", file.fileName(), "--catalogue",
                                                        CATALOGUE, "--truth", dir.filePath("truth")},
                                            dir.path());
        if (!sim->start()) {
            state.SkipWithError(qPrintable(sim->error()));
            return false;
        }
        output.setPath(dir.path());
        engine = std::make_unique<wireless_system>(&output);
        return engine->open_port(sim->link_path());
    }
};

void BM_dongle_upload_64k(benchmark::State& state) {
    const QByteArray data = sample_data(65536);
    const firmware_file file = image_of(data);
    double line_bytes = 8; // the handshake request and reply
    // Each line adds its length plus 4 bytes.
    for (const QByteArray& line : file.lines)
        line_bytes += line.size() + 4;
    // Ten bit times per byte, so line_seconds is the least time the line itself allows.
    const double line_seconds = line_bytes * 10 / DONGLE_UPDATE_BAUD;
    for (auto _ : state) {
        installation site;
        if (!site.start(state, "[dongle]\nchannel=15\n")) return;
        int result = -1;
        // result stays -1 until the finished signal brings the outcome.
        QObject::connect(site.engine.get(), &wireless_system::dongle_upload_finished,
                         [&result](int r) { result = r; });
        QElapsedTimer clock;
        clock.start();
        site.engine->upload_dongle_firmware(file.lines);
        pump_until([&] { return result >= 0; });
        const double seconds = clock.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        // The run counts only if the upload reports success and the simulator's stored image
        // equals the sample bytes.
        if (result != DONGLE_UPDATE_OK || read_file(site.dir.filePath("truth/dongle_firmware.bin")) != data) {
            state.SkipWithError("the upload did not complete with the file's image");
            return;
        }
        state.counters["lines"] = file.lines.size();
        state.counters["line_seconds"] = line_seconds;
        state.counters["seconds"] = seconds;
        // The settling pause after the rate change is part of the upload, not of the line.
        state.counters["x_line_time"] = seconds / line_seconds;
    }
}

void BM_sensor_upload_16k(benchmark::State& state) {
    const QByteArray data = sample_data(16384);
    const firmware_file file = image_of(data);
    const int frames = sensor_firmware_data_frames(0x0026A1B2, file.image).size();
    // Example: if LINE_BAUD_RATE is 250000, a 116-byte frame takes 4.64 ms, so each frame is paced
    // at 30 + 4.64 + 20 = 54.64 ms.
    const double pace_ms = FRAME_PAUSE_MS + FRAME_BYTES * 10.0 * 1000 / LINE_BAUD_RATE + SENSOR_ACK_MS;
    for (auto _ : state) {
        installation site;
        if (!site.start(state, "[dongle]\nchannel=15\n[sensor.s]\nserial=0026A1B2\n")) return;
        // Registered with the engine under the serial the scenario gives the simulated sensor.
        site.engine->add_sensor(0x0026A1B2);
        sensor_update update(site.engine.get(), 0x0026A1B2);
        // The update follows the sensor through the engine's change signal.
        QObject::connect(site.engine.get(), &wireless_system::sensor_changed, &update,
                         &sensor_update::sensor_changed);
        QElapsedTimer clock;
        qint64 first_frame_ns = -1;
        // The first 0 % status marks the first data frame and starts the per-frame measure.
        QObject::connect(&update, &sensor_update::status, [&](const QString& text) {
            if (first_frame_ns < 0 && text == QLatin1String("Uploading new firmware : 0 %"))
                first_frame_ns = clock.nsecsElapsed();
        });
        bool done = false;
        bool completed = false;
        QObject::connect(&update, &sensor_update::finished, [&](bool ok, bool) {
            done = true;
            completed = ok;
        });
        clock.start();
        update.start(file.image);
        pump_until([&] { return done; });
        const double seconds = clock.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        if (!completed || first_frame_ns < 0 ||
            read_file(site.dir.filePath("truth/0026A1B2_firmware.bin")) != data) {
            state.SkipWithError("the upload did not complete with the file's image");
            return;
        }
        // From the first data frame to the end frame's acknowledgement, less the settling pause.
        const double upload_ms = (clock.nsecsElapsed() - first_frame_ns) / 1e6 - sensor_update::SETTLE_MS;
        state.counters["frames"] = frames;
        // frames + 1 counts the end frame with the data frames.
        state.counters["ms_per_frame"] = upload_ms / (frames + 1);
        state.counters["pace_ms"] = pace_ms;
        // 1.0 means the frames kept the computed pace exactly; more is time spent beyond pause,
        // line and acknowledgement.
        state.counters["x_pace"] = upload_ms / (frames + 1) / pace_ms;
        state.counters["seconds"] = seconds;
    }
}

// One iteration each, timed by SetIterationTime and reported in seconds.
BENCHMARK(BM_dongle_upload_64k)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_sensor_upload_16k)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    // Created before the runs so that the engine's signals and timers have events for pump_until
    // to process.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
