// The value plot over an engine on an in-memory port: one curve per sensor, kept by serial, one point per
// new time of its values.
#include "link/wireless_system.h"
#include "plots/plotwindow.h"
#include "tests/link/status_report.h"
#include "tests/support/memory_port.h"
#include "tests/support/working_dir.h"

#include <QPointer>
#include <QtTest>
#include <memory>
#include <qwt_date_scale_draw.h>
#include <qwt_plot_curve.h>
#include <qwt_symbol.h>

namespace {
constexpr uint32_t A = 0x0012AB01;
constexpr uint32_t B = 0x0012AB02;
constexpr uint32_t C = 0x0012AB03;

report_fields at(uint32_t serial, const char* bcd_time, int16_t value) {
    report_fields f;
    f.serial = serial;
    f.values_at = QByteArray::fromHex(bcd_time);
    f.values[1] = value;
    return f;
}
} // namespace

class tst_plotwindow : public QObject {
    Q_OBJECT

    std::unique_ptr<temp_working_dir> dir;
    QDir output_dir;
    std::unique_ptr<wireless_system> engine;

    void report(const report_fields& f) { engine->handle_frame(status_report(f)); }
    // The window as the main window opens it: fed by every sensor report.
    std::unique_ptr<plotwindow> open() {
        auto w = std::make_unique<plotwindow>(engine.get());
        connect(engine.get(), &wireless_system::sensor_changed, w.get(), &plotwindow::refresh_values);
        return w;
    }
    static QList<QPointF> points(plotwindow& w, uint32_t serial) {
        QList<QPointF> found;
        for (const Plotw::sensor_curve& c : w.plot->curves)
            if (c.serial == serial)
                for (size_t i = 0; i < c.curve->dataSize(); ++i)
                    found << c.curve->sample(i);
        return found;
    }
    static double ms(const char* text) {
        return double(QDateTime::fromString(text, "yyyy-MM-dd hh:mm:ss").toMSecsSinceEpoch());
    }

  private slots:
    void init() {
        dir = std::make_unique<temp_working_dir>();
        engine = std::make_unique<wireless_system>(&output_dir, nullptr, new memory_port);
    }
    void cleanup() {
        engine.reset();
        dir.reset();
    }

    // A sensor without a report yet has a curve but no point at 1970; a reported one shows its point.
    void opens_with_a_curve_per_sensor() {
        QVERIFY(engine->add_sensor(A));
        QVERIFY(engine->add_sensor(B));
        report(at(A, "240305070809", 321));
        const auto w = open();
        QCOMPARE(w->plot->title().text(), QString("graphs"));
        QCOMPARE(int(w->plot->curves.size()), 2);
        QCOMPARE(w->plot->curves[0].curve->title().text(), QString("0012AB01"));
        QCOMPARE(w->plot->curves[1].curve->title().text(), QString("0012AB02"));
        QCOMPARE(points(*w, A), QList<QPointF>{QPointF(ms("2024-03-05 07:08:09"), 321)});
        QVERIFY(points(*w, B).isEmpty());
        // One point must show: curves draw their points.
        QVERIFY(w->plot->curves[0].curve->symbol());
        QVERIFY(w->plot->legend());
        QVERIFY(dynamic_cast<QwtDateScaleDraw*>(w->plot->axisScaleDraw(QwtPlot::xBottom)));
    }

    void one_point_per_new_time() {
        QVERIFY(engine->add_sensor(A));
        const auto w = open();
        report(at(A, "240305070809", 1));
        report(at(A, "240305070809", 2));
        report(at(A, "240305070819", 3));
        report(at(A, "240305070809", 4)); // an earlier time already plotted
        emit engine->sensor_changed(0, 0x26);
        QCOMPARE(points(*w, A), (QList<QPointF>{QPointF(ms("2024-03-05 07:08:09"), 1),
                                                QPointF(ms("2024-03-05 07:08:19"), 3)}));
        const QRectF bounds = w->plot->curves[0].curve->boundingRect();
        QCOMPARE(bounds.left(), ms("2024-03-05 07:08:09"));
        QCOMPARE(bounds.right(), ms("2024-03-05 07:08:19"));
        QCOMPARE(bounds.top(), 1.0);
        QCOMPARE(bounds.bottom(), 3.0);
    }

    // Registry indexes shift when a sensor is removed: points stay with their sensor's curve.
    void curves_follow_their_serial() {
        for (uint32_t s : {A, B, C})
            QVERIFY(engine->add_sensor(s));
        const auto w = open();
        engine->delete_sensor(A);
        report(at(B, "240305070809", 20));
        report(at(C, "240305070809", 30));
        QVERIFY(points(*w, A).isEmpty());
        QCOMPARE(points(*w, B), QList<QPointF>{QPointF(ms("2024-03-05 07:08:09"), 20)});
        QCOMPARE(points(*w, C), QList<QPointF>{QPointF(ms("2024-03-05 07:08:09"), 30)});
    }

    // A sensor listed after the window opened gets its curve with its first report.
    void later_sensor_gets_a_curve() {
        const auto w = open();
        QVERIFY(w->plot->curves.empty());
        emit engine->sensor_changed(0, 0xB0); // nothing registered: ignored
        QVERIFY(w->plot->curves.empty());
        QVERIFY(engine->add_sensor(B));
        report(at(B, "240305070809", 5));
        QCOMPARE(int(w->plot->curves.size()), 1);
        QCOMPARE(points(*w, B).size(), 1);
    }

    void closing_deletes_it() {
        QPointer<plotwindow> w = open().release();
        w->show();
        w->close();
        QTRY_VERIFY(!w);
    }
};

QTEST_MAIN(tst_plotwindow)
#include "tst_plotwindow.moc"
