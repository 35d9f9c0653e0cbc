#include "codec/ini_text.h"

#include <QFile>
#include <QSaveFile>
#include <QTextCodec>
#include <QVector>

namespace {

// One line of the file: its bytes as they are, its end ("\n", "\r\n", or nothing on a last line without
// one), and its text.
struct ini_line {
    QByteArray bytes;
    QByteArray end;
    QString text;
};

// UTF-8 when the whole file is valid UTF-8, Latin-1 otherwise (a file saved in an 8-bit encoding).
QTextCodec* codec_for(const QByteArray& data) {
    QTextCodec* utf8 = QTextCodec::codecForName("UTF-8");
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    utf8->toUnicode(data.constData(), data.size(), &state);
    return state.invalidChars == 0 ? utf8 : QTextCodec::codecForName("ISO-8859-1");
}

QVector<ini_line> split_lines(const QByteArray& data) {
    QTextCodec* codec = codec_for(data);
    QVector<ini_line> lines;
    int from = 0;
    while (from < data.size()) {
        int newline = data.indexOf('\n', from);
        ini_line line;
        if (newline < 0) {
            line.bytes = data.mid(from);
            from = data.size();
        } else {
            const bool crlf = newline > from && data.at(newline - 1) == '\r';
            line.bytes = data.mid(from, newline - from - (crlf ? 1 : 0));
            line.end = crlf ? QByteArray("\r\n") : QByteArray("\n");
            from = newline + 1;
        }
        // Sizes are given, so a NUL byte is an ordinary character and not the end of the text.
        line.text = codec->toUnicode(line.bytes.constData(), line.bytes.size());
        if (lines.isEmpty() && line.text.startsWith(QChar(0xFEFF))) line.text.remove(0, 1);
        lines.append(line);
    }
    return lines;
}

QByteArray file_bytes(const QString& path) {
    if (path.isEmpty()) return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

bool is_comment(const QString& line) {
    return line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#'));
}

// "[name]" gives name; anything else gives a null string.
QString section_name(const QString& line) {
    if (line.size() >= 2 && line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']')))
        return line.mid(1, line.size() - 2).trimmed();
    return {};
}

// The key of a "key=value" line (trimmed), or a null string.
QString key_of(const QString& line) {
    const int equals = line.indexOf(QLatin1Char('='));
    return equals > 0 ? line.left(equals).trimmed() : QString();
}

// Value of c as a digit of base, or -1.
int digit_value(QChar c, int base) {
    const int v = c >= QLatin1Char('0') && c <= QLatin1Char('9')   ? c.unicode() - '0'
                  : c >= QLatin1Char('a') && c <= QLatin1Char('f') ? c.unicode() - 'a' + 10
                  : c >= QLatin1Char('A') && c <= QLatin1Char('F') ? c.unicode() - 'A' + 10
                                                                   : -1;
    return v < base ? v : -1;
}

bool is_hex_digit(QChar c) {
    return digit_value(c, 16) >= 0;
}

// Reads the digits of base from text[k] on; k ends after them.
uint read_number(const QString& text, int& k, int base, int max_digits) {
    uint value = 0;
    for (int digits = 0; k < text.size() && digits < max_digits && digit_value(text[k], base) >= 0; ++digits)
        value = value * uint(base) + uint(digit_value(text[k++], base));
    return value;
}

const char* const SIMPLE_ESCAPES = "a\ab\bf\fn\nr\rt\tv\v\"\"''\\\\??";

QString simple_escape(QChar c) {
    for (const char* e = SIMPLE_ESCAPES; *e; e += 2)
        if (c == QLatin1Char(e[0])) return QString(QLatin1Char(e[1]));
    return {};
}

} // namespace

QString decode_ini_value(const QString& raw) {
    QString out;
    for (int k = 0; k < raw.size();) {
        const QChar c = raw[k];
        if (c == QLatin1Char('"')) {
            ++k;
            continue;
        }
        if (c != QLatin1Char('\\') || k + 1 == raw.size()) {
            out.append(c);
            ++k;
            continue;
        }
        const QChar e = raw[k + 1];
        k += 2;
        if (e == QLatin1Char('x') && k < raw.size() && is_hex_digit(raw[k])) {
            uint code = read_number(raw, k, 16, 8);
            if (code > 0x10FFFF) code = QChar::ReplacementCharacter;
            out.append(QString::fromUcs4(&code, 1));
        } else if (e >= QLatin1Char('0') && e <= QLatin1Char('7')) {
            --k;
            out.append(QChar(ushort(read_number(raw, k, 8, 3))));
        } else {
            const QString simple = simple_escape(e);
            // An unknown escape keeps its character.
            out.append(simple.isEmpty() ? QString(e) : simple);
        }
    }
    return out;
}

