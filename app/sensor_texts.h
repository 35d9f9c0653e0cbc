#pragma once
// How a sensor's reported values read in its table line.
#include "data/sensor_record.h"

#include <QDateTime>
#include <QString>

// "-" rssi "dbm", a line break, the age in seconds.
QString rssi_text(const sensor_record& sensor);
// The difference from the PC's clock when within 5 s ("Delta : -3s"), else the sensor's date.
QString clock_text(const QDateTime& clock, const QDateTime& now);
// Volts, or "~" for a voltage of 1.7 V or less (no battery reading).
QString vbat_text(double vbat);
// The raw read bytes, each as two lower-case hex digits and a blank.
QString read_value_text(const sensor_record& sensor);
// The displayed values of channels 0 to 3 among those recorded, each followed by "; ".
QString values_text(const sensor_record& sensor);
