// Waveform captures decoded into samples, label texts, aligned curves and the current axis range.
#include "data/waveform_decode.h"

#include <QtTest>
#include <cmath>

namespace {

// A capture built byte by byte: the voltage stream and the calibration in the low bytes, the sensor's
// figures and the 24-bit current samples in the high bytes.
struct capture {
    // Each word carries two byte streams: calibration and voltage in the low bytes, figures and
    // current in the high. Each setter changes one byte and keeps the other.
    waveform_words words{};

    void set_low(int k, uint8_t b) { words[k] = static_cast<uint16_t>((words[k] & 0xFF00) | b); }
    void set_high(int k, uint8_t b) { words[k] = static_cast<uint16_t>((words[k] & 0x00FF) | b << 8); }
    // 16 bits little-endian over the low bytes of words k and k + 1. cal_u takes words 0 and 1,
    // cal_w takes 2 and 3, and high16 does the same in the high bytes.
    void low16(int k, int v) {
        set_low(k, static_cast<uint8_t>(v & 0xFF));
        set_low(k + 1, static_cast<uint8_t>((v >> 8) & 0xFF));
    }
    void high16(int k, int v) {
        set_high(k, static_cast<uint8_t>(v & 0xFF));
        set_high(k + 1, static_cast<uint8_t>((v >> 8) & 0xFF));
    }
    capture& cal(int cal_u, int cal_w) {
        low16(0, cal_u);
        low16(2, cal_w);
        return *this;
    }
    capture& voltage(int j, int raw) {
        // Voltage sample j sits in the low bytes of words 4 + 2j and 5 + 2j.
        low16(4 + 2 * j, raw);
        return *this;
    }
    capture& current(int m, uint32_t raw24) {
        // Current sample m takes the high bytes of words 8 + 3m to 10 + 3m, least significant
        // first, after the figures in words 0 to 7.
        set_high(8 + 3 * m, static_cast<uint8_t>(raw24 & 0xFF));
        set_high(9 + 3 * m, static_cast<uint8_t>((raw24 >> 8) & 0xFF));
        set_high(10 + 3 * m, static_cast<uint8_t>((raw24 >> 16) & 0xFF));
        return *this;
    }
    // RMS current, RMS voltage, active power, apparent power, as the sensor sends them.
    capture& figures(int i_rms, int u_rms, int active, int apparent) {
        high16(0, i_rms);
        high16(2, u_rms);
        high16(4, active);
        high16(6, apparent);
        return *this;
    }
    // Raw voltage 1000 from j on (and 0 before): the first rising crossing is at j.
    capture& step_at(int first) {
        for (int j = 0; j < WAVEFORM_VOLTAGE_SAMPLES; ++j)
            voltage(j, j >= first ? 1000 : 0);
        return *this;
    }
};

waveform_display decoded(const capture& c, float c4 = 1, float c5 = 1, float previous_scale = 200) {
    waveform_display d;
    // The decoder starts from the axis scale already in the display, so previous_scale stands for
    // the last capture's. c4 scales the current samples, c5 the current and power figures.
    d.current_scale = previous_scale;
    decode_waveform(c.words, c4, c5, d);
    return d;
}

} // namespace

class tst_waveform_decode : public QObject {
    Q_OBJECT
  private slots:
    void time_axis() {
        const waveform_display d;
        // 140 times, 20/140 apart from 0: sample 7 is 1.0.
        QCOMPARE(d.time[0], 0.0);
        QCOMPARE(d.time[7], 1.0);
        QCOMPARE(d.time[139], 139 * 20.0 / 140);
    }

    // Raw samples are counted in whole steps of 25 (truncated toward zero), 2.42 V a step at cal_u 5888.
    void voltage_samples_data() {
        QTest::addColumn<int>("cal_u");
        QTest::addColumn<int>("raw");
        QTest::addColumn<double>("volts");
        // The step follows cal_u, 2944 giving 1.21 V. 2500 is 100 steps, 242 V, and -32768 is
        // -1310.72 steps, truncated to -1310.
        QTest::newRow("24 is below a step") << 5888 << 24 << 0.0;
        QTest::newRow("-24 is below a step") << 5888 << -24 << 0.0;
        QTest::newRow("25 is one step") << 5888 << 25 << 2.42;
        QTest::newRow("-25") << 5888 << -25 << -2.42;
        QTest::newRow("-49 truncates toward zero") << 5888 << -49 << -2.42;
        QTest::newRow("2500 is 242 V") << 5888 << 2500 << 242.0;
        QTest::newRow("half the calibration") << 2944 << 2500 << 121.0;
        QTest::newRow("most negative") << 5888 << -32768 << -1310 * 2.42;
    }
    void voltage_samples() {
        QFETCH(int, cal_u);
        QFETCH(int, raw);
        QFETCH(double, volts);
        capture c;
        // Sample 142 as well, so the last voltage sample must decode like the first.
        c.cal(cal_u, 1).voltage(0, raw).voltage(142, raw);
        const waveform_display d = decoded(c);
        QCOMPARE(d.cal_u, int16_t(cal_u));
        QVERIFY2(std::fabs(d.voltage[0] - volts) < 1e-9, qPrintable(QString::number(d.voltage[0], 'g', 17)));
        QCOMPARE(d.voltage[142], d.voltage[0]);
    }

