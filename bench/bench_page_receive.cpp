// The receiving path of one data page: the frame taken from the byte stream, dispatched, decoded and its
// rows written to the sensor's .tsv file. Reported in pages a second and as a multiple of the line rate.
#include "codec/frame_codec.h"
#include "link/wireless_system.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

// Data-page frames the line carries in a second: 10 bits a byte, 538 payload bytes and 4 of framing.
constexpr double LINE_PAGES_PER_SECOND = LINE_BAUD_RATE / 10.0 / (538 + 4);
constexpr uint32_t SERIAL = 0x0012AB34;
// Pages between two downloads, so that the files stay small.
constexpr int PAGES_PER_DOWNLOAD = 2000;

// A full page of the 16-channel layout: `count` records of the channels in `mask`, samples rising.
QByteArray full_page(uint16_t mask, int count) {
    QByteArray p(538, '\xFF'); // the unused end of a page is erased memory
    p.replace(0, 10, QByteArray::fromHex("7434AB12004000110FFF"));
    p.replace(10, 6, QByteArray::fromHex("240305070809"));
    p[16] = 0; // 1 s
    p[17] = static_cast<char>(mask >> 8);
    p[18] = static_cast<char>(mask);
    p[19] = static_cast<char>(count);
    p.replace(20, 6, QByteArray(6, '\0'));
    const int words = bit_count(mask) * count;
    for (int k = 0; k < words; ++k) {
        const int w = 2000 + 37 * k % 3000 - (k % 5 == 0 ? 4000 : 0);
        p[26 + 2 * k] = static_cast<char>(w);
        p[27 + 2 * k] = static_cast<char>(w >> 8);
    }
    return p;
}

void receive_pages(benchmark::State& state, uint16_t mask, int count) {
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    QDir output_dir(dir.path());
    wireless_system engine(&output_dir);
    engine.add_sensor(SERIAL);
    sensor_record& s = engine.sensors[0];
    // Scaled values with decimals, as most channels are (temperatures, voltages, currents).
    for (int j = 0; j < CHANNEL_COUNT; ++j) {
        s.coeffs[j] = j % 2 ? 0.01f : 0.1f;
        s.formats[j] = j % 2 ? 2 : 1;
    }
    const QByteArray frame = make_frame(full_page(mask, count));
    QByteArray rx_buffer;
    bool in_frame = false;
    int pages = 0;
    for (auto _ : state) {
        if (pages++ % PAGES_PER_DOWNLOAD == 0) {
            state.PauseTiming();
            engine.stop_action();
            for (const QString& name : QDir(dir.path()).entryList({"*.tsv"}, QDir::Files))
                QFile::remove(dir.filePath(name));
            state.ResumeTiming();
        }
        rx_buffer.append(frame);
        engine.handle_frame(extract_frame(rx_buffer, in_frame));
    }
    engine.stop_action();
    state.counters["pages_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["x_line_rate"] = benchmark::Counter(
        static_cast<double>(state.iterations()) / LINE_PAGES_PER_SECOND, benchmark::Counter::kIsRate);
}

// The most rows a page can carry: one channel, 255 records. The 256th word is erased memory, not an end
// marker, as in every page but the last of a recording.
void one_channel_page(benchmark::State& state) {
    receive_pages(state, 0x0001, 255);
}
// Every channel: 16 records of 16 values fill the page.
void sixteen_channel_page(benchmark::State& state) {
    receive_pages(state, 0xFFFF, 16);
}

} // namespace

BENCHMARK(one_channel_page)->Unit(benchmark::kMicrosecond);
BENCHMARK(sixteen_channel_page)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The engine traces every page; the benchmark keeps the formatting and drops the output.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
