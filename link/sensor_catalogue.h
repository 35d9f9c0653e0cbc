#pragma once
// The sensor type catalogue kept in sensor.ini: per type code, a name and the display parameters of each
// channel. Sensor types are data; nothing in the program switches on a type number to show a value.
#include "data/sensor_record.h"

#include <QString>
#include <array>
#include <cstdint>
#include <filesystem>

#include <QHash>

// What a type without a TITLE gets: "Unknown", 8 data columns, plain channels.
sensor_type unknown_sensor_type();
// Group `type_code` of the catalogue's "group/key" values (read_ini_values). Numbers are read with a point as
// decimal separator, whatever the locale.
sensor_type read_sensor_type(const QHash<QString, QString>& values, uint8_t type_code);

// Channel k of a record as shown and exported: the raw value (32-bit for a counter channel) times its
// coefficient, with its decimals, followed directly by its unit.
QString channel_text(const sensor_record& r, int k);

// sensor.ini, parsed once and parsed again only when the file changes, so that the lookup done at every
// status report costs a stat() while an edit still takes effect at the next report.
class sensor_catalogue {
  public:
    explicit sensor_catalogue(QString path) : path(std::move(path)) {}
    const sensor_type& type(uint8_t type_code);

  private:
    void reload_if_changed();

    QString path;
    bool loaded = false;
    bool seen_exists = false;
    std::uintmax_t seen_size = 0;
    std::filesystem::file_time_type seen_modified;
    std::array<sensor_type, 256> types;
};