    // 24-bit samples, sign-extended; cal_u x 368000 is beyond 32 bits and must not overflow.
    void current_samples_data() {
        QTest::addColumn<uint32_t>("raw");
        QTest::addColumn<int>("cal_u");
        QTest::addColumn<int>("cal_w");
        QTest::addColumn<float>("c4");
        QTest::addColumn<double>("amps");
        // Amps are raw x cal_w x 10 x c4 / (cal_u x 368000), the raw value sign-extended from 24
        // bits: 0xFFFFFF is -1 and 0x800000 is -8388608. With cal_w 32767 and c4 2 the numerator
        // factor is 655340, and a negative cal_u flips the sign.
        QTest::newRow("one") << 0x000001u << 5888 << 1 << 1.0f << 10.0 / (5888.0 * 368000);
        QTest::newRow("minus one") << 0xFFFFFFu << 5888 << 1 << 1.0f << -10.0 / (5888.0 * 368000);
        QTest::newRow("most negative")
            << 0x800000u << 5888 << 32767 << 1.0f << -8388608.0 * 327670 / (5888.0 * 368000);
        QTest::newRow("most positive")
            << 0x7FFFFFu << 5888 << 32767 << 2.0f << 8388607.0 * 655340 / (5888.0 * 368000);
        QTest::newRow("negative calibration")
            << 0x001000u << -5888 << 100 << 1.0f << -4096.0 * 1000 / (5888.0 * 368000);
    }
    void current_samples() {
        QFETCH(uint32_t, raw);
        QFETCH(int, cal_u);
        QFETCH(int, cal_w);
        QFETCH(float, c4);
        QFETCH(double, amps);
        capture c;
        c.cal(cal_u, cal_w).current(141, raw);
        const waveform_display d = decoded(c, c4);
        QVERIFY(d.current_valid);
        QVERIFY2(std::fabs(d.current[141] - amps) <= std::fabs(amps) * 1e-12,
                 qPrintable(QString::number(d.current[141], 'g', 17)));
        // One nonzero sample, so the peak is its magnitude.
        QCOMPARE(d.peak_current, std::fabs(amps));
    }

