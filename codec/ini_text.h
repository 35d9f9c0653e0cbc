#pragma once
// Reading and writing sensor.ini as text. The file is edited by hand and holds lists separated by ";",
// which QSettings takes for the start of a comment: it would read "U;I" as "U" and, on writing any key,
// save the file back with every list cut short. These keep each value exactly as written.
#include <QHash>
#include <QString>

// Every "group/key" of the file with its value, trimmed; a value written in double quotes (as QSettings
// writes one containing ";") is unquoted. Lines starting with ';' or '#' are comments. Missing file: empty.
QHash<QString, QString> read_ini_values(const QString& path);

// Sets one key, leaving every other line of the file as it is; creates the group or the file if needed.
bool write_ini_value(const QString& path, const QString& group, const QString& key, const QString& value);
