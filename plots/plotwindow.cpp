#include "plots/plotwindow.h"

#include "codec/frame_codec.h"
#include "link/wireless_system.h"

#include <QPen>
#include <QVBoxLayout>
#include <qwt_date.h>
#include <qwt_date_scale_draw.h>
#include <qwt_date_scale_engine.h>
#include <qwt_legend.h>
#include <qwt_plot_curve.h>
#include <qwt_symbol.h>

namespace {
// Colours told apart at a glance, taken in turn by the curves.
const QColor CURVE_COLOURS[] = {QColor(31, 119, 180),  QColor(214, 39, 40),   QColor(44, 160, 44),
                                QColor(255, 127, 14),  QColor(148, 103, 189), QColor(140, 86, 75),
                                QColor(227, 119, 194), QColor(127, 127, 127), QColor(188, 189, 34),
                                QColor(23, 190, 207)};
constexpr int SYMBOL_SIZE = 5;
// The channel plotted: the second one, as the sensor reports it, without coefficient.
constexpr int PLOTTED_CHANNEL = 1;
} // namespace

bool value_series::append(qint64 time_ms, double value) {
    if (times.contains(time_ms)) return false;
    times.insert(time_ms);
    const QPointF p(static_cast<double>(time_ms), value);
    points.append(p);
    if (bounds.width() < 0) {
        bounds = QRectF(p, QSizeF(0, 0));
    } else {
        bounds.setLeft(std::min(bounds.left(), p.x()));
        bounds.setRight(std::max(bounds.right(), p.x()));
        bounds.setTop(std::min(bounds.top(), p.y()));
        bounds.setBottom(std::max(bounds.bottom(), p.y()));
    }
    return true;
}

Plotw::Plotw(QWidget* parent) : QwtPlot(parent) {
    setAxisScaleDraw(xBottom, new QwtDateScaleDraw(Qt::LocalTime));
    setAxisScaleEngine(xBottom, new QwtDateScaleEngine(Qt::LocalTime));
    setAxisTitle(xBottom, tr("Time of the values"));
    setAxisTitle(yLeft, tr("Second channel (raw value)"));
    insertLegend(new QwtLegend, QwtPlot::RightLegend);
    setCanvasBackground(Qt::white);
}

Plotw::sensor_curve& Plotw::curve_of(uint32_t serial) {
    for (sensor_curve& c : curves)
        if (c.serial == serial) return c;
    const QColor colour = CURVE_COLOURS[curves.size() % std::size(CURVE_COLOURS)];
    auto* curve = new QwtPlotCurve(serial_text(serial));
    curve->setPen(QPen(colour, 1.5));
    // A fresh curve has a single point: without a symbol it would not show at all.
    curve->setSymbol(
        new QwtSymbol(QwtSymbol::Ellipse, QBrush(colour), QPen(colour), QSize(SYMBOL_SIZE, SYMBOL_SIZE)));
    curve->setRenderHint(QwtPlotItem::RenderAntialiased);
    auto* series = new value_series;
    curve->setData(series);
    curve->attach(this);
    curves.push_back({serial, curve, series});
    return curves.back();
}

bool Plotw::add_point(const sensor_record& sensor) {
    sensor_curve& c = curve_of(sensor.serial);
    // A sensor that has not reported yet has no time: such a point would sit in 1970.
    if (!sensor.values_time.isValid()) return false;
    if (!c.series->append(sensor.values_time.toMSecsSinceEpoch(), sensor.values[PLOTTED_CHANNEL]))
        return false;
    // The series changed behind the curve's back.
    c.curve->itemChanged();
    return true;
}

plotwindow::plotwindow(wireless_system* engine, QWidget* parent)
    : QWidget(parent), engine(engine), plot(new Plotw) {
    plot->setTitle(QStringLiteral("graphs"));
    for (int k = 0; k < engine->sensor_count; ++k)
        plot->add_point(engine->sensors[k]);
    auto* layout = new QVBoxLayout;
    layout->addWidget(plot);
    setLayout(layout);
    setWindowTitle(tr("Plot values"));
    resize(900, 500);
    // Closed means gone: a hidden plot would go on collecting points for nobody.
    setAttribute(Qt::WA_DeleteOnClose);
    connect(engine, &QObject::destroyed, this, [this] { delete this; });
}

void plotwindow::refresh_values(uint8_t index, uint8_t) {
    if (index >= engine->sensor_count) return;
    if (plot->add_point(engine->sensors[index])) plot->replot();
}
