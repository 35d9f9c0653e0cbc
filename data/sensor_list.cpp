/*
 * Reads and writes sensor list text. parse_sensor_list splits the bytes on LF and drops a trailing
 * CR. It skips blank and '#' lines, takes the field before the first tab as the serial through
 * parse_serial, and keeps the rest as the type name. write_sensor_list writes one serial per line,
 * then a tab and the name when there is one, under a '#' line that the parser skips.
 */
#include "data/sensor_list.h"

#include "codec/frame_codec.h"

#include <QSet>

namespace {
constexpr int SERIAL_DIGITS = 8;
} // namespace

bool parse_serial(const QString& text, uint32_t* serial) {
    // Length is checked on the text, so "00000001" passes but a ninth leading zero is refused;
    // eight hex digits always fit in 32 bits. "0" and "00000000" parse but are refused at the zero
    // check.
    if (text.isEmpty() || text.size() > SERIAL_DIGITS) return false;
    bool ok = false;
    const uint value = text.toUInt(&ok, 16);
    if (!ok || value == 0) return false;
    *serial = value;
    return true;
}

sensor_list parse_sensor_list(const QByteArray& text) {
    sensor_list list;
    QSet<uint32_t> seen;
    const QList<QByteArray> lines = text.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        QByteArray raw = lines[i];
        if (raw.endsWith('\r')) raw.chop(1);
        const QString line = QString::fromUtf8(raw);
        const QString trimmed = line.trimmed();
        // Blankness and '#' are judged on the trimmed line, so a comment indented with spaces is
        // still skipped.
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#'))) continue;
        const int tab = line.indexOf(QLatin1Char('\t'));
        // With no tab the whole line must be the serial, so "12AB34CD extra" is reported as not a
        // serial.
        const QString serial_field = (tab < 0 ? line : line.left(tab)).trimmed();
        sensor_list_entry entry;
        entry.line = i + 1;
        if (!parse_serial(serial_field, &entry.serial)) {
            // Only the first 40 characters of a bad field are quoted in the problem text.
            list.problems << QStringLiteral("line %1: \"%2\" is not a serial number (8 hexadecimal digits)")
                                 .arg(entry.line)
                                 .arg(serial_field.left(40));
            continue;
        }
        if (tab >= 0) entry.type_name = line.mid(tab + 1).trimmed();
        // A repeated serial is dropped without a problem entry; the first line's number and type
        // name stay.
        if (seen.contains(entry.serial)) continue;
        seen.insert(entry.serial);
        list.entries.push_back(entry);
    }
    return list;
}

QByteArray write_sensor_list(const std::vector<sensor_list_entry>& entries, const QDateTime& written) {
    QString text = QStringLiteral("# Korvana sensor list: %1 sensor(s), written %2\n")
                       .arg(entries.size())
                       .arg(written.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
    for (const sensor_list_entry& entry : entries) {
        text += serial_text(entry.serial);
        // A tab or line break in a type name would split the line when read back.
        QString name = entry.type_name;
        name.replace(QLatin1Char('\t'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
        name.replace(QLatin1Char('\n'), QLatin1Char(' '));
        name = name.trimmed();
        if (!name.isEmpty()) text += QLatin1Char('\t') + name;
        text += QLatin1Char('\n');
    }
    return text.toUtf8();
}
