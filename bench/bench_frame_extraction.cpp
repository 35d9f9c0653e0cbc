// Frame extraction from a stream of data-page frames (538-byte payloads, 542-byte frames) arriving in reads
// of 64 bytes, as a serial driver hands them over. The line carries 25,000 bytes a second at 250000 baud.
#include "codec/frame_codec.h"

#include <benchmark/benchmark.h>
#include <random>

static constexpr double LINE_BYTES_PER_SECOND = 25000.0;

static void frame_extraction(benchmark::State& state) {
    std::mt19937 random(42);
    QByteArray stream;
    const int frames = 64;
    for (int f = 0; f < frames; ++f) {
        QByteArray payload(538, '\0');
        for (char& c : payload)
            c = static_cast<char>(random());
        payload[0] = 0x74;
        stream.append(make_frame(payload));
    }
    const int read_size = 64;
    for (auto _ : state) {
        QByteArray rx_buffer;
        bool in_frame = false;
        int received = 0;
        for (int at = 0; at < stream.size(); at += read_size) {
            rx_buffer.append(stream.constData() + at, std::min(read_size, int(stream.size()) - at));
            for (QByteArray p = extract_frame(rx_buffer, in_frame); !p.isEmpty();
                 p = extract_frame(rx_buffer, in_frame))
                received += p.size() == 538 && p.at(0) == char(0x74);
        }
        if (received != frames) {
            state.SkipWithError("frames lost or damaged");
            break;
        }
        benchmark::DoNotOptimize(rx_buffer);
    }
    const double bytes = double(state.iterations()) * stream.size();
    state.SetBytesProcessed(int64_t(bytes));
    state.counters["x_line_rate"] =
        benchmark::Counter(bytes / LINE_BYTES_PER_SECOND, benchmark::Counter::kIsRate);
}
BENCHMARK(frame_extraction)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
