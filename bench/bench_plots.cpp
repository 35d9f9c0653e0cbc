// The plots' cost on the GUI thread: one waveform capture from its two pages to the drawn window, and one
// status report added to a value plot of 16 long curves (the append alone, then with the redraw).
#include "link/wireless_system.h"
#include "plots/plotwindow.h"
#include "plots/plug_waveform.h"
#include "plots/waveform_plot.h"
#include "tests/support/memory_port.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QWindow>
#include <benchmark/benchmark.h>
#include <cmath>
#include <qwt_plot_canvas.h>
#include <qwt_plot_curve.h>

namespace {

constexpr uint32_t POWER = 0x0026A001;
constexpr int CURVES = 16;

// Traces are formatted as in the program; printing them is not what is measured.
struct quiet_traces {
    quiet_traces()
        : previous(qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {})) {}
    ~quiet_traces() { qInstallMessageHandler(previous); }
    QtMessageHandler previous;
};

// Redraws happen at once rather than at the next paint event, so they are inside the measured time.
void paint_at_once(QwtPlot* plot) {
    QWidget* window = plot->window();
    for (int k = 0; k < 100 && !(window->windowHandle() && window->windowHandle()->isExposed()); ++k)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    QApplication::processEvents();
    if (auto* canvas = qobject_cast<QwtPlotCanvas*>(plot->canvas()))
        canvas->setPaintAttribute(QwtPlotCanvas::ImmediatePaint, true);
}

// Counts the paint events of a plot's canvas: a redraw that did not paint measured nothing.
struct paint_counter : QObject {
    explicit paint_counter(QwtPlot* plot) { plot->canvas()->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
    int64_t paints = 0;
};

// A 230 V, 10 A capture as the sensor sends it, in its two data pages.
std::array<QByteArray, 2> capture_pages() {
    std::array<uint8_t, 528> low{};
    std::array<uint8_t, 528> high{};
    const auto put = [](std::array<uint8_t, 528>& b, int at, int64_t v, int bytes) {
        for (int k = 0; k < bytes; ++k)
            b[at + k] = uint8_t(v >> (8 * k));
    };
    put(low, 0, 5888, 2);
    put(low, 2, 5888, 2);
    for (int j = 0; j < 143; ++j)
        put(low, 4 + 2 * j, std::lround(3360 * std::sin(2 * M_PI * (j - 30) / 140)), 2);
    put(high, 0, 10000, 2);
    put(high, 2, 23000, 2);
    put(high, 4, 19900, 2);
    put(high, 6, 23000, 2);
    for (int m = 0; m < 142; ++m)
        put(high, 8 + 3 * m, std::lround(14.14 * 36800 * std::sin(2 * M_PI * (m - 12) / 140)), 3);
    std::array<QByteArray, 2> pages;
    for (int half = 0; half < 2; ++half) {
        QByteArray p(538, '\0');
        p[0] = 0x74;
        for (int k = 0; k < 4; ++k)
            p[1 + k] = char(POWER >> (8 * k));
        p[6] = char(0xFF);
        p[7] = char(half);
        for (int k = 0; k < 528; ++k)
            p[10 + k] = char(half ? high[k] : low[k]);
        pages[half] = p;
    }
    return pages;
}

void waveform_capture(benchmark::State& state) {
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    QDir out(dir.path());
    auto* port = new memory_port;
    wireless_system engine(&out, nullptr, port);
    engine.open_port(QStringLiteral("memory"));
    engine.add_sensor(POWER);
    engine.sensors[0].coeffs.fill(1.0f);
    auto* window = new plug_waveform(&engine, 0);
    paint_at_once(window->plot);
    paint_counter painted(window->plot);
    int captures = 0;
    QObject::connect(&engine, &wireless_system::sensor_changed,
                     [&captures](uint8_t, uint8_t) { ++captures; });
    const std::array<QByteArray, 2> pages = capture_pages();
    {
        quiet_traces quiet;
        for (auto _ : state) {
            engine.handle_frame(pages[0]);
            engine.handle_frame(pages[1]);
            port->clear_written(); // the next request, written each time
        }
    }
    const bool drawn = window->plot->voltage_curve->dataSize() == 140 &&
                       window->plot->current_curve->dataSize() == 140 && window->display.zero_cross == 31 &&
                       window->display.current_scale == 25.0f;
    if (captures != int(state.iterations()) || !drawn || painted.paints < int64_t(state.iterations()))
        state.SkipWithError("the captures were not all decoded and drawn");
    state.SetItemsProcessed(state.iterations());
    delete window;
    QDir::setCurrent(QDir::tempPath());
}
BENCHMARK(waveform_capture)->Unit(benchmark::kMicrosecond);

// A value plot of 16 sensors whose curves already hold `length` points each.
struct long_plot {
    explicit long_plot(int length) : engine(&out, nullptr, new memory_port) {
        for (uint32_t k = 0; k < CURVES; ++k) {
            engine.add_sensor(0x00120000 + k);
            engine.sensors[k].values_time = start;
        }
        window = new plotwindow(&engine);
        for (Plotw::sensor_curve& c : window->plot->curves) {
            c.series->reserve(length + 1000000);
            for (int i = 1; i < length; ++i)
                c.series->append(start.toMSecsSinceEpoch() + i * 1000LL, 500 + 100 * std::sin(i / 50.0));
        }
        // One more report each: the curves are as the program leaves them once long.
        for (uint32_t k = 0; k < CURVES; ++k) {
            engine.sensors[k].values_time = start.addSecs(length);
            window->plot->add_point(engine.sensors[k]);
        }
        window->show();
        paint_at_once(window->plot);
        window->plot->replot();
        next_time = start.addSecs(length + 1);
    }
    ~long_plot() { delete window; }
    // The next report: sensor k has values at a new time.
    uint8_t report(int64_t i) {
        const uint8_t k = uint8_t(i % CURVES);
        engine.sensors[k].values_time = next_time.addSecs(i / CURVES);
        engine.sensors[k].values[1] = int16_t(i % 1000);
        return k;
    }
    size_t points() const {
        size_t n = 0;
        for (const Plotw::sensor_curve& c : window->plot->curves)
            n += c.series->size();
        return n;
    }

