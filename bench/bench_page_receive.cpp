// The receiving path of one data page: the frame taken from the byte stream, dispatched, decoded and its
// rows written to the sensor's .tsv file. Reported in pages a second and as a multiple of the line rate.
#include "codec/frame_codec.h"
#include "link/wireless_system.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <string>
#include <vector>

namespace {

// Data-page frames the line carries in a second: 10 bits a byte, 538 payload bytes and 4 of framing.
constexpr double LINE_PAGES_PER_SECOND = LINE_BAUD_RATE / 10.0 / (538 + 4);
constexpr uint32_t SERIAL = 0x0012AB34;
// Pages of one download (pages 0 .. PAGES_PER_DOWNLOAD - 1 of the ring), so that the files stay small.
constexpr int PAGES_PER_DOWNLOAD = 2000;
const QByteArray ACTION_END = QByteArray::fromHex("2634AB1200");

// A full page of the 16-channel layout: `count` records of the channels in `mask`, samples rising; page
// `number` of a download ending at PAGES_PER_DOWNLOAD - 1.
QByteArray full_page(uint16_t mask, int count, uint16_t number) {
    QByteArray p(538, '\xFF'); // the unused end of a page is erased memory
    p.replace(0, 6, QByteArray::fromHex("7434AB120040"));
    p[6] = static_cast<char>(number >> 8);
    p[7] = static_cast<char>(number);
    p[8] = static_cast<char>((PAGES_PER_DOWNLOAD - 1) >> 8);
    p[9] = static_cast<char>(PAGES_PER_DOWNLOAD - 1);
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
    std::vector<QByteArray> frames;
    for (int k = 0; k < PAGES_PER_DOWNLOAD; ++k)
        frames.push_back(make_frame(full_page(mask, count, static_cast<uint16_t>(k))));
    QByteArray rx_buffer;
    bool in_frame = false;
    int pages = 0;
    int64_t rows = 0;
    int64_t bytes = 0;
    QString failure;
    // Ends the download as the sensor does, and checks that every page went into the file whole: only the
    // pages not sent (the benchmark stopped within a download) may be missing.
    const auto end_download = [&](int unsent) {
        engine.handle_frame(ACTION_END);
        if (s.dl_missing_pages != unsent) failure = s.dl_error;
        rows += s.dl_record_count;
        for (const QString& name : QDir(dir.path()).entryList({"*.tsv"}, QDir::Files)) {
            bytes += QFileInfo(dir.filePath(name)).size();
            QFile::remove(dir.filePath(name));
        }
    };
    for (auto _ : state) {
        const int k = pages++ % PAGES_PER_DOWNLOAD;
        if (k == 0 && pages > 1) {
            state.PauseTiming();
            end_download(0);
            state.ResumeTiming();
        }
        rx_buffer.append(frames[k]);
        engine.handle_frame(extract_frame(rx_buffer, in_frame));
    }
    end_download((PAGES_PER_DOWNLOAD - pages % PAGES_PER_DOWNLOAD) % PAGES_PER_DOWNLOAD);
    const int64_t expected_rows = state.iterations() * count;
    if (!failure.isEmpty() || rows != expected_rows || bytes == 0) {
        // Kept for the report, which may read the text after this returns.
        static std::string message;
        message = QStringLiteral("pages not written: %1 rows of %2, %3 bytes %4")
                      .arg(rows)
                      .arg(expected_rows)
                      .arg(bytes)
                      .arg(failure)
                      .toStdString();
        state.SkipWithError(message.c_str());
        return;
    }
    state.SetBytesProcessed(bytes);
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
