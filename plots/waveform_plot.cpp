/*
 * Builds the waveform plot and refreshes it for each capture. The constructor sets up a fixed
 * voltage axis on the left, a current axis on the right, a time axis from 0 to WAVEFORM_SPAN_MS, a
 * horizontal line at zero and a legend, with each curve tied to its own axis. show_capture copies
 * no samples: it points both curves at the display's arrays, sets the right axis to the capture's
 * current scale and replots. The display must therefore stay alive and unchanged for as long as
 * the plot can repaint.
 */
#include "plots/waveform_plot.h"

#include <QPen>
#include <qwt_legend.h>
#include <qwt_plot_canvas.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_marker.h>
#include <qwt_text.h>

namespace {
// Voltage axis limits: the left axis spans -400 to 400 V for every capture and is never rescaled
// here.
constexpr double VOLTAGE_HALF_RANGE = 400;
// Current axis limits until the first show_capture replaces them with the capture's own scale,
// ±100 A.
constexpr double INITIAL_CURRENT_HALF_RANGE = 100;
} // namespace

Plot::Plot(QWidget* parent) : QwtPlot(parent) {
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, QColor(165, 193, 228));
    setPalette(background);

    setAxisTitle(xBottom, QStringLiteral("Time (ms)"));
    setAxisScale(xBottom, 0, WAVEFORM_SPAN_MS);
    setAxisTitle(yLeft, QStringLiteral("<font color= red> Voltage (V) </font>"));
    setAxisScale(yLeft, -VOLTAGE_HALF_RANGE, VOLTAGE_HALF_RANGE);
    enableAxis(yRight);
    setAxisTitle(yRight, QStringLiteral("<font color= blue> Current (A) </font>"));
    setAxisScale(yRight, -INITIAL_CURRENT_HALF_RANGE, INITIAL_CURRENT_HALF_RANGE);

    QPalette canvas_palette(Qt::white);
    canvas_palette.setBrush(QPalette::WindowText, QBrush(QColor(133, 190, 232), Qt::SolidPattern));
    canvas()->setPalette(canvas_palette);

    voltage_curve = new QwtPlotCurve(QStringLiteral("Voltage"));
    voltage_curve->setRenderHint(QwtPlotItem::RenderAntialiased);
    voltage_curve->setLegendAttribute(QwtPlotCurve::LegendShowLine);
    voltage_curve->setPen(QPen(Qt::red));
    voltage_curve->setAxes(xBottom, yLeft);
    voltage_curve->attach(this);

    current_curve = new QwtPlotCurve(QStringLiteral("Current"));
    current_curve->setRenderHint(QwtPlotItem::RenderAntialiased);
    current_curve->setLegendAttribute(QwtPlotCurve::LegendShowLine);
    current_curve->setPen(QPen(Qt::blue));
    current_curve->setAxes(xBottom, yRight);
    current_curve->attach(this);

    zero_marker = new QwtPlotMarker;
    zero_marker->setLabel(QwtText(QStringLiteral("0")));
    zero_marker->setLabelAlignment(Qt::AlignRight | Qt::AlignTop);
    zero_marker->setLineStyle(QwtPlotMarker::HLine);
    zero_marker->setYValue(0);
    zero_marker->attach(this);

    // The curves say which is which; the axis titles alone are easy to misread.
    insertLegend(new QwtLegend, QwtPlot::TopLegend);
}

void Plot::show_capture(const waveform_display& display) {
    // Both curves take their x values from display.time, and WAVEFORM_POINTS samples are read from
    // each array, so every array must hold at least that many.
    voltage_curve->setRawSamples(display.time.data(), display.voltage_plot.data(), WAVEFORM_POINTS);
    // Without a finite current there is nothing to draw, and the axis keeps its range.
    current_curve->setRawSamples(display.time.data(), display.current_plot.data(),
                                 display.current_valid ? WAVEFORM_POINTS : 0);
    // Symmetric current axis from the capture's scale; for example, a current_scale of 20 gives
    // -20 to 20 A on the right.
    setAxisScale(yRight, -display.current_scale, display.current_scale);
    replot();
}
