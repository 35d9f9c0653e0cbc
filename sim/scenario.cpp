/*
 * Reads a simulator scenario from an INI-style file and parses the behaviour strings the command
 * line also accepts. read_ini splits the file into groups, keeping key order and line numbers.
 * load_scenario hands each group to read_dongle or read_sensor, which check values through
 * group_reader and report them as "file:line: key: problem". Errors are collected in the caller's
 * list instead of stopping at the first one, and load_scenario succeeds only when it adds none.
 * channel_motion::value_at turns a parsed channel shape into a sample at time t.
 */
#include "sim/scenario.h"

#include "codec/frame_codec.h"
#include "sim/sensor_memory.h"

#include <QFile>
#include <QTextStream>
#include <algorithm>
#include <cmath>

// The four shapes: constant gives a; ramp goes from a towards b over period c, then repeats; sine
// gives a + b·sin(2πt/c); counter gives a + floor(b·t) modulo 2^32. For example, a ramp with a=0,
// b=100 and c=10 at t=25 has phase 0.5 and gives 50.
int64_t channel_motion::value_at(double t) const {
    double v = a;
    switch (shape) {
    case motion_shape::constant:
        break;
    case motion_shape::ramp: {
        // The fraction of the current period, from 0 up to but not including 1; when c is not
        // positive the ramp stays at a.
        const double phase = c > 0 ? t / c - std::floor(t / c) : 0;
        v = a + (b - a) * phase;
        break;
    }
    case motion_shape::sine:
        v = c > 0 ? a + b * std::sin(2 * M_PI * t / c) : a;
        break;
    case motion_shape::counter: {
        const int64_t count = static_cast<int64_t>(a) + static_cast<int64_t>(std::floor(b * t));
        // The double modulo keeps the result in 0..4294967295 even for a negative count; for
        // example, -1 becomes 4294967295. Counters skip the 16-bit clamp below.
        return ((count % 0x100000000LL) + 0x100000000LL) % 0x100000000LL;
    }
    }
    // Rounded and clamped to the signed 16-bit range; a sine with a=0 and b=40000 has its peaks
    // cut to 32767 and -32768.
    return std::clamp<int64_t>(std::llround(v), -32768, 32767);
}

// Limits of the numbers of a channel shape: a counter's start and rate, any other value or time.
constexpr double COUNTER_LIMIT = 4294967295.0;
// Bound on a counter's rate, in either direction.
constexpr double RATE_LIMIT = 65536.0;
// Bound on every other number: a level, an amplitude or a period.
constexpr double VALUE_LIMIT = 1e9;

// True when any entry names this capture and half; an empty list means nothing is lost.
bool waveform_settings::half_lost(int capture, waveform_half half) const {
    for (const waveform_loss& loss : lost)
        if (loss.capture == capture && loss.half == half) return true;
    return false;
}

// The first entry for the capture wins; 0 means the capture is not delayed.
int waveform_settings::delay_of(int capture) const {
    for (const waveform_delay& delay : late)
        if (delay.capture == capture) return delay.ms;
    return 0;
}

