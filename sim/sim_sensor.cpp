/*
 * Simulates one sensor: it answers status requests and actions from the dongle and takes
 * firmware-update frames. Two queues hold its output: reports for status payloads, and work for
 * actions, pages, prepared payloads and restarts. take_payload serves a due report first and
 * otherwise works through due work items; an action is carried out by inserting its answers at the
 * front of work, so the same call goes on to send them. A restart item flips update_mode, so the
 * boot write leads into the update mode and an accepted image leads back out, while firmware_frame
 * assembles the update and records its ground truth in fw.
 */
#include "sim/sim_sensor.h"

#include "codec/frame_codec.h"
#include "codec/protocol.h"
#include "sim/waveform.h"

#include <algorithm>

namespace {

uint8_t bcd_encode(int v) {
    // Packs 0..99 as two decimal digits: 42 becomes 0x42.
    return static_cast<uint8_t>((v / 10) * 16 + v % 10);
}

void put_serial(QByteArray& p, int offset, uint32_t serial) {
    // Little-endian: the lowest byte of the serial goes first.
    for (int k = 0; k < 4; ++k)
        p[offset + k] = static_cast<char>((serial >> (8 * k)) & 0xFF);
}

} // namespace

sim_sensor::sim_sensor(const sensor_config& config, float current_coeff, float power_coeff)
    : settings(config), recorded(config), current_coeff(current_coeff), power_coeff(power_coeff) {}

QDateTime sim_sensor::clock(int64_t now_ms) const {
    // clock_drift is in seconds and shifts the sensor's clock from the host's.
    return QDateTime::fromMSecsSinceEpoch(now_ms + static_cast<int64_t>(settings.clock_drift) * 1000);
}

uint8_t sim_sensor::read_byte(uint32_t address) const {
    const auto it = written.find(address);
    // Unwritten addresses read as their own low byte, so a read shows where it looked.
    return it != written.end() ? it->second : static_cast<uint8_t>(address & 0xFF);
}

QByteArray sim_sensor::status_report(int64_t now_ms) const {
    QByteArray p(STATUS_SIZE, '\0');
    p[0] = static_cast<char>(0xB0);
    put_serial(p, 1, settings.serial);
    p[5] = static_cast<char>(bcd_encode(settings.type));
    p[6] = static_cast<char>(settings.version);
    p[7] = static_cast<char>(settings.period_code);
    p[8] = static_cast<char>(settings.channels & 0xFF);
    p[9] = static_cast<char>(settings.channels >> 8);
    // A configured memory_percent of 0 or more overrides the value computed from the pages.
    p[10] =
        static_cast<char>(settings.memory_percent >= 0 ? settings.memory_percent : recorded.used_percent());
    p[11] = static_cast<char>(settings.battery);
    auto* bytes = reinterpret_cast<uint8_t*>(p.data());
    pack_datetime(recorded.start(), bytes + 12);
    const QDateTime now = clock(now_ms);
    pack_datetime(now, bytes + 18);
    // Channel values are computed for the seconds since the configured memory start, as of the
    // sensor's clock.
    const double t = static_cast<double>(settings.memory.start.secsTo(now));
    int extensions = 0;
    // Each of the 8 channels puts its low 16 bits little-endian at 24..39; the first two counter
    // channels also put their upper 16 bits at 40..43.
    for (int k = 0; k < 8; ++k) {
        const int64_t v = settings.motion[k].value_at(t);
        p[24 + 2 * k] = static_cast<char>(v & 0xFF);
        p[25 + 2 * k] = static_cast<char>((v >> 8) & 0xFF);
        if (settings.motion[k].is_counter() && extensions < 2) {
            p[40 + 2 * extensions] = static_cast<char>((v >> 16) & 0xFF);
            p[41 + 2 * extensions] = static_cast<char>((v >> 24) & 0xFF);
            ++extensions;
        }
    }
    p[44] = static_cast<char>(settings.rssi);
    p[45] = 0; // age: the report is fresh
    // The bytes from the last configure read go at 61..68.
    for (int k = 0; k < 8; ++k)
        p[61 + k] = static_cast<char>(last_read[k]);
    // Clock offset 0: the values are as of the sensor's current clock.
    return p;
}