QByteArray encode_ini_value(const QString& value) {
    QByteArray out;
    bool escape_hex_digit = false;
    for (const QChar c : value) {
        const ushort u = c.unicode();
        if (escape_hex_digit && is_hex_digit(c)) {
            out += "\\x" + QByteArray::number(u, 16);
            continue;
        }
        escape_hex_digit = false;
        if (c == QLatin1Char('\\') || c == QLatin1Char('"')) {
            out += '\\';
            out += char(u);
        } else if (u < 0x20 || u >= 0x7F) {
            // Escaped rather than encoded, so the line reads the same whatever the file's encoding.
            out += "\\x" + QByteArray::number(u, 16);
            escape_hex_digit = true;
        } else {
            out += char(u);
        }
    }
    if (!value.isEmpty() && (value.front().isSpace() || value.back().isSpace())) out = '"' + out + '"';
    return out;
}

QHash<QString, QString> read_ini_values(const QString& path) {
    QHash<QString, QString> values;
    QString group;
    for (const ini_line& raw : split_lines(file_bytes(path))) {
        const QString line = raw.text.trimmed();
        if (line.isEmpty() || is_comment(line)) continue;
        const QString section = section_name(line);
        if (!section.isNull()) {
            group = section;
            continue;
        }
        const QString key = key_of(line);
        if (key.isNull()) continue;
        const QString full_key = group.isEmpty() ? key : group + QLatin1Char('/') + key;
        values.insert(full_key, decode_ini_value(line.mid(line.indexOf(QLatin1Char('=')) + 1).trimmed()));
    }
    return values;
}

bool write_ini_value(const QString& path, const QString& group, const QString& key, const QString& value) {
    const QByteArray original = file_bytes(path);
    QVector<ini_line> lines = split_lines(original);
    const QByteArray eol =
        !lines.isEmpty() && lines.first().end == "\r\n" ? QByteArray("\r\n") : QByteArray("\n");
    const QByteArray encoded = encode_ini_value(value);

    // The reader keeps the last definition, so that is the one to change; a new key goes at the end of the
    // last section of the group.
    int definition = -1;
    int group_end = -1;
    QString current;
    for (int k = 0; k < lines.size(); ++k) {
        const QString line = lines[k].text.trimmed();
        const QString section = section_name(line);
        if (!section.isNull()) {
            current = section;
            if (current == group) group_end = k;
            continue;
        }
        if (current != group || line.isEmpty() || is_comment(line)) continue;
        group_end = k;
        if (key_of(line) == key) definition = k;
    }

    if (definition >= 0) {
        // Everything up to the value stays as it was: the key's spelling, the spaces around '='.
        ini_line& line = lines[definition];
        int start = line.bytes.indexOf('=') + 1;
        while (start < line.bytes.size() && (line.bytes.at(start) == ' ' || line.bytes.at(start) == '\t'))
            ++start;
        line.bytes = line.bytes.left(start) + encoded;
    } else if (group_end >= 0) {
        if (lines[group_end].end.isEmpty()) lines[group_end].end = eol;
        lines.insert(group_end + 1, ini_line{key.toUtf8() + '=' + encoded, eol, QString()});
    } else {
        if (!lines.isEmpty()) {
            if (lines.last().end.isEmpty()) lines.last().end = eol;
            if (!lines.last().text.trimmed().isEmpty()) lines.append(ini_line{QByteArray(), eol, QString()});
        }
        lines.append(ini_line{'[' + group.toUtf8() + ']', eol, QString()});
        lines.append(ini_line{key.toUtf8() + '=' + encoded, eol, QString()});
    }

    QByteArray data;
    data.reserve(original.size() + encoded.size() + 32);
    for (const ini_line& line : qAsConst(lines))
        data += line.bytes + line.end;
    if (data == original && QFile::exists(path)) return true;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(data);
    return file.commit();
}
