/*
 * Keeps the registered sensors in the first sensor_count slots of sensors, with outputs holding
 * each slot's output files at the same index. Sensors join through add_sensor or through a status
 * report in detect mode, and delete_sensor closes the gap so the used slots stay packed. each_sec
 * advances the report age of every slot once a second. decode_status fills a record from a status
 * report and signals the change.
 */
#include "codec/frame_codec.h"
#include "data/output_files.h"
#include "link/wireless_system.h"

#include <QDebug>
#include <limits>

// Battery code to volts, sensor types up to 20.
static const double battery_table[16] = {0.0, 2.9, 3.0, 3.4, 2.2, 2.3, 2.4, 2.5,
                                         2.6, 2.7, 2.8, 3.1, 3.2, 3.3, 3.5, 3.7};

// Linear search over the used slots only; -1 when the serial is not registered.
int16_t wireless_system::get_index(uint32_t serial) const {
    for (int i = 0; i < sensor_count; ++i)
        if (sensors[i].serial == serial) return static_cast<int16_t>(i);
    return -1;
}

bool wireless_system::add_sensor(uint32_t serial) {
    // A serial already present counts as added and leaves its record untouched.
    if (get_index(serial) >= 0) return true;
    if (sensor_count >= MAX_SENSORS) {
        qDebug() << "registry full, sensor" << serial_text(serial) << "not added";
        emit registry_full(serial);
        return false;
    }
    const uint8_t n = static_cast<uint8_t>(sensor_count);
    // A fresh slot: nothing of a sensor deleted earlier may leak into the new one (open files above all).
    sensors[n] = sensor_record{};
    outputs[n].reset();
    sensor_record& r = sensors[n];
    r.serial = serial;
    // The type comes from bits 16 to 23 of the serial, passed through bcd_decode; a zero byte
    // gives type 0.
    const uint8_t type_byte = static_cast<uint8_t>(serial >> 16);
    r.type_code = type_byte ? bcd_decode(type_byte) : 0;
    r.age = -1;
    load_sensor_type(n);
    ++sensor_count;
    return true;
}

void wireless_system::delete_sensor(uint32_t serial) {
    const int i = get_index(serial);
    if (i < 0) return;
    // Every sensor after the deleted one moves down one index, so an index taken before the delete
    // names another sensor after it.
    const int last = sensor_count - 1;
    // Files still open for the deleted sensor are closed when its output_files goes.
    for (int k = i; k < last; ++k) {
        sensors[k] = std::move(sensors[k + 1]);
        outputs[k] = std::move(outputs[k + 1]);
    }
    sensors[last] = sensor_record{};
    outputs[last].reset();
    --sensor_count;
}

void wireless_system::each_sec() {
    for (int i = 0; i < sensor_count; ++i) {
        int16_t& age = sensors[i].age;
        // Stops at the top rather than wrapping to a negative "no report yet".
        if (age >= 0 && age < std::numeric_limits<int16_t>::max()) ++age;
    }
}

void wireless_system::decode_status(const QByteArray& report) {
    if (report.size() != STATUS_REPORT_SIZE) return;
    const uint32_t serial = le32(report, 1);
    // Without detect mode, or with byte 44 at zero, a report from an unregistered serial is
    // ignored.
    if (detect_mode && byte_at(report, 44) != 0) add_sensor(serial);
    const int16_t i = get_index(serial);
    if (i < 0) return;
    const uint8_t index = static_cast<uint8_t>(i);
    sensor_record& r = sensors[index];
    r.type_code = bcd_decode(byte_at(report, 5));
    if (r.type_code != 0) {
        r.version = byte_at(report, 6);
        r.period_code = byte_at(report, 7);
        r.channel_mask = le16(report, 8);
        r.memory = byte_at(report, 10);
        qDebug() << "datarec" << serial_text(serial) << r.channel_mask;
        const uint8_t battery = byte_at(report, 11);
        if (r.type_code > 20)
            r.vbat = (battery + 170) / 100.0;
        else
            // Codes beyond the table have no meaning; 0 V is what an absent reading shows.
            r.vbat = battery < 16 ? battery_table[battery] : 0.0;
        r.start_time = unpack_datetime(report, 12);
        r.values_time = unpack_datetime(report, 18);
        load_sensor_type(index);
        // Only the first two channels with a nonzero size get a 32-bit value; their high halves
        // come from offsets 40 and 42 in that order. For example, low half 0x1234 with high half
        // 0x0001 gives 0x00011234.
        int extension = 0;
        for (int k = 0; k < 8; ++k) {
            r.values[k] = static_cast<int16_t>(le16(report, 24 + 2 * k));
            if (r.sizes[k] != 0 && extension < 2) {
                const uint32_t high = le16(report, 40 + 2 * extension);
                r.values32[k] = static_cast<int32_t>(static_cast<uint16_t>(r.values[k]) | high << 16);
                ++extension;
            }
        }
        for (int k = 0; k < 8; ++k)
            r.read_value[k] = byte_at(report, 61 + k);
        r.clock_offset = le16(report, 69);
        r.clock = r.values_time.addSecs(r.clock_offset);
    } else {
        // Type 0 clears these fields and leaves times and channel values as they were.
        r.version = 0;
        r.period_code = 0;
        r.channel_mask = 0;
        r.memory = 0;
        r.vbat = 0.0;
        load_sensor_type(index);
    }
    r.rssi = byte_at(report, 44);
    // Read as a signed byte, so 0x80 to 0xFF give a negative age, which each_sec never advances.
    r.age = static_cast<int8_t>(byte_at(report, 45));
    emit sensor_changed(index, CMD_STATUS);
}