    void labels_data() {
        QTest::addColumn<QList<int>>("raw"); // RMS current, RMS voltage, active power, apparent power
        QTest::addColumn<float>("c5");
        QTest::addColumn<QStringList>("texts");
        // Voltage RMS is raw / 100 and ignores c5: 23000 is 230.00 V. Current RMS is raw x c5 /
        // 100, 5000 x 0.1 / 100 = 5.000 A. Each power is raw x c5, 9959 x 0.1 = 995.9 W.
        QTest::newRow("a 230 V, 5 A load")
            << QList<int>{5000, 23000, 9959, 11500} << 0.1f
            << QStringList{"<b>Voltage RMS</b> :  230.00 <b>V</b>", "<b>Current RMS</b> : 5.000 <b>A</b>",
                           "<b>Active Power</b> : 995.9 <b>W</b>",
                           "<b>Apparent Power</b> :  1150.0 <b>VA</b>"};
        QTest::newRow("active power above 60000 reads 0")
            << QList<int>{0, 0, 60001, 0} << 1.0f
            << QStringList{"<b>Voltage RMS</b> :  0.00 <b>V</b>", "<b>Current RMS</b> : 0.000 <b>A</b>",
                           "<b>Active Power</b> : 0.0 <b>W</b>", "<b>Apparent Power</b> :  0.0 <b>VA</b>"};
        // 65535 reads as unsigned in the voltage and apparent power fields: 655.35 V and 65535.0
        // VA.
        QTest::newRow("active power 60000 is a power")
            << QList<int>{0, 65535, 60000, 65535} << 1.0f
            << QStringList{"<b>Voltage RMS</b> :  655.35 <b>V</b>", "<b>Current RMS</b> : 0.000 <b>A</b>",
                           "<b>Active Power</b> : 60000.0 <b>W</b>",
                           "<b>Apparent Power</b> :  65535.0 <b>VA</b>"};
        // Scaled beyond 16 bits: the true current, not one wrapped at 655.35 A.
        QTest::newRow("current beyond 655.35 A")
            << QList<int>{60000, 0, 0, 0} << 4.0f
            << QStringList{"<b>Voltage RMS</b> :  0.00 <b>V</b>", "<b>Current RMS</b> : 2400.000 <b>A</b>",
                           "<b>Active Power</b> : 0.0 <b>W</b>", "<b>Apparent Power</b> :  0.0 <b>VA</b>"};
        QTest::newRow("fractional coefficient kept")
            << QList<int>{5123, 0, 0, 0} << 0.1f
            << QStringList{"<b>Voltage RMS</b> :  0.00 <b>V</b>", "<b>Current RMS</b> : 5.123 <b>A</b>",
                           "<b>Active Power</b> : 0.0 <b>W</b>", "<b>Apparent Power</b> :  0.0 <b>VA</b>"};
    }
    void labels() {
        QFETCH(QList<int>, raw);
        QFETCH(float, c5);
        QFETCH(QStringList, texts);
        capture c;
        c.cal(5888, 1).figures(raw[0], raw[1], raw[2], raw[3]);
        const waveform_display d = decoded(c, 1, c5);
        QCOMPARE(QStringList({d.labels.voltage_rms, d.labels.current_rms, d.labels.active_power,
                              d.labels.apparent_power}),
                 texts);
    }

    void zero_crossing_and_rotation_data() {
        QTest::addColumn<int>("first_positive"); // raw voltage 1000 from this sample on, 0 before
        QTest::addColumn<int>("zc");
        QTest::addColumn<int>("zc2");
        // In these rows the crossing is the first sample from 2 to 140 that is above zero after
        // one at or below it, and 140 when there is none. The current rotation trails it by 18
        // round 140: 10 gives 132, 18 gives 0, 2 gives 124.
        QTest::newRow("crossing at 10") << 10 << 10 << 132;
        QTest::newRow("crossing at 18") << 18 << 18 << 0;
        QTest::newRow("crossing at 17") << 17 << 17 << 139;
        QTest::newRow("crossing at 2") << 2 << 2 << 124;
        QTest::newRow("crossing at 140") << 140 << 140 << 122;
        QTest::newRow("crossing at 141 is beyond the window") << 141 << 140 << 122;
        QTest::newRow("sample 1 is never a crossing") << 1 << 140 << 122;
        QTest::newRow("flat") << 143 << 140 << 122;
    }
    void zero_crossing_and_rotation() {
        QFETCH(int, first_positive);
        QFETCH(int, zc);
        QFETCH(int, zc2);
        capture c;
        c.cal(5888, 1).step_at(first_positive);
        // Each current sample is its index x 1000, so every rotated plot point shows which sample
        // it came from.
        for (int m = 0; m < WAVEFORM_CURRENT_SAMPLES; ++m)
            c.current(m, static_cast<uint32_t>(m) * 1000);
        const waveform_display d = decoded(c);
        QCOMPARE(d.zero_cross, zc);
        QCOMPARE(d.current_rotation, zc2);
        for (int k : {0, 1, 70, 139}) {
            QCOMPARE(d.voltage_plot[k], d.voltage[(k + zc) % 140]);
            QCOMPARE(d.current_plot[k], d.current[(k + zc2) % 140]);
        }
    }

    // A sine whose first rising crossing is at sample 10 puts it at the start of the curve.
    void sine_aligned_on_its_crossing() {
        capture c;
        c.cal(5888, 1);
        for (int j = 0; j < WAVEFORM_VOLTAGE_SAMPLES; ++j)
            c.voltage(j, static_cast<int>(std::lround(10000 * std::sin(2 * M_PI * (j - 9.5) / 140))));
        const waveform_display d = decoded(c);
        QCOMPARE(d.zero_cross, 10);
        QVERIFY(d.voltage_plot[0] > 0);
        QVERIFY(d.voltage_plot[139] <= 0);
        QCOMPARE(d.voltage_plot[35], d.voltage[45]);
    }