void sim_sensor::queue_status(int64_t now_ms) {
    // Neither a restarting sensor nor its update mode answers status requests and polls.
    if (update_mode || restarting) return;
    reports.push_back({now_ms, pending::kind::payload, status_report(now_ms), 0, 0});
}

void sim_sensor::receive_action(const QByteArray& record, int64_t now_ms) {
    if (settings.behaviour == sensor_behaviour::silent || update_mode || restarting) return;
    // A slow sensor takes its actions slow_ms later; a silent one never takes them.
    const int64_t due = now_ms + (settings.behaviour == sensor_behaviour::slow ? settings.slow_ms : 0);
    work.push_back({due, pending::kind::action, record, 0, 0});
}

void sim_sensor::abort_actions() {
    // Everything still in work goes, queued pages included; status reports stay.
    work.clear();
}

int64_t sim_sensor::next_due() const {
    int64_t due = -1;
    for (const std::deque<pending>* queue : {&reports, &work})
        if (!queue->empty() && (due < 0 || queue->front().due < due)) due = queue->front().due;
    return due;
}

QByteArray sim_sensor::take_payload(int64_t now_ms) {
    // A due status report goes before any work.
    if (!reports.empty() && reports.front().due <= now_ms) {
        QByteArray p = reports.front().bytes;
        reports.pop_front();
        return p;
    }
    while (!work.empty() && work.front().due <= now_ms) {
        const pending next = work.front();
        work.pop_front();
        switch (next.what) {
        case pending::kind::action:
            // Yields nothing itself: its answers now sit at the front of work, due now, so the
            // loop goes on to send the first of them.
            carry_out(next.bytes, now_ms);
            break;
        case pending::kind::page: {
            QByteArray p = recorded.data_page(next.page, settings.serial, settings.rssi, next.end_page);
            // Offset 20 or 19 is the page's record count in the 8- or 16-channel layout, so a
            // corrupted page claims 255 records.
            if (next.corrupt) p[settings.eight_channel_layout() ? 20 : 19] = static_cast<char>(0xFF);
            return p;
        }
        case pending::kind::payload:
            return next.bytes;
        case pending::kind::restart:
            // Back from the restart, in the update mode or in the new firmware: one status report says so.
            restarting = false;
            update_mode = !update_mode;
            return status_report(now_ms);
        }
    }
    return {};
}

QByteArray sim_sensor::action_end() const {
    // Five bytes: the end code and the serial.
    QByteArray p(5, '\0');
    p[0] = static_cast<char>(RSP_ACTION_END);
    put_serial(p, 1, settings.serial);
    return p;
}

