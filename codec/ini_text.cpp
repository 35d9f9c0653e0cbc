#include "codec/ini_text.h"

#include <QFile>
#include <QSaveFile>
#include <QStringList>

static QStringList file_lines(const QString& path) {
    if (path.isEmpty()) return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QString text = QString::fromUtf8(file.readAll());
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

static bool is_comment(const QString& line) {
    return line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#'));
}

// "[name]" gives name; anything else gives a null string.
static QString section_name(const QString& line) {
    if (line.size() >= 2 && line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']')))
        return line.mid(1, line.size() - 2).trimmed();
    return {};
}

static QString unquoted(const QString& value) {
    if (value.size() < 2 || !value.startsWith(QLatin1Char('"')) || !value.endsWith(QLatin1Char('"')))
        return value;
    QString out;
    const QString inner = value.mid(1, value.size() - 2);
    for (int k = 0; k < inner.size(); ++k) {
        if (inner[k] == QLatin1Char('\\') && k + 1 < inner.size()) ++k;
        out.append(inner[k]);
    }
    return out;
}

QHash<QString, QString> read_ini_values(const QString& path) {
    QHash<QString, QString> values;
    QString group;
    for (const QString& raw : file_lines(path)) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || is_comment(line)) continue;
        const QString section = section_name(line);
        if (!section.isNull()) {
            group = section;
            continue;
        }
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0) continue;
        const QString key = line.left(equals).trimmed();
        const QString full_key = group.isEmpty() ? key : group + QLatin1Char('/') + key;
        values.insert(full_key, unquoted(line.mid(equals + 1).trimmed()));
    }
    return values;
}

bool write_ini_value(const QString& path, const QString& group, const QString& key, const QString& value) {
    QStringList lines = file_lines(path);
    const QString entry = key + QLatin1Char('=') + value;
    int section_start = -1; // line of "[group]"
    int last_of_group = -1; // where a new key of the group goes after
    bool replaced = false;
    for (int k = 0; k < lines.size() && !replaced; ++k) {
        const QString line = lines[k].trimmed();
        const QString section = section_name(line);
        if (!section.isNull()) {
            if (section_start >= 0) break;
            if (section == group) section_start = last_of_group = k;
            continue;
        }
        if (section_start < 0 || line.isEmpty() || is_comment(line)) continue;
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals > 0 && line.left(equals).trimmed() == key) {
            lines[k] = entry;
            replaced = true;
        }
        last_of_group = k;
    }
    if (section_start < 0) {
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty()) lines.append(QString());
        lines.append(QLatin1Char('[') + group + QLatin1Char(']'));
        lines.append(entry);
    } else if (!replaced) {
        lines.insert(last_of_group + 1, entry);
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(lines.join(QLatin1Char('\n')).toUtf8() + '\n');
    return file.commit();
}
