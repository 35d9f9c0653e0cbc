#pragma once
// Sensor list files: one sensor a line, its serial as eight hexadecimal digits, optionally a tab and its type
// name for the reader (ignored when read back). Blank lines and lines starting with '#' are skipped; LF and
// CR LF endings are both read. Written by the window's export, read by its import and by the command line.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

struct sensor_list_entry {
    uint32_t serial = 0;
    QString type_name;
    int line = 0; // 1-based line of the file; 0 for an entry not read from a file
};

struct sensor_list {
    // In file order; a serial repeated in the file appears once, at its first line.
    std::vector<sensor_list_entry> entries;
    // One text per line that is not a sensor, naming its line number.
    QStringList problems;
};

sensor_list parse_sensor_list(const QByteArray& text);

// A serial as people type it: one to eight hexadecimal digits, not zero.
bool parse_serial(const QString& text, uint32_t* serial);

// The whole file for these sensors, under a comment line saying what it is and when it was written.
QByteArray write_sensor_list(const std::vector<sensor_list_entry>& entries, const QDateTime& written);