// Text is "shape:n1[:n2[:n3]]" with exactly the shape's count of numbers; on any failure *out is
// left untouched.
bool parse_motion(const QString& text, channel_motion* out, QString* error) {
    const QStringList parts = text.trimmed().split(QLatin1Char(':'));
    struct shape_syntax {
        const char* name;
        motion_shape shape;
        int numbers;
    };
    static const shape_syntax shapes[] = {{"constant", motion_shape::constant, 1},
                                          {"ramp", motion_shape::ramp, 3},
                                          {"sine", motion_shape::sine, 3},
                                          {"counter", motion_shape::counter, 2}};
    for (const shape_syntax& s : shapes) {
        if (parts.first() != QLatin1String(s.name)) continue;
        if (parts.size() != s.numbers + 1) {
            *error = QStringLiteral("\"%1\": %2 takes %3 numbers").arg(text, parts.first()).arg(s.numbers);
            return false;
        }
        double numbers[3] = {0, 0, 0};
        for (int k = 0; k < s.numbers; ++k) {
            bool ok = false;
            numbers[k] = parts.at(k + 1).toDouble(&ok);
            // Values beyond these could not be rounded or counted without overflowing.
            const bool counter = s.shape == motion_shape::counter;
            // Counter start 0..4294967295, counter rate within ±65536, other numbers within ±1e9;
            // the third number (a ramp's or sine's period) must not be negative, so
            // "sine:0:100:-1" is rejected.
            const double high = counter && k == 0 ? COUNTER_LIMIT : counter ? RATE_LIMIT : VALUE_LIMIT;
            // A counter's start and any number of seconds are not negative.
            const double low = (counter && k == 0) || k == 2 ? 0 : -high;
            if (!ok || !std::isfinite(numbers[k]) || numbers[k] < low || numbers[k] > high) {
                *error = QStringLiteral("\"%1\": \"%2\" is not a number from %3 to %4")
                             .arg(text, parts.at(k + 1))
                             .arg(low, 0, 'f', 0)
                             .arg(high, 0, 'f', 0);
                return false;
            }
        }
        *out = {s.shape, numbers[0], numbers[1], numbers[2]};
        return true;
    }
    *error = QStringLiteral("\"%1\": expected constant, ramp, sine or counter").arg(text);
    return false;
}

namespace {

// "name:N" or "name:N:M" with numbers from 0 on; the numbers after the name in out, at most `count`.
bool numbered(const QStringList& parts, int required, int count, int* out, const QString& text,
              QString* error) {
    // Takes between `required` and `count` numbers; for example, update_ack_late needs one and
    // accepts two. The message gives the upper count.
    if (parts.size() - 1 < required || parts.size() - 1 > count) {
        *error = QStringLiteral("\"%1\": %2 takes %3 number(s)").arg(text, parts.first()).arg(count);
        return false;
    }
    for (int k = 1; k < parts.size(); ++k) {
        bool ok = false;
        // A non-number or a negative number fails, and numbers already stored in out before it
        // stay there.
        out[k - 1] = parts.at(k).toInt(&ok);
        if (!ok || out[k - 1] < 0) {
            *error = QStringLiteral("\"%1\": bad number \"%2\"").arg(text, parts.at(k));
            return false;
        }
    }
    return true;
}

// The firmware update mode's faults; false with error empty when `name` is not one.
bool parse_firmware_fault(const QStringList& parts, const QString& item, sensor_config* sensor, QString* error) {
    const QString& name = parts.first();
    // n[1] starts as the current late-ack delay, so "fw_ack_late:K" without MS keeps the delay set
    // earlier.
    int n[2] = {0, sensor->fw_ack_late_ms};
    int* target = name == QLatin1String("fw_frame_lost")  ? &sensor->fw_frame_lost
                  : name == QLatin1String("fw_ack_lost")  ? &sensor->fw_ack_lost
                  : name == QLatin1String("fw_false_ack") ? &sensor->fw_false_ack
                  : name == QLatin1String("fw_ack_delay") ? &sensor->fw_ack_ms
                  : name == QLatin1String("fw_restart")   ? &sensor->fw_restart_ms
                  : name == QLatin1String("fw_ack_late")  ? &sensor->fw_ack_late
                                                          : nullptr;
    // Returns false with error untouched, so a caller that cleared error can tell an unknown name
    // from a bad number.
    if (!target) return false;
    const bool late = target == &sensor->fw_ack_late;
    if (!numbered(parts, 1, late ? 2 : 1, n, item, error)) return false;
    *target = n[0];
    if (late) sensor->fw_ack_late_ms = n[1];
    return true;
}

} // namespace