    // cal_u 0 gives no finite current: nothing of it is plotted or scaled, the voltage still is.
    void zero_voltage_calibration() {
        capture c;
        c.cal(0, 1000).figures(500, 23000, 1000, 1150).step_at(30);
        for (int m = 0; m < WAVEFORM_CURRENT_SAMPLES; ++m)
            c.current(m, 0x012345);
        // The axis keeps the 50 it was given. All voltage samples are 0, so there is no crossing
        // and zero_cross is 140; the voltage label still comes from the figures, 23000 as 230.00
        // V.
        const waveform_display d = decoded(c, 1, 1, 50);
        QVERIFY(!d.current_valid);
        QCOMPARE(d.current_scale, 50.0f);
        QCOMPARE(d.peak_current, 0.0);
        for (double v : d.current_plot)
            QVERIFY(std::isfinite(v));
        for (double v : d.voltage)
            QCOMPARE(v, 0.0); // 0 V a step
        QCOMPARE(d.zero_cross, 140);
        QCOMPARE(d.labels.voltage_rms, QString("<b>Voltage RMS</b> :  230.00 <b>V</b>"));

        // The next good capture is scaled from where the axis was.
        c.cal(5888, 1000);
        // Decoding into a copy of the invalid display starts the ladder from its 50.
        waveform_display next = d;
        decode_waveform(c.words, 1, 1, next);
        QVERIFY(next.current_valid);
        QVERIFY(next.peak_current > 0);
    }

    void ladder_data() {
        QTest::addColumn<double>("peak");
        QTest::addColumn<float>("previous");
        QTest::addColumn<float>("scale");
        // A scale stays while the peak is at least its keep point and at most the scale: 140 stays
        // and 139 falls from 200, 90 and 89.9 from 150, 800 and 799 from 2500, 0.4 and 0.39 from
        // 1. Otherwise, in these rows, it moves to the nearest listed level at or above the peak,
        // 80 to 100 and 19 to 25, with 0.5 as the floor even for 0.
        QTest::newRow("120 from 200: below the keep of 200, above the entry of 150")
            << 120.0 << 200.0f << 150.0f;
        QTest::newRow("95 from 150 stays") << 95.0 << 150.0f << 150.0f;
        QTest::newRow("90 from 150 stays (keep boundary)") << 90.0 << 150.0f << 150.0f;
        QTest::newRow("89.9 from 150 falls") << 89.9 << 150.0f << 100.0f;
        QTest::newRow("80 from 150 falls to 100") << 80.0 << 150.0f << 100.0f;
        QTest::newRow("1000 exactly from 500 is 1000") << 1000.0 << 500.0f << 1000.0f;
        QTest::newRow("1000.01 from 500 is 2500") << 1000.01 << 500.0f << 2500.0f;
        QTest::newRow("800 from 2500 stays") << 800.0 << 2500.0f << 2500.0f;
        QTest::newRow("799 from 2500 falls to 1000") << 799.0 << 2500.0f << 1000.0f;
        QTest::newRow("140 from 200 stays") << 140.0 << 200.0f << 200.0f;
        QTest::newRow("139 from 200 falls") << 139.0 << 200.0f << 150.0f;
        QTest::newRow("4.5 from 10 stays") << 4.5 << 10.0f << 10.0f;
        QTest::newRow("0.4 from 1 stays") << 0.4 << 1.0f << 1.0f;
        QTest::newRow("0.39 from 1 is the floor") << 0.39 << 1.0f << 0.5f;
        QTest::newRow("nothing") << 0.0 << 200.0f << 0.5f;
        QTest::newRow("a jump up from the floor") << 600.0 << 0.5f << 1000.0f;
        QTest::newRow("a level passed over is not kept") << 19.0 << 200.0f << 25.0f;
    }
    void ladder() {
        QFETCH(double, peak);
        QFETCH(float, previous);
        QFETCH(float, scale);
        QCOMPARE(current_axis_scale(peak, previous), scale);
    }

    // The decoder applies the ladder to the capture's peak, from the range it keeps.
    void capture_scales_the_axis() {
        capture c;
        // cal_w = cal_u: 36800 steps an ampere.
        c.cal(5888, 5888).current(5, 0xFFFFFF & static_cast<uint32_t>(-120 * 36800));
        // -120 x 36800 masked to 24 bits comes back sign-extended. Peak 120 is below the 140 that
        // keeps 200, so the axis falls to 150.
        const waveform_display d = decoded(c, 1, 1, 200);
        QVERIFY(std::fabs(d.peak_current - 120) < 1e-9);
        QCOMPARE(d.current_scale, 150.0f);
    }
};

QTEST_APPLESS_MAIN(tst_waveform_decode)
#include "tst_waveform_decode.moc"