void sim_sensor::carry_out(const QByteArray& record, int64_t now_ms) {
    std::vector<pending> answer;
    const auto payload = [&](const QByteArray& p) {
        answer.push_back({now_ms, pending::kind::payload, p, 0, 0});
    };
    const uint8_t code = byte_at(record, 12);
    const uint8_t flags = byte_at(record, 13);
    // The address is the big-endian 32-bit value at bytes 14..17.
    const uint32_t address = static_cast<uint32_t>(be16(record, 14)) << 16 | be16(record, 16);
    bool ends = true;

    if (code == ACT_DOWNLOAD) {
        // Bytes 13..24 all zero request every page; otherwise they carry the from and to dates.
        bool all = true;
        for (int k = 13; k <= 24; ++k)
            all = all && byte_at(record, k) == 0;
        std::vector<size_t> pages;
        if (all) {
            for (size_t i = 0; i < recorded.pages().size(); ++i)
                pages.push_back(i);
        } else {
            const QDateTime from = unpack_datetime(record, 13);
            const QDateTime to = unpack_datetime(record, 19);
            // An invalid date on either side sends no page.
            if (from.isValid() && to.isValid()) pages = recorded.pages_between(from, to);
        }
        // The end page is the last page sent, so the last page shows the download complete.
        const uint16_t end_page = pages.empty() ? 0 : recorded.pages()[pages.back()].number;
        const auto listed = [](const std::vector<int>& list, size_t k) {
            return std::find(list.begin(), list.end(), static_cast<int>(k)) != list.end();
        };
        // dropped_pages and corrupted_pages count positions in the sent run, not page indices: 0
        // is the run's first page.
        for (size_t k = 0; k < pages.size(); ++k)
            if (!listed(settings.dropped_pages, k))
                answer.push_back({now_ms,
                                  pending::kind::page,
                                  {},
                                  pages[k],
                                  end_page,
                                  listed(settings.corrupted_pages, k)});
        // A lost end leaves the PC with only the pages.
        ends = !settings.action_end_lost;
    } else if (code == ACT_WAVEFORM && settings.waveform.enabled) {
        // captures_taken numbers the captures from 0 and selects each capture's delay and lost
        // halves.
        const int capture = captures_taken++;
        const std::array<QByteArray, 2> pages = waveform_pages(settings, capture, current_coeff, power_coeff);
        const int64_t due = now_ms + settings.waveform.delay_of(capture);
        for (waveform_half half : {waveform_half::first, waveform_half::second})
            if (!settings.waveform.half_lost(capture, half))
                answer.push_back({due, pending::kind::payload, pages[half == waveform_half::second], 0, 0});
        ends = false; // its second page completes a capture
    } else if (code == ACT_CONFIGURE && flags == FLAG_READ) {
        // Reads 8 consecutive addresses into last_read and reports them in a status payload.
        for (uint32_t k = 0; k < 8; ++k)
            last_read[k] = read_byte(address + k);
        payload(status_report(now_ms));
    } else if (code == ACT_CONFIGURE && flags == FLAG_WRITE) {
        written[address] = byte_at(record, 18);
        // Every write that asks for a reset is counted, whatever it wrote.
        if (byte_at(record, 19) == RESET_AFTER_WRITE) ++resets;
        // Only the boot value at the boot address restarts the sensor: pending reports are
        // dropped, and after fw_restart_ms the restart flips it into the update mode.
        if (byte_at(record, 19) == RESET_AFTER_WRITE && address == SENSOR_BOOT_ADDRESS &&
            byte_at(record, 18) == SENSOR_BOOT_VALUE) {
            restarting = true;
            reports.clear();
            work.push_back({now_ms + settings.fw_restart_ms, pending::kind::restart, {}, 0, 0});
        }
    } else if (code == ACT_CONFIGURE) {
        if (flags & FLAG_SET_TIME) {
            const QDateTime pc = unpack_datetime(record, 1);
            // The drift becomes the PC's time minus the host's, in whole seconds.
            if (pc.isValid()) settings.clock_drift = static_cast<int>(pc.toSecsSinceEpoch() - now_ms / 1000);
        }
        if (flags & FLAG_SET_PERIOD) settings.period_code = byte_at(record, 21);
        if (flags & FLAG_CLEAR_DATA) {
            recorded.clear(clock(now_ms));
            // The percent override is dropped, so the status reports the now-empty memory.
            settings.memory_percent = -1;
        }
        if (flags & FLAG_SET_CHANNELS) {
            settings.channels = le16(record, 22);
            // The eight-channel layout keeps only the low 8 channel bits.
            if (settings.eight_channel_layout()) settings.channels &= 0x00FF;
        }
    }
    // Every branch except the enabled waveform ends with the action end, including a waveform
    // request while waveforms are disabled.
    if (ends) payload(action_end());
    // Answers go before work already queued, so an action's reply is not held up behind earlier
    // pages.
    work.insert(work.begin(), answer.begin(), answer.end());
}