bool parse_sensor_behaviour(const QString& text, sensor_config* sensor, QString* error) {
    // Empty items are skipped, so "slow,,silent" reads as "slow,silent"; text with no items at all
    // fails.
    const QStringList items = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (items.isEmpty()) {
        *error = QStringLiteral("\"%1\": expected normal, slow, slow:MS or silent").arg(text);
        return false;
    }
    for (const QString& item : items) {
        const QStringList parts = item.trimmed().split(QLatin1Char(':'));
        const QString& name = parts.first();
        // Exactly one number must follow the name: "drop_page:3" passes, while "drop_page" or
        // "drop_page:3:4" give -1 and fail.
        const auto number = [&](int* out) {
            bool ok = false;
            *out = parts.size() == 2 ? parts.at(1).toInt(&ok) : -1;
            if (!ok || *out < 0) *error = QStringLiteral("\"%1\": bad number").arg(item.trimmed());
            return ok && *out >= 0;
        };
        int n = 0;
        // Cleared per item, so after parse_firmware_fault an empty error means the name was not
        // recognised.
        error->clear();
        // Items are applied in order: a later normal, silent or slow replaces an earlier one,
        // while drop_page and corrupt_page add to their lists.
        if (name == QLatin1String("normal") && parts.size() == 1) {
            sensor->behaviour = sensor_behaviour::normal;
        } else if (name == QLatin1String("silent") && parts.size() == 1) {
            sensor->behaviour = sensor_behaviour::silent;
        } else if (name == QLatin1String("slow") && parts.size() <= 2) {
            sensor->behaviour = sensor_behaviour::slow;
            if (parts.size() == 2) {
                if (!number(&n)) return false;
                sensor->slow_ms = n;
            }
        } else if (name == QLatin1String("drop_page")) {
            if (!number(&n)) return false;
            sensor->dropped_pages.push_back(n);
        } else if (name == QLatin1String("corrupt_page")) {
            if (!number(&n)) return false;
            sensor->corrupted_pages.push_back(n);
        } else if (name == QLatin1String("lose_end") && parts.size() == 1) {
            sensor->action_end_lost = true;
        } else if (!parse_firmware_fault(parts, item.trimmed(), sensor, error)) {
            if (error->isEmpty())
                *error = QStringLiteral("\"%1\": expected normal, slow, slow:MS, silent, drop_page:N, "
                                        "corrupt_page:N, lose_end or a firmware fault")
                             .arg(item.trimmed());
            return false;
        }
    }
    return true;
}

bool parse_dongle_behaviours(const QString& text, dongle_config* dongle, QString* error) {
    const QStringList names = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (QString item : names) {
        item = item.trimmed();
        const QStringList parts = item.split(QLatin1Char(':'));
        const QString& name = parts.first();
        int n[2] = {0, 0};
        bool ok = true;
        // The numbered update faults are handled first; any other name starting with "update_ack"
        // is rejected here.
        if (name.startsWith(QLatin1String("update_ack")) || name == QLatin1String("update_handshake_from")) {
            if (name == QLatin1String("update_handshake_from")) {
                ok = numbered(parts, 1, 1, n, item, error);
                dongle->update_handshake_from = n[0];
            } else if (name == QLatin1String("update_ack_missing")) {
                ok = numbered(parts, 1, 1, n, item, error);
                dongle->update_ack_missing = n[0];
            } else if (name == QLatin1String("update_ack_stray")) {
                ok = numbered(parts, 1, 1, n, item, error);
                dongle->update_ack_stray = n[0];
            } else if (name == QLatin1String("update_ack_late")) {
                // Starts from the current delay, so "update_ack_late:K" without MS keeps it.
                n[1] = dongle->update_ack_late_ms;
                ok = numbered(parts, 1, 2, n, item, error);
                dongle->update_ack_late = n[0];
                dongle->update_ack_late_ms = n[1];
            } else {
                *error = QStringLiteral("unknown dongle behaviour \"%1\"").arg(item);
                return false;
            }
            if (!ok) return false;
            continue;
        }
        if (name == QLatin1String("v1"))
            dongle->first_generation = true;
        else if (name == QLatin1String("silent"))
            dongle->silent = true;
        else if (name == QLatin1String("first_frame_lost"))
            dongle->first_frame_lost = true;
        else if (name == QLatin1String("bad_checksum"))
            dongle->bad_checksum = true;
        else if (name == QLatin1String("noisy"))
            dongle->noisy = true;
        else if (name == QLatin1String("update_no_handshake"))
            dongle->update_no_handshake = true;
        else if (name == QLatin1String("update_handshake_split"))
            dongle->update_handshake_split = true;
        else if (name == QLatin1String("update_handshake_stray"))
            dongle->update_handshake_stray = true;
        else if (item.startsWith(QLatin1String("byte_errors:"))) {
            bool rate_ok = false;
            bool seed_ok = parts.size() == 2;
            // byte_errors:RATE[:SEED], the seed 1 when absent; with more than three parts the rate
            // is -1 and fails. The range test also rejects NaN, since every comparison with it is
            // false.
            const double rate = parts.size() <= 3 ? parts.at(1).toDouble(&rate_ok) : -1;
            const uint seed = parts.size() == 3 ? parts.at(2).toUInt(&seed_ok) : 1;
            if (!rate_ok || !seed_ok || !(rate >= 0 && rate <= 1)) {
                *error =
                    QStringLiteral("\"%1\": expected byte_errors:RATE[:SEED], RATE from 0 to 1").arg(item);
                return false;
            }
            dongle->byte_error_rate = rate;
            dongle->noise_seed = seed;
        } else if (item == QLatin1String("stray_byte")) {
            dongle->stray_byte = true;
        } else if (item != QLatin1String("normal")) {
            *error = QStringLiteral("unknown dongle behaviour \"%1\"").arg(item);
            return false;
        }
    }
    return true;
}

