#include "codec/ini_text.h"
#include "link/sensor_catalogue.h"
#include "link/wireless_system.h"

#include <QStringList>

sensor_type unknown_sensor_type() {
    sensor_type t;
    t.title = QStringLiteral("Unknown");
    t.nb_data = 8;
    t.coeffs.fill(1.0f);
    return t;
}

// An absent key has no entries, so every channel takes the default; "KEY=" has one empty entry and "a;;b"
// three, the middle one empty.
static QStringList entries(const QHash<QString, QString>& values, const QString& key) {
    const auto found = values.constFind(key);
    return found == values.constEnd() ? QStringList() : found.value().split(QLatin1Char(';'));
}

sensor_type read_sensor_type(const QHash<QString, QString>& values, uint8_t type_code) {
    const QString group = QString::number(type_code) + QLatin1Char('/');
    const QString title = values.value(group + QLatin1String("TITLE"));
    if (title.isEmpty()) return unknown_sensor_type();

    sensor_type t;
    t.title = title;
    // QString's number parsing ignores the locale; an entry that is present but not a number gives 0.
    t.nb_data = static_cast<uint8_t>(values.value(group + QLatin1String("NB_DATA")).toUShort());
    const QStringList titles = entries(values, group + QLatin1String("TITLE_DATA"));
    const QStringList coeffs = entries(values, group + QLatin1String("COEFF"));
    const QStringList formats = entries(values, group + QLatin1String("FORMAT"));
    const QStringList units = entries(values, group + QLatin1String("UNIT"));
    const QStringList sizes = entries(values, group + QLatin1String("SIZE"));
    for (int k = 0; k < CHANNEL_COUNT; ++k) {
        t.data_titles[k] = titles.value(k);
        t.coeffs[k] = k < coeffs.size() ? coeffs[k].toFloat() : 1.0f;
        t.formats[k] = static_cast<uint8_t>(formats.value(k).toInt());
        t.units[k] = units.value(k);
        t.sizes[k] = static_cast<uint8_t>(sizes.value(k).toInt());
    }
    return t;
}

QString channel_text(const sensor_record& r, int k) {
    const double raw = r.sizes[k] != 0 ? r.values32[k] : r.values[k];
    return QString::number(raw * static_cast<double>(r.coeffs[k]), 'f', r.formats[k]) + r.units[k];
}

const sensor_type& sensor_catalogue::type(uint8_t type_code) {
    reload_if_changed();
    return types[type_code];
}

void sensor_catalogue::reload_if_changed() {
    // std::filesystem rather than QFileInfo: the modification time comes without a conversion to local time,
    // which would cost more than the rest of a status decode.
    namespace fs = std::filesystem;
    const fs::path file(path.toStdString());
    std::error_code error;
    const bool exists = fs::exists(file, error);
    const std::uintmax_t size = exists ? fs::file_size(file, error) : 0;
    const fs::file_time_type modified = exists ? fs::last_write_time(file, error) : fs::file_time_type();
    if (loaded && exists == seen_exists && size == seen_size && modified == seen_modified) return;
    const QHash<QString, QString> values = read_ini_values(path);
    for (int code = 0; code < 256; ++code)
        types[code] = read_sensor_type(values, static_cast<uint8_t>(code));
    loaded = true;
    seen_exists = exists;
    seen_size = size;
    seen_modified = modified;
}

void wireless_system::load_sensor_type(uint8_t index) {
    sensor_record& r = sensors[index];
    static_cast<sensor_type&>(r) = catalogue.type(r.type_code);
}

void wireless_system::use_catalogue(const QString& path) {
    catalogue = sensor_catalogue(path);
}
