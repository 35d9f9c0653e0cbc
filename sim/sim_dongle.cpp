/*
 * Simulates the dongle's side of the serial line. receive splits incoming bytes into framed
 * commands and raw bytes and acts on them; the dongle's own replies queue in own_answers while
 * each sensor queues its own payloads. take_frame pulls the next due payload, frames it and
 * applies the configured line faults, and next_due tells the caller when to come back. After the
 * update command the dongle leaves framing altogether: update_receive runs a handshake and then
 * takes whole records, scheduling timed raw replies in raw_out for take_raw, until replug returns
 * it to normal mode.
 */
#include "sim/sim_dongle.h"

#include "codec/frame_codec.h"
#include "codec/protocol.h"

#include <QDir>
#include <QFile>
#include <algorithm>

namespace {

// What a first-generation dongle says to anything it understands: a code in 0x65..0x95.
constexpr uint8_t FIRST_GENERATION_REPLY = 0x70;
// An action payload of this size sets the dongle's clock; one of ACTION_SIZE is addressed to a
// sensor.
constexpr int CLOCK_SET_SIZE = 8;
// While a poll is open each sensor reports once a second, and the first reports are staggered 20
// ms per sensor index.
constexpr int64_t POLL_REPORT_INTERVAL_MS = 1000;
constexpr int64_t POLL_STAGGER_MS = 20;
// Every fifth frame sent (5, 10, 15...) gets the noise prefix or the stray byte when those
// behaviours are on.
constexpr int NOISE_EVERY = 5;
// An unfinished frame older than this when new bytes arrive is dropped as bad.
constexpr int64_t FRAME_GAP_TIMEOUT_MS = 200;
// The update mode answers a request or a line this long after its last byte has crossed the line.
constexpr int64_t UPDATE_ANSWER_MS = 1;
// Delay between the two halves of a split handshake reply.
constexpr int64_t HANDSHAKE_SPLIT_MS = 30;
// Ten bits per byte on the line: at 38400 baud that is 3.84 bytes per millisecond.
constexpr double UPDATE_BYTES_PER_MS = DONGLE_UPDATE_BAUD / 10.0 / 1000.0;

template <size_t N> QByteArray bytes_of(const std::array<uint8_t, N>& constant) {
    return QByteArray(reinterpret_cast<const char*>(constant.data()), static_cast<int>(N));
}

bool write_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // True only when the file opened and every byte was written; an existing file is truncated.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

QString log_line(const char* tag, const QByteArray& bytes) {
    return QLatin1String(tag) + QLatin1Char(' ') + QString::fromLatin1(bytes.toHex(' ').toUpper());
}

// Seeding noise from the configuration makes the byte errors repeat from run to run for the same
// seed.
sim_dongle::sim_dongle(const dongle_config& config, std::vector<sim_sensor> sensors)
    : config(config), current_channel(config.channel), sensor_list(std::move(sensors)),
      noise(config.noise_seed) {}

QDateTime sim_dongle::clock(int64_t now_ms) const {
    // The offset stored at the last clock set carries the PC's time forward with the host clock.
    return clock_set ? QDateTime::fromMSecsSinceEpoch(now_ms + clock_offset_ms) : QDateTime();
}

sim_sensor* sim_dongle::find(uint32_t serial) {
    // The first sensor with that serial wins; null when none matches.
    for (sim_sensor& s : sensor_list)
        if (s.serial() == serial) return &s;
    return nullptr;
}

void sim_dongle::receive(const QByteArray& bytes, int64_t now_ms) {
    // Once in update mode, every byte bypasses framing.
    if (update_mode) {
        update_receive(bytes, now_ms);
        return;
    }
    // A frame left unfinished (a client that closed the port mid-frame) must not swallow the next one.
    if (!rx.isEmpty() && now_ms - last_rx_ms > FRAME_GAP_TIMEOUT_MS) {
        if (log) log(log_line("RX-BAD", rx));
        rx.clear();
    }
    last_rx_ms = now_ms;
    rx.append(bytes);
    while (!rx.isEmpty()) {
        const auto first = static_cast<uint8_t>(rx.at(0));
        // Bytes before a frame start are consumed one at a time and never held over.
        if (first != FRAME_START) {
            // Outside a frame: a raw byte such as the legacy probe.
            rx.remove(0, 1);
            if (log) log(log_line("RX-RAW", QByteArray(1, static_cast<char>(first))));
            if (!config.silent) handle_raw(first);
            continue;
        }
        const QByteArray before = rx;
        bool in_frame = false;
        const QByteArray payload = extract_frame(rx, in_frame);
        const int consumed = before.size() - rx.size();
        // Nothing consumed and no payload means an incomplete frame, so rx is kept for more bytes;
        // an empty payload after consuming bytes was a broken frame, logged below and dropped.
        if (payload.isEmpty() && consumed == 0) return; // a frame still arriving
        if (log) log(log_line(payload.isEmpty() ? "RX-BAD" : "RX", before.left(consumed)));
        // A silent dongle still logs what it takes in but never answers or acts.
        if (!payload.isEmpty() && !config.silent) handle(payload, now_ms);
        if (update_mode) {
            // No frames from here on: what follows belongs to the update mode.
            const QByteArray rest = rx;
            rx.clear();
            if (!rest.isEmpty()) update_receive(rest, now_ms);
            return;
        }
    }
}

void sim_dongle::answer(std::initializer_list<uint8_t> payload) {
    // Copies the payload bytes into a queued answer; these answers go out before any sensor
    // payload.
    own_answers.emplace_back(reinterpret_cast<const char*>(std::data(payload)),
                             static_cast<int>(payload.size()));
}

void sim_dongle::report_other_dongle() {
    if (!config.silent) answer({RSP_OTHER_DONGLE});
}

void sim_dongle::handle_raw(uint8_t byte) {
    // Only a first-generation dongle answers the probe; any other raw byte is ignored.
    if (byte == LEGACY_PROBE && config.first_generation) answer({FIRST_GENERATION_REPLY, 0x01});
}

void sim_dongle::handle(const QByteArray& p, int64_t now_ms) {
    const auto code = static_cast<uint8_t>(p.at(0));
    // A first-generation dongle ignores the version request and answers a channel request with its
    // fixed reply instead of the channel.
    if (config.first_generation && code == CMD_VERSION) return;
    if (config.first_generation && code == CMD_GET_CHANNEL) {
        answer({FIRST_GENERATION_REPLY, 0x01});
        return;
    }
    // The update command is matched on its whole payload, not just its code, and resets all
    // update-mode state so each entry starts a fresh image.
    if (p == bytes_of(CMD_DONGLE_UPDATE)) {
        if (log) log(QStringLiteral("UPDATE-MODE"));
        update_mode = true;
        handshake_done = false;
        handshake_requests = 0;
        lines_received = 0;
        stray_sent = false;
        update_rx.clear();
        image = firmware_image{};
        return;
    }
    switch (code) {
    case CMD_GET_CHANNEL:
        answer({CMD_GET_CHANNEL, current_channel});
        break;
    case CMD_SET_CHANNEL:
        // A refused channel, or a command without its channel byte, leaves the channel unchanged.
        if (p.size() >= 2 && std::find(config.refused_channels.begin(), config.refused_channels.end(),
                                       byte_at(p, 1)) == config.refused_channels.end())
            current_channel = byte_at(p, 1);
        break;
    case CMD_VERSION:
        answer({CMD_VERSION, config.version});
        break;
    case CMD_STATUS:
        for (sim_sensor& s : sensor_list)
            if (s.in_range()) s.queue_status(now_ms);
        break;
    case CMD_POLL:
        // A duration of 0 closes the poll and cancels every sensor's pending report.
        if (byte_at(p, 1) == 0) {
            poll_until = -1;
            for (sim_sensor& s : sensor_list)
                s.next_poll_report = -1;
            break;
        }
        // The byte is the duration in seconds: 5 at now 10000 closes the poll at 15000, and
        // unscheduled in-range sensors 0, 1, 2 first report at 10000, 10020, 10040; a sensor
        // already scheduled keeps its time.
        poll_until = now_ms + byte_at(p, 1) * 1000;
        for (size_t i = 0; i < sensor_list.size(); ++i)
            if (sensor_list[i].in_range() && sensor_list[i].next_poll_report < 0)
                sensor_list[i].next_poll_report = now_ms + static_cast<int64_t>(i) * POLL_STAGGER_MS;
        break;
    case CMD_ACTION:
        if (p.size() == CLOCK_SET_SIZE) {
            const QDateTime t = unpack_datetime(p, 1);
            // An invalid date unsets the clock; otherwise clock(later) returns t plus the time
            // elapsed since now.
            clock_set = t.isValid();
            clock_offset_ms = clock_set ? t.toMSecsSinceEpoch() - now_ms : 0;
        } else if (p.size() == ACTION_SIZE) {
            // The target serial is the little-endian word at byte 8; an unknown or out-of-range
            // sensor never sees the action.
            if (sim_sensor* s = find(le32(p, 8)); s && s->in_range()) s->receive_action(p, now_ms);
        }
        break;
    case CMD_STOP:
        // Clears each sensor's queued work; status reports already queued still go out.
        for (sim_sensor& s : sensor_list)
            s.abort_actions();
        answer({RSP_INTERRUPTED});
        break;
    case CMD_SENSOR_FIRMWARE:
        for (sim_sensor& s : sensor_list) {
            // Sensors are matched on the low 16 bits of their serial, so several can take the same
            // frame.
            if ((s.serial() & 0xFFFF) != be16(p, 2)) continue;
            const int delay = s.firmware_frame(p, current_channel, now_ms);
            // The acknowledgement goes out as a raw byte after the delay the sensor returns; -1
            // means none is sent.
            if (delay >= 0) raw(now_ms + delay, QByteArray(1, static_cast<char>(SENSOR_FIRMWARE_ACK)));
            // A frame of this size is the end frame, after which the sensor's outcome is known.
            if (p.size() == FIRMWARE_FRAME_HEADER + 6) write_firmware_truth();
        }
        break;
    default:
        break;
    }
}

void sim_dongle::service_poll(int64_t now_ms) {
    for (sim_sensor& s : sensor_list) {
        if (s.next_poll_report < 0) continue;
        // A report scheduled at or past the poll's end is cancelled rather than sent.
        if (!poll_open(now_ms) || s.next_poll_report >= poll_until) {
            s.next_poll_report = -1;
            continue;
        }
        if (s.next_poll_report <= now_ms) {
            s.queue_status(now_ms);
            // One report per call and never a burst: a report due at 1000 but served at 3500 sets
            // the next to max(2000, 3501) = 3501.
            s.next_poll_report = std::max(s.next_poll_report + POLL_REPORT_INTERVAL_MS, now_ms + 1);
        }
    }
}

QByteArray sim_dongle::next_payload(int64_t now_ms) {
    service_poll(now_ms);
    // The dongle's own answers take priority over all sensor traffic.
    if (!own_answers.empty()) {
        QByteArray p = own_answers.front();
        own_answers.pop_front();
        return p;
    }
    // Round robin, so sensors downloading at the same time interleave their pages as on the radio.
    for (size_t k = 0; k < sensor_list.size(); ++k) {
        const size_t i = (next_sensor + k) % sensor_list.size();
        QByteArray p = sensor_list[i].take_payload(now_ms);
        if (!p.isEmpty()) {
            // next_sensor may reach the list size; the modulo above wraps it.
            next_sensor = i + 1;
            return p;
        }
    }
    return {};
}

QByteArray sim_dongle::take_frame(int64_t now_ms) {
    // In its update mode the dongle relays nothing.
    if (update_mode) return {};
    for (;;) {
        const QByteArray payload = next_payload(now_ms);
        if (payload.isEmpty()) return {};
        QByteArray frame = make_frame(payload);
        // Counts every payload framed, lost ones included, so the faults below see the first frame
        // even when it was dropped.
        ++frames_out;
        if (frames_out == 1 && config.first_frame_lost) {
            if (log) log(log_line("TX-LOST", frame));
            // The lost frame is logged but never sent; the next payload is framed instead.
            continue;
        }
        // Corrupts the first frame by bumping its last byte by one.
        if (frames_out == 1 && config.bad_checksum)
            frame[frame.size() - 1] = static_cast<char>(frame.at(frame.size() - 1) + 1);
        if (config.noisy && frames_out % NOISE_EVERY == 0) frame.prepend(QByteArray::fromHex("00FF13"));
        if (config.stray_byte && frames_out % NOISE_EVERY == 0) frame.append('\x55');
        if (config.byte_error_rate > 0) {
            std::uniform_real_distribution<double> chance(0, 1);
            std::uniform_int_distribution<int> other(1, 255);
            QByteArray on_line;
            on_line.reserve(frame.size());
            for (char byte : frame) {
                // Each byte is hit with probability byte_error_rate; half the hits XOR it with
                // 1..255, which always changes it, and the other half drop it.
                if (chance(noise) >= config.byte_error_rate)
                    on_line.append(byte);
                else if (chance(noise) < 0.5)
                    on_line.append(static_cast<char>(byte ^ other(noise)));
                // else: the byte is lost
            }
            frame = on_line;
        }
        return frame;
    }
}

int64_t sim_dongle::next_due() const {
    // In update mode only the raw replies count.
    if (update_mode) return raw_out.empty() ? -1 : raw_out.front().first;
    // 0 means due at once, because an answer is already waiting.
    if (!own_answers.empty()) return 0;
    int64_t due = -1;
    const auto earliest = [&due](int64_t t) {
        if (t >= 0 && (due < 0 || t < due)) due = t;
    };
    if (!raw_out.empty()) earliest(raw_out.front().first);
    for (const sim_sensor& s : sensor_list) {
        earliest(s.next_due());
        // Poll reports count only before the poll's end, matching service_poll.
        if (s.next_poll_report >= 0 && s.next_poll_report < poll_until) earliest(s.next_poll_report);
    }
    return due;
}

void sim_dongle::raw(int64_t due_ms, const QByteArray& bytes) {
    auto at = raw_out.end();
    // Walks back past later entries only, so equal due times keep their insertion order: inserting
    // 10 into 5, 10, 10, 20 lands after the second 10.
    while (at != raw_out.begin() && std::prev(at)->first > due_ms)
        --at;
    raw_out.insert(at, {due_ms, bytes});
}

QByteArray sim_dongle::take_raw(int64_t now_ms) {
    // Returns at most one entry per call, and only once it is due.
    if (raw_out.empty() || raw_out.front().first > now_ms) return {};
    QByteArray bytes = raw_out.front().second;
    raw_out.pop_front();
    return bytes;
}

void sim_dongle::update_receive(const QByteArray& bytes, int64_t now_ms) {
    if (line_rate != DONGLE_UPDATE_BAUD) {
        // Bytes sent at another rate are noise to a UART at 38400 baud.
        if (log) log(log_line("RX-IGNORED", bytes) + QStringLiteral(" (line at %1 baud)").arg(line_rate));
        return;
    }
    if (log) log(log_line("RX-UPDATE", bytes));
    // Models the line as busy until every byte so far has crossed it: 10 bytes at now 1000 on a
    // free line end at about 1002.6, the arrival rounds up to 1003, and the reply is due at 1004.
    line_free_ms = std::max(line_free_ms, static_cast<double>(now_ms)) + bytes.size() / UPDATE_BYTES_PER_MS;
    const auto arrival = static_cast<int64_t>(line_free_ms + 0.999);
    update_rx.append(bytes);
    while (!update_rx.isEmpty()) {
        if (!handshake_done) {
            const QByteArray request = bytes_of(DONGLE_HANDSHAKE_REQUEST);
            if (update_rx.size() < request.size()) return;
            // Bytes that do not start the request are dropped one by one until it lines up.
            if (!update_rx.startsWith(request)) {
                update_rx.remove(0, 1);
                continue;
            }
            update_rx.remove(0, request.size());
            ++handshake_requests;
            // The request is consumed but left unanswered while the behaviour withholds the
            // handshake, so the PC has to repeat it.
            if (config.update_no_handshake || handshake_requests < config.update_handshake_from) continue;
            const QByteArray reply = bytes_of(DONGLE_HANDSHAKE_REPLY);
            const int64_t due = arrival + UPDATE_ANSWER_MS;
            if (config.update_handshake_stray && !stray_sent) {
                stray_sent = true;
                raw(due, QByteArray(1, '\x00') + reply);
                continue; // a reply the PC cannot take: it will ask again
            }
            if (config.update_handshake_split) {
                raw(due, reply.left(2));
                raw(due + HANDSHAKE_SPLIT_MS, reply.mid(2));
            } else {
                raw(due, reply);
            }
            // From here on, only records are accepted.
            handshake_done = true;
            continue;
        }
        const int size = firmware_image::record_size(update_rx);
        // With three or more bytes buffered that still do not size a record, the first byte cannot
        // start one; with fewer, the code waits for more.
        if (size < 0 && update_rx.size() >= 3) {
            update_rx.remove(0, 1); // not the start of a line: resynchronise on the next 'S'
            continue;
        }
        if (size < 0 || update_rx.size() < size) return;
        // Every line completed by this call shares the arrival time of the whole chunk.
        update_line(update_rx.left(size), arrival);
        update_rx.remove(0, size);
    }
}

void sim_dongle::update_line(const QByteArray& line, int64_t arrival_ms) {
    // k counts lines from 1; the fault settings name a line by this number.
    const int k = ++lines_received;
    image.add_record(line);
    // The image and the truth files advance even for a line whose acknowledgement is withheld.
    if (image.ended()) write_firmware_truth();
    const QByteArray ack = bytes_of(DONGLE_LINE_ACK);
    const int64_t due = arrival_ms + UPDATE_ANSWER_MS;
    if (k == config.update_ack_missing) return;
    if (k == config.update_ack_late)
        raw(due + config.update_ack_late_ms, ack);
    else if (k == config.update_ack_stray)
        raw(due, QByteArray(1, '\x00') + ack);
    else
        raw(due, ack);
}

void sim_dongle::replug() {
    if (log) log(QStringLiteral("REPLUG"));
    // The new version is taken only when the update in progress reached its end record and a new
    // version is configured.
    if (update_mode && image.ended() && config.new_version >= 0)
        config.version = static_cast<uint8_t>(config.new_version);
    write_firmware_truth();
    update_mode = false;
    update_rx.clear();
    // Pending replies and partial input are dropped; the handshake counters are kept until the
    // next update command resets them.
    raw_out.clear();
    rx.clear();
}

void sim_dongle::write_firmware_truth() const {
    if (truth_dir.isEmpty()) return;
    const QDir dir(truth_dir);
    // Dongle files are written only once an update has been attempted.
    if (lines_received > 0 || handshake_requests > 0) {
        write_file(dir.filePath(QStringLiteral("dongle_firmware.bin")), image.contiguous());
        write_file(dir.filePath(QStringLiteral("dongle_firmware.txt")),
                   QStringLiteral("handshake_requests=%1\nlines=%2\nrecords=%3\nbad_records=%4\nended=%5\n"
                                  "base=%6\n")
                       .arg(handshake_requests)
                       .arg(lines_received)
                       .arg(image.records())
                       .arg(image.bad_records())
                       .arg(image.ended() ? 1 : 0)
                       .arg(image.base())
                       .toLatin1());
    }
    for (const sim_sensor& s : sensor_list) {
        const firmware_truth& fw = s.firmware();
        // fw.channels gains an entry for every firmware frame a sensor sees, so a sensor that saw
        // none gets no files.
        if (fw.channels.empty()) continue;
        QStringList channels;
        for (int c : fw.channels)
            channels << QString::number(c);
        const QString base = dir.filePath(serial_text(s.serial()) + QStringLiteral("_firmware"));
        write_file(base + QStringLiteral(".bin"), fw.decoded.contiguous());
        write_file(base + QStringLiteral("_assembled.bin"), fw.assembled);
        write_file(base + QStringLiteral(".txt"),
                   QStringLiteral("data_frames=%1\nduplicates=%2\nimage_size=%3\naccepted=%4\nupdates=%5\n"
                                  "version=%6\nchannels=%7\n")
                       .arg(fw.data_frames)
                       .arg(fw.duplicates)
                       .arg(fw.image_size)
                       .arg(fw.accepted ? 1 : 0)
                       .arg(fw.updates)
                       .arg(s.config().version)
                       .arg(channels.join(QLatin1Char(',')))
                       .toLatin1());
    }
}