// Returns an invalid date for text not in exactly this format, empty text included; callers check
// isValid.
QDateTime parse_sim_datetime(const QString& text) {
    return QDateTime::fromString(text.trimmed(), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

namespace {

// One "[group]" of the file, keys in their order. QSettings would cut values at ';' and sort the groups.
struct ini_group {
    // Text between the brackets, trimmed.
    QString name;
    // Line number of the group's header, used in messages about the group as a whole.
    int line = 0;
    // Key and value pairs in file order; a key given twice appears twice.
    std::vector<std::pair<QString, QString>> entries;
    // Line number of each entry, at the same index as in entries.
    std::vector<int> lines;
};

// Returns false only when the file cannot be opened. Malformed lines add an error and are skipped,
// so callers must also look at errors. Only whole lines starting with ';' or '#' are comments, so
// "a=1;x" keeps "1;x" as its value.
bool read_ini(const QString& path, std::vector<ini_group>* groups, QStringList* errors) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        errors->append(QStringLiteral("%1: cannot open").arg(path));
        return false;
    }
    QTextStream in(&file);
    int number = 0;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        ++number;
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            // A repeated group name makes a second group and does not merge with the first.
            groups->push_back({line.mid(1, line.size() - 2).trimmed(), number, {}, {}});
            continue;
        }
        const int eq = line.indexOf(QLatin1Char('='));
        // Fails for a key before any group, a line with no '=', or a line starting with '='.
        if (eq <= 0 || groups->empty()) {
            errors->append(QStringLiteral("%1:%2: expected [group] or key=value").arg(path).arg(number));
            continue;
        }
        // The value is everything after the first '=', so a value can itself contain '='.
        groups->back().entries.emplace_back(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
        groups->back().lines.push_back(number);
    }
    return true;
}

// Reads the numbers of one group, reporting "file:line: key: problem".
class group_reader {
  public:
    // Keeps path by reference, so the reader must not outlive the string it was given.
    group_reader(const QString& path, QStringList* errors) : path(path), errors(errors) {}

    void fail(int line, const QString& key, const QString& problem) {
        errors->append(QStringLiteral("%1:%2: %3: %4").arg(path).arg(line).arg(key, problem));
    }

    // Parses value in the given base and checks low..high inclusive; on failure *out is left as it
    // was.
    bool number(int line, const QString& key, const QString& value, int base, qint64 low, qint64 high,
                qint64* out) {
        bool ok = false;
        const qint64 v = value.toLongLong(&ok, base);
        if (!ok || v < low || v > high) {
            fail(line, key,
                 QStringLiteral("\"%1\" is not a number from %2 to %3").arg(value).arg(low).arg(high));
            return false;
        }
        *out = v;
        return true;
    }