int sim_sensor::firmware_frame(const QByteArray& p, uint8_t channel, int64_t now_ms) {
    // Every frame is recorded, even one ignored below, and this is what puts the sensor in the
    // truth files.
    fw.channels.push_back(channel);
    // Frames count only on the update channel, in the update mode and when not restarting; -1
    // sends no acknowledgement.
    if (channel != SENSOR_UPDATE_CHANNEL || !update_mode || restarting) return -1;
    // key tells the faults apart in faults_done.
    const auto fault_once = [this](int frame, int key) {
        // A fault fires only on the configured frame number, with 0 disabling it, and once per
        // key, so a retry of that frame goes through.
        if (frame == 0 || fw.data_frames != frame || faults_done.count(key)) return false;
        faults_done.insert(key);
        return true;
    };
    const int header = FIRMWARE_FRAME_HEADER;
    // The start mark begins a new transfer: everything but the count of completed updates is
    // reset.
    if (p.size() == header + 1 && static_cast<uint8_t>(p.at(header)) == FIRMWARE_FRAME_START_MARK) {
        const int updates = fw.updates;
        fw = firmware_truth{};
        fw.updates = updates;
        fw.channels.push_back(channel);
        last_data_frame.clear();
        faults_done.clear();
        return settings.fw_ack_ms;
    }
    if (p.size() == header + FIRMWARE_FRAME_DATA) {
        ++fw.data_frames;
        const bool lost = fault_once(settings.fw_frame_lost, fw.data_frames);
        // The offsets keep the keys of different fault kinds for the same frame apart.
        const bool false_ack = !lost && fault_once(settings.fw_false_ack, fw.data_frames + 200000);
        if (lost || false_ack) {
            // The count is rolled back, so the repeated frame takes the same number and passes the
            // spent fault.
            --fw.data_frames;
            if (false_ack) {
                // Some report on the channel that happens to carry the acknowledgement byte.
                QByteArray report = status_report(now_ms);
                // The acknowledgement value sits in the battery and RSSI fields.
                report[11] = static_cast<char>(SENSOR_FIRMWARE_ACK);
                report[44] = static_cast<char>(SENSOR_FIRMWARE_ACK);
                reports.push_back({now_ms + settings.fw_ack_ms, pending::kind::payload, report, 0, 0});
            }
            return -1;
        }
        // A duplicate is a frame identical to the one accepted just before it.
        if (p == last_data_frame) ++fw.duplicates;
        last_data_frame = p;
        const int in_page = (fw.data_frames - 1) % FIRMWARE_FRAMES_PER_PAGE;
        // The last frame of each page adds only what remains of the page, FIRMWARE_PAGE_SIZE minus
        // four full frames.
        fw.assembled.append(p.mid(header, in_page == FIRMWARE_FRAMES_PER_PAGE - 1
                                              ? FIRMWARE_PAGE_SIZE - 4 * FIRMWARE_FRAME_DATA
                                              : FIRMWARE_FRAME_DATA));
        // A frame whose acknowledgement is lost stays counted and assembled.
        if (fault_once(settings.fw_ack_lost, fw.data_frames + 300000)) return -1;
        if (fault_once(settings.fw_ack_late, fw.data_frames + 400000))
            return settings.fw_ack_ms + settings.fw_ack_late_ms;
        return settings.fw_ack_ms;
    }
    if (p.size() == header + 2 + 4 && static_cast<uint8_t>(p.at(header)) == FIRMWARE_FRAME_END_MARK[0] &&
        static_cast<uint8_t>(p.at(header + 1)) == FIRMWARE_FRAME_END_MARK[1]) {
        // The size is the big-endian 32-bit value after the end mark.
        const uint32_t size = static_cast<uint32_t>(be16(p, header + 2)) << 16 | be16(p, header + 4);
        fw.image_size = size;
        // The frames a correct transfer of `size` bytes takes: 5 a page of 528, 107 bytes each on the last
        // one.
        const int64_t rest = size % FIRMWARE_PAGE_SIZE;
        // With the sizes the comment gives, a 1100-byte image takes 2 × 5 frames for two full
        // pages plus one frame for the 44 bytes left, 11 in all.
        const int64_t expected = size / FIRMWARE_PAGE_SIZE * FIRMWARE_FRAMES_PER_PAGE +
                                 (rest + FIRMWARE_FRAME_DATA - 1) / FIRMWARE_FRAME_DATA;
        firmware_image image;
        // The image is accepted only when the frame count matches, enough bytes arrived, and the
        // first size bytes parse as an image.
        fw.accepted = size > 0 && fw.data_frames == expected &&
                      fw.assembled.size() >= static_cast<int>(size) &&
                      image.add_records(fw.assembled.left(static_cast<int>(size)));
        if (!fw.accepted) return -1; // stays in its update mode, the old image refused
        fw.decoded = image;
        ++fw.updates;
        // The version rises, and the restart takes the sensor out of the update mode into the new
        // firmware.
        ++settings.version;
        restarting = true;
        work.push_back({now_ms + settings.fw_restart_ms, pending::kind::restart, {}, 0, 0});
        return settings.fw_ack_ms;
    }
    // Any other frame is ignored.
    return -1;
}
