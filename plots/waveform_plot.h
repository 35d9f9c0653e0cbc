#pragma once
// The plot of the waveform window: voltage (left axis, fixed) and current (right axis, scaled to the
// capture) over the 20 ms of a capture, with a zero line.
#include "data/waveform_decode.h"

#include <qwt_plot.h>

class QwtPlotCurve;
class QwtPlotMarker;

class Plot : public QwtPlot {
    Q_OBJECT
  public:
    explicit Plot(QWidget* parent = nullptr);

    // Points the curves at the display's buffers (no copy) and redraws; the display must outlive the plot.
    void show_capture(const waveform_display& display);

    QwtPlotCurve* voltage_curve;
    QwtPlotCurve* current_curve;
    QwtPlotMarker* zero_marker;
};
