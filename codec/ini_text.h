#pragma once
// Reading and writing sensor.ini as text. The file is edited by hand and holds lists separated by ";",
// which QSettings takes for the start of a comment: it would read "U;I" as "U" and, on writing any key,
// save the file back with every list cut short. These keep each value exactly as written.
//
// The file is read as UTF-8 when it is valid UTF-8 and as Latin-1 otherwise; values may carry the quoting
// and escapes a settings library writes ("U;I" in double quotes, \xb0 for a degree sign, \\, \", \t...).
#include <QByteArray>
#include <QHash>
#include <QString>

// Every "group/key" of the file with its value, trimmed and decoded; a key defined again (in the same or a
// repeated group) takes the last definition. Lines starting with ';' or '#' are comments. Missing file:
// empty.
QHash<QString, QString> read_ini_values(const QString& path);

// Sets one key, changing only the line of the definition that read_ini_values takes (the last one) and
// leaving every other byte of the file as it was; adds the key to the group's last section, or the group at
// the end, when missing. Creates the file if needed. A value that is already stored leaves the file
// untouched.
bool write_ini_value(const QString& path, const QString& group, const QString& key, const QString& value);

// A value as written in the file: quotes dropped, escapes decoded.
QString decode_ini_value(const QString& raw);
// A value as it is to be written: ASCII, with backslashes, double quotes, control and non-ASCII characters
// escaped, in double quotes when it starts or ends with a space. decode_ini_value gives it back.
QByteArray encode_ini_value(const QString& value);