    // Comma-separated "N" or "N:M" items; M is parsed in mbase.
    bool pairs(int line, const QString& key, const QString& value, int mbase,
               std::vector<std::pair<int, qint64>>* out, bool second_required) {
        // Each item is "N" or "N:M", with N a page index from 0 to RING_PAGES-1 and M stored as -1
        // when absent. The first bad item ends the call, and items before it stay in out.
        for (const QString& item : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const QStringList parts = item.trimmed().split(QLatin1Char(':'));
            bool ok = parts.size() <= 2 && (parts.size() == 2 || !second_required);
            const int first = ok ? parts.at(0).toInt(&ok) : 0;
            qint64 second = -1;
            if (ok && parts.size() == 2) second = parts.at(1).toLongLong(&ok, mbase);
            if (!ok || first < 0 || first >= RING_PAGES) {
                fail(line, key, QStringLiteral("bad item \"%1\"").arg(item));
                return false;
            }
            out->emplace_back(first, second);
        }
        return true;
    }

    const QString& path;
    QStringList* errors;
};

// Unknown keys and bad values are reported and reading goes on; a bad value leaves its field as it
// was.
void read_dongle(const QString& path, const ini_group& group, dongle_config* dongle, QStringList* errors) {
    group_reader r(path, errors);
    for (size_t e = 0; e < group.entries.size(); ++e) {
        const auto& [key, value] = group.entries[e];
        const int line = group.lines[e];
        qint64 v = 0;
        QString error;
        if (key == QLatin1String("channel")) {
            if (r.number(line, key, value, 10, 0, 255, &v)) dongle->channel = static_cast<uint8_t>(v);
        } else if (key == QLatin1String("version")) {
            if (r.number(line, key, value, 10, 0, 255, &v)) dongle->version = static_cast<uint8_t>(v);
        } else if (key == QLatin1String("behaviour")) {
            if (!parse_dongle_behaviours(value, dongle, &error)) r.fail(line, key, error);
        } else if (key == QLatin1String("new_version")) {
            if (r.number(line, key, value, 10, 0, 255, &v)) dongle->new_version = static_cast<int>(v);
        } else if (key == QLatin1String("refuse_channels")) {
            // Each channel is checked on its own; bad ones are reported and good ones kept.
            for (const QString& item : value.split(QLatin1Char(','), Qt::SkipEmptyParts))
                if (r.number(line, key, item.trimmed(), 10, 0, 255, &v))
                    dongle->refused_channels.push_back(static_cast<uint8_t>(v));
        } else {
            r.fail(line, key, QStringLiteral("unknown key"));
        }
    }
}

// Keys are applied in file order, so a later key overrides an earlier one. The checks after the
// loop look at the finished configuration and fill in the type, end-marker seconds and memory
// start when they are not set.
void read_sensor(const QString& path, const ini_group& group, sensor_config* s, QStringList* errors) {
    group_reader r(path, errors);
    bool type_given = false;
    for (size_t e = 0; e < group.entries.size(); ++e) {
        const auto& [key, value] = group.entries[e];
        const int line = group.lines[e];
        qint64 v = 0;
        QString error;
        std::vector<std::pair<int, qint64>> items;
        if (key == QLatin1String("serial")) {
            if (r.number(line, key, value, 16, 1, 0xFFFFFFFFLL, &v)) s->serial = static_cast<uint32_t>(v);
        } else if (key == QLatin1String("type")) {
            // Records whether the type was read without error; when it was not, the type is
            // derived from the serial below (unless the sensor uses the 8-channel layout).
            type_given = r.number(line, key, value, 10, 0, 99, &v);
            s->type = static_cast<uint8_t>(v);
        } else if (key == QLatin1String("version")) {
            if (r.number(line, key, value, 10, 0, 255, &v)) s->version = static_cast<uint8_t>(v);
        } else if (key == QLatin1String("period")) {
            if (r.number(line, key, value, 10, 0, 12, &v)) s->period_code = static_cast<uint8_t>(v);
        } else if (key == QLatin1String("channels")) {
            if (r.number(line, key, value, 16, 0, 0xFFFF, &v)) s->channels = static_cast<uint16_t>(v);
        } else if (key == QLatin1String("memory")) {
            if (r.number(line, key, value, 10, 0, 100, &v)) s->memory_percent = static_cast<int>(v);
        } else if (key == QLatin1String("battery")) {
            if (r.number(line, key, value, 10, 0, 255, &v)) s->battery = static_cast<uint8_t>(v);
        } else if (key == QLatin1String("clock_drift")) {
            // Drift in seconds, up to 100 years of 365 days either way.
            if (r.number(line, key, value, 10, -100LL * 365 * 86400, 100LL * 365 * 86400, &v))
                s->clock_drift = static_cast<int>(v);
        } else if (key == QLatin1String("rssi")) {
            if (r.number(line, key, value, 10, 0, 255, &v)) s->rssi = static_cast<uint8_t>(v);
        } else if (key == QLatin1String("behaviour")) {
            if (!parse_sensor_behaviour(value, s, &error)) r.fail(line, key, error);
        } else if (key == QLatin1String("slow_ms")) {
            if (r.number(line, key, value, 10, 0, 3600000, &v)) s->slow_ms = static_cast<int>(v);
        } else if (key.startsWith(QLatin1String("ch")) && key.size() > 2) {
            bool ok = false;
            const int channel = key.mid(2).toInt(&ok);
            // N must be written plainly and fall within 0..SIM_CHANNELS-1; "ch03" and "ch+3" fail
            // because the text must equal the number printed back.
            if (!ok || channel < 0 || channel >= SIM_CHANNELS || key.mid(2) != QString::number(channel))
                r.fail(line, key,
                       QStringLiteral("no such channel: channels are ch0 to ch%1").arg(SIM_CHANNELS - 1));
            else if (!parse_motion(value, &s->motion[channel], &error))
                r.fail(line, key, error);
        } else if (key == QLatin1String("pages")) {
            // Up to RING_PAGES inclusive, unlike ring_start, which is a page index.
            if (r.number(line, key, value, 10, 0, RING_PAGES, &v)) s->memory.pages = static_cast<int>(v);
        } else if (key == QLatin1String("ring_start")) {
            if (r.number(line, key, value, 10, 0, RING_PAGES - 1, &v))
                s->memory.ring_start = static_cast<int>(v);
        } else if (key == QLatin1String("memory_start")) {
            s->memory.start = parse_sim_datetime(value);
            // An invalid or out-of-range date is reported here and replaced by the default after
            // the loop.
            if (!s->memory.start.isValid() || s->memory.start.date().year() < 2000 ||
                s->memory.start.date().year() > 2063)
                r.fail(line, key, QStringLiteral("expected yyyy-MM-dd hh:mm:ss between 2000 and 2063"));
        } else if (key == QLatin1String("last_page_records")) {
            if (r.number(line, key, value, 10, 0, 255, &v)) s->memory.last_page_records = static_cast<int>(v);
        } else if (key == QLatin1String("gap")) {
            if (r.number(line, key, value, 10, 0, 10LL * 365 * 86400, &v))
                s->memory.gap_seconds = static_cast<int>(v);
        } else if (key == QLatin1String("erased")) {
            if (r.pairs(line, key, value, 10, &items, false))
                for (const auto& item : items)
                    s->memory.erased.push_back(item.first);
        } else if (key == QLatin1String("end_markers")) {
            if (r.pairs(line, key, value, 10, &items, false))
                for (const auto& [page, seconds] : items)
                    s->memory.end_markers.push_back({page, static_cast<int>(seconds)});
        } else if (key == QLatin1String("mask_changes")) {
            // Masks are hex, and each item must give one.
            if (r.pairs(line, key, value, 16, &items, true))
                for (const auto& [page, mask] : items)
                    s->memory.mask_changes.push_back({page, static_cast<uint16_t>(mask)});
        } else if (key == QLatin1String("waveform")) {
            // "VOLTS_RMS:AMPS_RMS:PHASE_DEGREES", for example "230:5:30"; a valid value also turns
            // the waveform on.
            const QStringList parts = value.split(QLatin1Char(':'));
            bool ok = parts.size() == 3;
            double numbers[3] = {0, 0, 0};
            for (int k = 0; ok && k < 3; ++k)
                numbers[k] = parts.at(k).toDouble(&ok);
            if (ok) {
                s->waveform.enabled = true;
                s->waveform.voltage_rms = numbers[0];
                s->waveform.current_rms = numbers[1];
                s->waveform.phase_degrees = numbers[2];
            } else {
                r.fail(line, key, QStringLiteral("expected VOLTS_RMS:AMPS_RMS:PHASE_DEGREES"));
            }
        } else if (key == QLatin1String("waveform_start_phase")) {
            bool ok = false;
            s->waveform.start_phase_degrees = value.toDouble(&ok);
            if (!ok) r.fail(line, key, QStringLiteral("expected degrees"));
        } else if (key == QLatin1String("waveform_currents")) {
            for (const QString& item : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                bool ok = false;
                const double amps = item.trimmed().toDouble(&ok);
                if (ok && amps >= 0)
                    s->waveform.currents.push_back(amps);
                else
                    r.fail(line, key, QStringLiteral("bad current \"%1\"").arg(item));
            }
        } else if (key == QLatin1String("waveform_cal_u")) {
            if (r.number(line, key, value, 10, 0, 32767, &v)) s->waveform.cal_u = static_cast<int>(v);
        } else if (key == QLatin1String("waveform_active_raw")) {
            if (r.number(line, key, value, 10, 0, 65535, &v)) s->waveform.active_raw = static_cast<int>(v);
        } else if (key == QLatin1String("waveform_lost")) {
            for (const QString& item : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                const QStringList parts = item.trimmed().split(QLatin1Char(':'));
                bool ok = parts.size() == 2;
                const int capture = ok ? parts.at(0).toInt(&ok) : 0;
                // value(1) gives an empty string when the part is missing, so the check below
                // fails instead of reading past the list.
                const QString half = parts.value(1);
                if (ok && capture >= 0 && (half == QLatin1String("first") || half == QLatin1String("second")))
                    s->waveform.lost.push_back({capture, half == QLatin1String("first")
                                                             ? waveform_half::first
                                                             : waveform_half::second});
                else
                    r.fail(line, key,
                           QStringLiteral("bad item \"%1\", expected CAPTURE:first or CAPTURE:second")
                               .arg(item));
            }
        } else if (key == QLatin1String("waveform_late")) {
            for (const QString& item : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                const QStringList parts = item.trimmed().split(QLatin1Char(':'));
                bool ok = parts.size() == 2;
                const int capture = ok ? parts.at(0).toInt(&ok) : 0;
                const int ms = ok ? parts.at(1).toInt(&ok) : 0;
                if (ok && capture >= 0 && ms >= 0)
                    s->waveform.late.push_back({capture, ms});
                else
                    r.fail(line, key, QStringLiteral("bad item \"%1\", expected CAPTURE:MS").arg(item));
            }
        } else {
            r.fail(line, key, QStringLiteral("unknown key"));
        }
    }
    // Messages about the whole group point at its header line.
    const QString where = QStringLiteral("%1:%2: [%3]").arg(path).arg(group.line).arg(group.name);
    if (s->serial == 0) errors->append(where + QStringLiteral(": serial missing"));
    // With no valid type key, a sensor not in the 8-channel layout takes its type from bits 16..23
    // of the serial, passed to bcd_decode; for example, serial 0x0A120345 gives byte 0x12.
    if (!type_given && !s->eight_channel_layout())
        s->type = bcd_decode(static_cast<uint8_t>(s->serial >> 16));
    if (s->eight_channel_layout() && (s->channels & 0xFF00))
        errors->append(where + QStringLiteral(": an 8-channel-layout sensor records channels 0..7 only"));
    for (const mask_change_setting& change : s->memory.mask_changes)
        if (s->eight_channel_layout() && (change.mask & 0xFF00))
            errors->append(where + QStringLiteral(": mask_changes: channels 0..7 only"));
    const int period = period_seconds(s->period_code);
    for (const end_marker_setting& marker : s->memory.end_markers)
        if (marker.seconds > 0x0FFF)
            errors->append(where + QStringLiteral(": end marker seconds above 4095"));
    // A marker without seconds gets half the period, rounded up: a 15 s period gives 8.
    for (auto& marker : s->memory.end_markers)
        if (marker.seconds < 0) marker.seconds = (period + 1) / 2;
    // A counter moves |rate| × period each record, which must stay below 65536: a rate of 100 with
    // a 600 s period moves 60000 and passes, while 120 would move 72000 and fail.
    for (int k = 0; k < SIM_CHANNELS; ++k)
        if (s->motion[k].is_counter() && std::abs(s->motion[k].b) * period >= 65536)
            errors->append(where +
                           QStringLiteral(": ch%1: a counter must move less than 65536 a record").arg(k));
    // Also reached when an invalid date was given, which has already been reported.
    if (!s->memory.start.isValid())
        s->memory.start = parse_sim_datetime(QStringLiteral("2024-01-15 08:00:00"));
}

} // namespace

