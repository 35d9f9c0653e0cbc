#pragma once
// The value plot: for every sensor of the registry, the raw value of its second channel against the time of
// its values, one point per new time, as the status reports arrive.
#include <QRectF>
#include <QSet>
#include <QVector>
#include <QWidget>
#include <cstdint>
#include <qwt_plot.h>
#include <qwt_plot_curve.h>
#include <qwt_series_data.h>
#include <vector>

class QTimer;
struct sensor_record;
class wireless_system;

// A curve's points, appended in constant time: the bounds grow with each point instead of being
// recomputed over the whole series, and times already plotted are found without a search.
class value_series : public QwtSeriesData<QPointF> {
  public:
    size_t size() const override { return static_cast<size_t>(points.size()); }
    QPointF sample(size_t i) const override { return points[static_cast<int>(i)]; }
    QRectF boundingRect() const override { return bounds; }
    // False when the series already has a point at that time.
    bool append(qint64 time_ms, double value);
    void reserve(int count) { points.reserve(count); }

  private:
    QVector<QPointF> points;
    QSet<qint64> times;
    QRectF bounds{0, 0, -1, -1};
};

// A long curve drawn as what a screen can show: per pixel column its first, lowest, highest and last point,
// the same picture as every point, at most four points a column.
class value_curve : public QwtPlotCurve {
  public:
    using QwtPlotCurve::QwtPlotCurve;

  protected:
    void drawLines(QPainter* painter, const QwtScaleMap& x_map, const QwtScaleMap& y_map,
                   const QRectF& canvas_rect, int from, int to) const override;
};

class Plotw : public QwtPlot {
    Q_OBJECT
  public:
    explicit Plotw(QWidget* parent = nullptr);

    struct sensor_curve {
        uint32_t serial;
        QwtPlotCurve* curve;
        value_series* series; // owned by the curve
    };
    // Curves by serial, in the order the sensors were met: registry indexes shift when a sensor is removed.
    std::vector<sensor_curve> curves;

    // The sensor's curve, created (titled with its serial) on first use.
    sensor_curve& curve_of(uint32_t serial);
    // Adds the sensor's newest point; false when it has no valid time or its time is already plotted.
    bool add_point(const sensor_record& sensor);
};

class plotwindow : public QWidget {
    Q_OBJECT
  public:
    plotwindow(wireless_system* engine, QWidget* parent = nullptr);

    wireless_system* engine;
    Plotw* plot;
    // Redraws follow reports at once, but at most one every REPLOT_INTERVAL_MS: a poll brings every
    // sensor's report within moments, and one redraw of long curves costs tens of milliseconds.
    QTimer* replot_hold;
    bool replot_pending = false;
    static constexpr int REPLOT_INTERVAL_MS = 500;

  public slots:
    void refresh_values(uint8_t index, uint8_t cmd);

  private:
    void replot_when_due();
};