    QDir out{QDir::tempPath()};
    wireless_system engine;
    plotwindow* window = nullptr;
    QDateTime start =
        QDateTime::fromString(QStringLiteral("2024-03-05 07:00:00"), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    QDateTime next_time;
};

void value_plot_append(benchmark::State& state) {
    long_plot plot(int(state.range(0)));
    const size_t before = plot.points();
    int64_t i = 0;
    for (auto _ : state) {
        const uint8_t k = plot.report(i++);
        benchmark::DoNotOptimize(plot.window->plot->add_point(plot.engine.sensors[k]));
    }
    if (plot.points() != before + size_t(state.iterations()))
        state.SkipWithError("points were not all added");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(value_plot_append)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// A report as the program handles it: the point, and a redraw at most every half second.
void value_plot_report(benchmark::State& state) {
    long_plot plot(int(state.range(0)));
    const size_t before = plot.points();
    int64_t i = 0;
    for (auto _ : state) {
        plot.window->refresh_values(plot.report(i++), 0xB0);
        QCoreApplication::processEvents();
    }
    if (plot.points() != before + size_t(state.iterations()))
        state.SkipWithError("points were not all added");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(value_plot_report)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// One redraw of the 16 curves.
void value_plot_replot(benchmark::State& state) {
    long_plot plot(int(state.range(0)));
    paint_counter painted(plot.window->plot);
    for (auto _ : state)
        plot.window->plot->replot();
    if (painted.paints < int64_t(state.iterations())) state.SkipWithError("the plot was not redrawn");
    state.counters["points"] = double(plot.points());
}
BENCHMARK(value_plot_replot)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace
