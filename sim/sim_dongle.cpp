#include "sim/sim_dongle.h"

#include "codec/frame_codec.h"
#include "codec/protocol.h"

#include <algorithm>

namespace {

// What a first-generation dongle says to anything it understands: a code in 0x65..0x95.
constexpr uint8_t FIRST_GENERATION_REPLY = 0x70;
constexpr int CLOCK_SET_SIZE = 8;
constexpr int64_t POLL_REPORT_INTERVAL_MS = 1000;
constexpr int64_t POLL_STAGGER_MS = 20;
constexpr int NOISE_EVERY = 5;
constexpr int64_t FRAME_GAP_TIMEOUT_MS = 200;

} // namespace

QString log_line(const char* tag, const QByteArray& bytes) {
    return QLatin1String(tag) + QLatin1Char(' ') + QString::fromLatin1(bytes.toHex(' ').toUpper());
}

sim_dongle::sim_dongle(const dongle_config& config, std::vector<sim_sensor> sensors)
    : config(config), current_channel(config.channel), sensor_list(std::move(sensors)),
      noise(config.noise_seed) {}

QDateTime sim_dongle::clock(int64_t now_ms) const {
    return clock_set ? QDateTime::fromMSecsSinceEpoch(now_ms + clock_offset_ms) : QDateTime();
}

sim_sensor* sim_dongle::find(uint32_t serial) {
    for (sim_sensor& s : sensor_list)
        if (s.serial() == serial) return &s;
    return nullptr;
}

void sim_dongle::receive(const QByteArray& bytes, int64_t now_ms) {
    // A frame left unfinished (a client that closed the port mid-frame) must not swallow the next one.
    if (!rx.isEmpty() && now_ms - last_rx_ms > FRAME_GAP_TIMEOUT_MS) {
        if (log) log(log_line("RX-BAD", rx));
        rx.clear();
    }
    last_rx_ms = now_ms;
    rx.append(bytes);
    while (!rx.isEmpty()) {
        const auto first = static_cast<uint8_t>(rx.at(0));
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
        if (payload.isEmpty() && consumed == 0) return; // a frame still arriving
        if (log) log(log_line(payload.isEmpty() ? "RX-BAD" : "RX", before.left(consumed)));
        if (!payload.isEmpty() && !config.silent) handle(payload, now_ms);
    }
}

void sim_dongle::answer(std::initializer_list<uint8_t> payload) {
    own_answers.emplace_back(reinterpret_cast<const char*>(std::data(payload)),
                             static_cast<int>(payload.size()));
}

void sim_dongle::report_other_dongle() {
    if (!config.silent) answer({RSP_OTHER_DONGLE});
}

void sim_dongle::handle_raw(uint8_t byte) {
    if (byte == LEGACY_PROBE && config.first_generation) answer({FIRST_GENERATION_REPLY, 0x01});
}

void sim_dongle::handle(const QByteArray& p, int64_t now_ms) {
    const auto code = static_cast<uint8_t>(p.at(0));
    if (config.first_generation && code == CMD_VERSION) return;
    if (config.first_generation && code == CMD_GET_CHANNEL) {
        answer({FIRST_GENERATION_REPLY, 0x01});
        return;
    }
    switch (code) {
    case CMD_GET_CHANNEL:
        answer({CMD_GET_CHANNEL, current_channel});
        break;
    case CMD_SET_CHANNEL:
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
        if (byte_at(p, 1) == 0) {
            poll_until = -1;
            for (sim_sensor& s : sensor_list)
                s.next_poll_report = -1;
            break;
        }
        poll_until = now_ms + byte_at(p, 1) * 1000;
        for (size_t i = 0; i < sensor_list.size(); ++i)
            if (sensor_list[i].in_range() && sensor_list[i].next_poll_report < 0)
                sensor_list[i].next_poll_report = now_ms + static_cast<int64_t>(i) * POLL_STAGGER_MS;
        break;
    case CMD_ACTION:
        if (p.size() == CLOCK_SET_SIZE) {
            const QDateTime t = unpack_datetime(p, 1);
            clock_set = t.isValid();
            clock_offset_ms = clock_set ? t.toMSecsSinceEpoch() - now_ms : 0;
        } else if (p.size() == ACTION_SIZE) {
            if (sim_sensor* s = find(le32(p, 8)); s && s->in_range()) s->receive_action(p, now_ms);
        }
        break;
    case CMD_STOP:
        for (sim_sensor& s : sensor_list)
            s.abort_actions();
        answer({RSP_INTERRUPTED});
        break;
    default:
        break;
    }
}

void sim_dongle::service_poll(int64_t now_ms) {
    for (sim_sensor& s : sensor_list) {
        if (s.next_poll_report < 0) continue;
        if (!poll_open(now_ms) || s.next_poll_report >= poll_until) {
            s.next_poll_report = -1;
            continue;
        }
        if (s.next_poll_report <= now_ms) {
            s.queue_status(now_ms);
            s.next_poll_report = std::max(s.next_poll_report + POLL_REPORT_INTERVAL_MS, now_ms + 1);
        }
    }
}

QByteArray sim_dongle::next_payload(int64_t now_ms) {
    service_poll(now_ms);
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
            next_sensor = i + 1;
            return p;
        }
    }
    return {};
}

QByteArray sim_dongle::take_frame(int64_t now_ms) {
    for (;;) {
        const QByteArray payload = next_payload(now_ms);
        if (payload.isEmpty()) return {};
        QByteArray frame = make_frame(payload);
        ++frames_out;
        if (frames_out == 1 && config.first_frame_lost) {
            if (log) log(log_line("TX-LOST", frame));
            continue;
        }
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
    if (!own_answers.empty()) return 0;
    int64_t due = -1;
    const auto earliest = [&due](int64_t t) {
        if (t >= 0 && (due < 0 || t < due)) due = t;
    };
    for (const sim_sensor& s : sensor_list) {
        earliest(s.next_due());
        if (s.next_poll_report >= 0 && s.next_poll_report < poll_until) earliest(s.next_poll_report);
    }
    return due;
}
