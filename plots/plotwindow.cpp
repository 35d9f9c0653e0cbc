#include "plots/plotwindow.h"

#include "codec/frame_codec.h"
#include "link/wireless_system.h"

#include <QPen>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <qwt_date.h>
#include <qwt_date_scale_draw.h>
#include <qwt_date_scale_engine.h>
#include <qwt_legend.h>
#include <qwt_painter.h>
#include <qwt_plot_curve.h>
#include <qwt_scale_map.h>
#include <qwt_symbol.h>

namespace {
// Colours told apart at a glance, taken in turn by the curves.
const QColor CURVE_COLOURS[] = {QColor(31, 119, 180),  QColor(214, 39, 40),   QColor(44, 160, 44),
                                QColor(255, 127, 14),  QColor(148, 103, 189), QColor(140, 86, 75),
                                QColor(227, 119, 194), QColor(127, 127, 127), QColor(188, 189, 34),
                                QColor(23, 190, 207)};
constexpr int SYMBOL_SIZE = 5;
constexpr size_t SYMBOLS_UP_TO = 500;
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

void value_curve::drawLines(QPainter* painter, const QwtScaleMap& x_map, const QwtScaleMap& y_map,
                            const QRectF&, int from, int to) const {
    const QwtSeriesData<QPointF>& series = *data();
    QPolygonF line;
    struct column_points {
        QPointF first, lowest, highest, last;
        int lowest_at = 0, highest_at = 0;
    } c;
    int column = 0;
    bool open = false;
    const auto close_column = [&] {
        line << c.first;
        if (c.lowest_at < c.highest_at)
            line << c.lowest << c.highest;
        else
            line << c.highest << c.lowest;
        line << c.last;
    };
    for (int i = from; i <= to; ++i) {
        const QPointF s = series.sample(static_cast<size_t>(i));
        const QPointF p(x_map.transform(s.x()), y_map.transform(s.y()));
        const int here = static_cast<int>(std::floor(p.x()));
        if (!open || here != column) {
            if (open) close_column();
            open = true;
            column = here;
            c = {p, p, p, p, i, i};
            continue;
        }
        if (p.y() < c.lowest.y()) {
            c.lowest = p;
            c.lowest_at = i;
        }
        if (p.y() > c.highest.y()) {
            c.highest = p;
            c.highest_at = i;
        }
        c.last = p;
    }
    if (open) close_column();
    QwtPainter::drawPolyline(painter, line);
}

Plotw::Plotw(QWidget* parent) : QwtPlot(parent) {
    // Short labels: the default ones carry the whole date at every tick and widen the window past the screen.
    auto* dates = new QwtDateScaleDraw(Qt::LocalTime);
    dates->setDateFormat(QwtDate::Millisecond, QStringLiteral("hh:mm:ss.zzz"));
    dates->setDateFormat(QwtDate::Second, QStringLiteral("hh:mm:ss"));
    dates->setDateFormat(QwtDate::Minute, QStringLiteral("hh:mm"));
    dates->setDateFormat(QwtDate::Hour, QStringLiteral("dd/MM hh:mm"));
    dates->setDateFormat(QwtDate::Day, QStringLiteral("dd/MM/yy"));
    dates->setDateFormat(QwtDate::Week, QStringLiteral("dd/MM/yy"));
    dates->setDateFormat(QwtDate::Month, QStringLiteral("MM/yyyy"));
    dates->setDateFormat(QwtDate::Year, QStringLiteral("yyyy"));
    setAxisScaleDraw(xBottom, dates);
    setAxisMaxMajor(xBottom, 6);
    // The labels' own minimum would make the window as wide as the screen.
    setMinimumSize(400, 250);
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
    auto* curve = new value_curve(serial_text(serial));
    curve->setPen(QPen(colour, 1.5));
    // A fresh curve has a single point: without a symbol it would not show at all.
    curve->setSymbol(
        new QwtSymbol(QwtSymbol::Ellipse, QBrush(colour), QPen(colour), QSize(SYMBOL_SIZE, SYMBOL_SIZE)));
    curve->setRenderHint(QwtPlotItem::RenderAntialiased);
    curve->setLegendAttribute(QwtPlotCurve::LegendShowLine);
    curve->setLegendAttribute(QwtPlotCurve::LegendShowSymbol);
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
    // Past a few hundred points the line shows the curve and symbols would only cost drawing time.
    if (c.series->size() > SYMBOLS_UP_TO && c.curve->symbol()) {
        c.curve->setSymbol(nullptr);
        c.curve->setRenderHint(QwtPlotItem::RenderAntialiased, false);
    }
    // The series changed behind the curve's back.
    c.curve->itemChanged();
    return true;
}

plotwindow::plotwindow(wireless_system* engine, QWidget* parent)
    : QWidget(parent), engine(engine), plot(new Plotw), replot_hold(new QTimer(this)) {
    replot_hold->setSingleShot(true);
    connect(replot_hold, &QTimer::timeout, this, [this] {
        if (replot_pending) replot_when_due();
    });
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
    if (plot->add_point(engine->sensors[index])) replot_when_due();
}

void plotwindow::replot_when_due() {
    if (replot_hold->isActive()) {
        replot_pending = true;
        return;
    }
    plot->replot();
    replot_pending = false;
    replot_hold->start(REPLOT_INTERVAL_MS);
}
