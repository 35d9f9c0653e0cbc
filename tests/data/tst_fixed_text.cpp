// Fixed-point value text against QString::number, the reference every .tsv cell must match byte for byte.
#include "data/fixed_text.h"

#include <QRandomGenerator>
#include <QString>
#include <QtTest>
#include <cmath>
#include <cstring>
#include <limits>

// Checks the fixed-point text of write_fixed and append_fixed against QString::number with the 'f'
// format, so each produced cell can be compared byte for byte with what Qt would write.
class tst_fixed_text : public QObject {
    Q_OBJECT

    static QByteArray reference(double v, int decimals) {
        return QString::number(v, 'f', decimals).toLatin1();
    }

    // write_fixed fills a stack buffer of FIXED_TEXT_ROOM and returns the end of the text, or null
    // when it leaves the value to the reference; null becomes an empty array, which
    // any_double_matches_qt reads as "not handled".
    static QByteArray fast(double v, int decimals) {
        char text[FIXED_TEXT_ROOM];
        const char* end = write_fixed(text, v, decimals);
        // The length comes from the returned end pointer, so the text needs no terminator.
        return end ? QByteArray(text, static_cast<int>(end - text)) : QByteArray();
    }

  private slots:
    void known_texts_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("-0.1") << -0.1 << 1 << QByteArray("-0.1");
        QTest::newRow("integer") << 131075.0 << 0 << QByteArray("131075");
        QTest::newRow("padded") << 21.5 << 3 << QByteArray("21.500");
        // Ties of the exact binary value round away from zero.
        QTest::newRow("tie 2.5") << 2.5 << 0 << QByteArray("3");
        QTest::newRow("tie -2.5") << -2.5 << 0 << QByteArray("-3");
        // 0.125 is exact in binary, so at two decimals it is a true tie and rounds away from zero
        // to 0.13.
        QTest::newRow("tie 0.125") << 0.125 << 2 << QByteArray("0.13");
        // 0.15 is slightly below its decimal text.
        QTest::newRow("not a tie") << 0.15 << 1 << QByteArray("0.1");
        // A negative value that rounds to zero keeps its sign; -0.0 itself has none.
        QTest::newRow("-0.04") << -0.04 << 1 << QByteArray("-0.0");
        // With no decimals the sign still survives a rounding to zero, giving "-0" rather than
        // "0".
        QTest::newRow("-0.04 no decimals") << -0.04 << 0 << QByteArray("-0");
        QTest::newRow("negative zero") << -0.0 << 1 << QByteArray("0.0");
        QTest::newRow("tiny negative") << -1e-300 << 2 << QByteArray("-0.00");
        // 0.1f widens to 0.100000001490116..., and three times that is 0.3000000044703..., so nine
        // decimals expose the float's error as 0.300000004.
        QTest::newRow("float coefficient widened")
            << 3 * static_cast<double>(0.1f) << 9 << QByteArray("0.300000004");
    }
    void known_texts() {
        QFETCH(double, value);
        QFETCH(int, decimals);
        QFETCH(QByteArray, text);
        // The reference is checked against the literal too, so the table also pins Qt's own
        // rounding and sign rules.
        QCOMPARE(reference(value, decimals), text);
        QCOMPARE(fast(value, decimals), text);
    }

    // Values a download produces: 16-bit and 32-bit raw values times float coefficients of every size.
    void channel_values_match_qt() {
        // A fixed seed makes any failing value reproducible.
        QRandomGenerator random(20240305);
        const float usual[] = {1.0f,    0.1f,  0.01f, 0.001f,   0.5f, 2.5f,
                               0.0625f, 1e-4f, 0.3f,  1.0f / 3, 0.0f, -0.2f};
        for (int i = 0; i < 300000; ++i) {
            // Odd iterations take a signed 16-bit raw value, even ones a full unsigned 32-bit one.
            const double raw = (i & 1) ? static_cast<double>(static_cast<int16_t>(random.generate()))
                                       : static_cast<double>(random.generate());
            float coeff = usual[random.bounded(static_cast<int>(std::size(usual)))];
            // Every third value gets a random coefficient, (u - 0.5) * 2^e with e in [-30, 30),
            // narrowed to float, instead of a usual one.
            if (i % 3 == 0)
                coeff =
                    static_cast<float>(std::ldexp(random.generateDouble() - 0.5, random.bounded(-30, 30)));
            const double v = raw * static_cast<double>(coeff);
            const int decimals = random.bounded(20);
            const QByteArray text = fast(v, decimals);
            // The operands are printed with 17 significant digits, enough to rebuild the exact
            // doubles that failed.
            if (text != reference(v, decimals))
                QFAIL(qPrintable(QStringLiteral("%1 x %2 with %3 decimals: %4, Qt gives %5")
                                     .arg(raw, 0, 'g', 17)
                                     .arg(static_cast<double>(coeff), 0, 'g', 17)
                                     .arg(decimals)
                                     .arg(QString::fromLatin1(text))
                                     .arg(QString::number(v, 'f', decimals))));
        }
    }

    // Any bit pattern: the fast path either matches Qt or leaves the value to it.
    void any_double_matches_qt() {
        QRandomGenerator random(7);
        int fast_count = 0;
        for (int i = 0; i < 200000; ++i) {
            const quint64 bits = random.generate64();
            double v;
            // Reinterpreting raw bits yields every class of double, NaNs, infinities and
            // subnormals included.
            std::memcpy(&v, &bits, sizeof v);
            // Most random patterns are huge or tiny; bring half of them near the range of real values.
            if (i & 1) {
                int exponent;
                // frexp keeps the sign and a mantissa in [0.5, 1); ldexp then gives it an exponent
                // in [-70, 70).
                v = std::ldexp(std::frexp(v, &exponent), random.bounded(-70, 70));
            }
            const int decimals = random.bounded(22);
            const QByteArray text = fast(v, decimals);
            if (!text.isEmpty()) {
                ++fast_count;
                QCOMPARE(text, reference(v, decimals));
            }
            QByteArray appended("x");
            // append_fixed must match for every value, even one the fast path declined, and must
            // keep the bytes already in the array.
            append_fixed(appended, v, decimals);
            QCOMPARE(appended, "x" + reference(v, decimals));
        }
        // Guards against a fast path that passes by declining nearly everything.
        QVERIFY(fast_count > 50000);
    }

    // (2k + 1) / 2^n with n - 1 decimals is an exact tie.
    void exact_ties_match_qt() {
        for (int n = 1; n <= 20; ++n)
            for (int k = 0; k < 200; ++k)
                for (double sign : {1.0, -1.0}) {
                    // An odd numerator over 2^n has exactly n decimals, the last a 5: for n = 3, k
                    // = 1, 0.375 at two decimals is a tie.
                    const double v = sign * std::ldexp(2 * k + 1, -n);
                    QCOMPARE(fast(v, n - 1), reference(v, n - 1));
                }
    }

    void edges_match_qt_data() {
        QTest::addColumn<double>("value");
        const double two64 = std::ldexp(1.0, 64);
        QTest::newRow("largest below 2^64") << std::nextafter(two64, 0.0);
        QTest::newRow("2^64") << two64;
        QTest::newRow("2^63") << std::ldexp(1.0, 63);
        // Above 2^53 consecutive doubles are 2 apart, so this is the next value after 2^53.
        QTest::newRow("2^53 + 2") << std::ldexp(1.0, 53) + 2;
        QTest::newRow("uint32 max") << 4294967295.0;
        QTest::newRow("smallest subnormal") << std::numeric_limits<double>::denorm_min();
        QTest::newRow("smallest normal") << std::numeric_limits<double>::min();
        QTest::newRow("largest") << std::numeric_limits<double>::max();
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity();
        QTest::newRow("-infinity") << -std::numeric_limits<double>::infinity();
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("0.5") << 0.5;
        QTest::newRow("0.95") << 0.95;
        QTest::newRow("9.9999999999999995") << 9.9999999999999995;
    }
    void edges_match_qt() {
        QFETCH(double, value);
        for (int decimals : {0, 1, 2, 5, 16, 19, 20, 60, 255})
            for (double v : {value, -value}) {
                QByteArray text;
                // Edge values go only through append_fixed, which has to handle whatever the fast
                // path turns down.
                append_fixed(text, v, decimals);
                QCOMPARE(text, reference(v, decimals));
            }
    }
};

QTEST_APPLESS_MAIN(tst_fixed_text)
#include "tst_fixed_text.moc"
