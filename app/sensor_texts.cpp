/*
 * Turns a sensor record's fields, and its clock against the PC's, into the texts of its table
 * line.
 */
#include "app/sensor_texts.h"

#include <cstdlib>

namespace {
// A sensor clock this close to the PC's is shown as the difference.
constexpr qint64 MAX_DELTA_SECONDS = 5;
constexpr double MIN_SHOWN_VBAT = 1.7;
constexpr int SHOWN_VALUES = 4;
} // namespace

QString rssi_text(const sensor_record& sensor) {
    return QStringLiteral("-%1dbm\n%2s").arg(sensor.rssi).arg(sensor.age);
}

QString clock_text(const QDateTime& clock, const QDateTime& now) {
    // secsTo gives clock minus now, so a sensor 3 s behind shows "Delta : -3s"; an invalid clock
    // always takes the date branch.
    const qint64 d = now.secsTo(clock);
    if (clock.isValid() && std::llabs(d) <= MAX_DELTA_SECONDS) return QStringLiteral("Delta : %1s").arg(d);
    return clock.toString(QStringLiteral("dd/MM/yy hh:mm:ss"));
}

QString vbat_text(double vbat) {
    return vbat > MIN_SHOWN_VBAT ? QString::number(vbat, 'g', 6) + QStringLiteral("V") : QStringLiteral("~");
}

QString read_value_text(const sensor_record& sensor) {
    QString text;
    for (uint8_t byte : sensor.read_value)
        text += QStringLiteral("%1 ").arg(byte, 2, 16, QLatin1Char('0'));
    return text;
}

QString values_text(const sensor_record& sensor) {
    QString text;
    for (int c = 0; c < SHOWN_VALUES; ++c) {
        if (!((sensor.channel_mask >> c) & 1)) continue;
        // A channel with a nonzero size uses its 32-bit value; e.g. raw 1234, coefficient 0.01 and
        // format 2 print "12.34" before the unit.
        const double raw = sensor.sizes[c] != 0 ? sensor.values32[c] : sensor.values[c];
        text += QString::number(raw * static_cast<double>(sensor.coeffs[c]), 'f', sensor.formats[c]) +
                sensor.units[c] + QStringLiteral("; ");
    }
    return text;
}