// More than the program lists, so that its full list can be tried.
constexpr qint64 MAX_GENERATED = 1024;

// Adds the file's dongle settings and sensors to *out, which may already be partly filled when it
// fails.
bool load_scenario(const QString& path, scenario* out, QStringList* errors) {
    const int errors_before = errors->size();
    std::vector<ini_group> groups;
    if (!read_ini(path, &groups, errors)) return false;
    for (const ini_group& group : groups) {
        if (group.name == QLatin1String("dongle")) {
            read_dongle(path, group, &out->dongle, errors);
        } else if (group.name.startsWith(QLatin1String("sensor.")) ||
                   group.name == QLatin1String("sensors")) {
            // [sensors]: count=N sensors alike, with consecutive serials from the one given.
            ini_group single = group;
            // A [sensor.*] group makes one sensor; [sensors] starts at 0, so a missing count can
            // be detected.
            qint64 count = 1;
            if (group.name == QLatin1String("sensors")) {
                count = 0;
                for (size_t e = 0; e < single.entries.size(); ++e) {
                    if (single.entries[e].first != QLatin1String("count")) continue;
                    group_reader(path, errors)
                        .number(single.lines[e], single.entries[e].first, single.entries[e].second, 10, 1,
                                MAX_GENERATED, &count);
                    // The count entry is removed so read_sensor does not report it as an unknown
                    // key; only the first count is used, and any later one is reported as unknown.
                    single.entries.erase(single.entries.begin() + long(e));
                    single.lines.erase(single.lines.begin() + long(e));
                    break;
                }
                // Also reached when the count value was rejected, which adds this error as well.
                if (count == 0)
                    errors->append(
                        QStringLiteral("%1:%2: [sensors]: count missing").arg(path).arg(group.line));
            }
            sensor_config first;
            // Read once, then copied with consecutive serials: serial 0x100 with count 3 gives
            // 0x100, 0x101 and 0x102.
            read_sensor(path, single, &first, errors);
            for (qint64 k = 0; k < count; ++k) {
                sensor_config sensor = first;
                sensor.serial = first.serial + uint32_t(k);
                // Each copy is checked against sensors from earlier groups and earlier copies; a
                // duplicate is reported and still added.
                for (const sensor_config& other : out->sensors)
                    if (other.serial == sensor.serial)
                        errors->append(QStringLiteral("%1:%2: serial %3 given twice")
                                           .arg(path)
                                           .arg(group.line)
                                           .arg(sensor.serial, 8, 16, QLatin1Char('0')));
                out->sensors.push_back(sensor);
            }
        } else {
            errors->append(
                QStringLiteral("%1:%2: unknown group [%3]").arg(path).arg(group.line).arg(group.name));
        }
    }
    // True only when this call added no errors; errors already in the list do not count.
    return errors->size() == errors_before;
}
