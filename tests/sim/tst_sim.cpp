// The simulated dongle and sensors: protocol logic fed with frames and a clock, the memory pages and the
// ground truth, and the executable over a real pseudo-terminal.
#include "sim/scenario.h"
#include "sim/sensor_memory.h"
#include "sim/sim_dongle.h"
#include "sim/sim_sensor.h"
#include "sim/truth.h"
#include "sim/waveform.h"
#include "tests/support/sim_process.h"

#include "codec/frame_codec.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Converts a date written like NOW into milliseconds since the epoch, the clock value every
// simulator call takes.
int64_t at(const char* text) {
    return parse_sim_datetime(QString::fromLatin1(text)).toMSecsSinceEpoch();
}

QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

// Its digits reappear as the date bytes 24 03 05 07 08 09 in the requests below.
const char* const NOW = "2024-03-05 07:08:09";

// A 16-channel sensor recording channels 0 and 2 every 10 s, one page of three records and an end marker.
sensor_config small_sensor(uint32_t serial = 0x0026A001) {
    // channels 0x0005 sets bits 0 and 2. The motions hold channel 0 at 100 and channel 2 at -2, so
    // every record holds the pair 100 and -2.
    sensor_config s;
    s.serial = serial;
    s.type = 26;
    s.rssi = 0x3C;
    s.period_code = 3;
    s.channels = 0x0005;
    s.motion[0] = {motion_shape::constant, 100, 0, 0};
    s.motion[2] = {motion_shape::constant, -2, 0, 0};
    s.memory.pages = 1;
    // The ring starts at page 7, which shows as 0007 in the page number of the single page.
    s.memory.ring_start = 7;
    s.memory.last_page_records = 3;
    s.memory.end_markers = {{0, 5}};
    s.memory.start = parse_sim_datetime(QString::fromLatin1(NOW));
    return s;
}

// Payloads of every frame due at now.
QList<QByteArray> drain(sim_dongle& dongle, int64_t now) {
    // Takes frames due by now one at a time until take_frame returns an empty array.
    QList<QByteArray> payloads;
    for (QByteArray frame = dongle.take_frame(now); !frame.isEmpty(); frame = dongle.take_frame(now))
        payloads.append(frame.mid(3, frame.size() - 4));
    return payloads;
}

// Wraps the payload with make_frame and hands it to the dongle at the given time.
void send(sim_dongle& dongle, const QByteArray& payload, int64_t now) {
    dongle.receive(make_frame(payload), now);
}

QByteArray download_all(const char* serial_le) {
    // Builds 26 bytes: 0xB2, six date bytes, a zero, the four serial bytes given little-endian,
    // 0x55, twelve zero bytes and a final zero.
    return hex("B2 240305070809 00") + hex(serial_le) + hex("55 000000000000000000000000 00");
}

QByteArray configure(const char* serial_le, const char* bytes_13_to_25) {
    // Uses the same 12-byte head as download_all, then 0x52 at byte 12 and the thirteen given
    // bytes. That makes 1 + 6 + 1 + 4 + 1 + 13 = 26 bytes.
    return hex("B2 240305070809 00") + hex(serial_le) + hex("52") + hex(bytes_13_to_25);
}

bool write_text(const QString& path, const QByteArray& text) {
    QFile file(path);
    // Returns true only when the file opened and every byte was written.
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

} // namespace

// Every slot drives the simulator in-process with frames and explicit times, except the last two,
// which run the executable.
class test_sim : public QObject {
    Q_OBJECT

  private slots:
    void dongle_answers_data();
    void dongle_answers();
    void split_frames_and_raw_bytes_are_logged();
    void first_generation_dongle();
    void silent_dongle_answers_nothing();
    void refused_channel_is_kept();
    void line_behaviours_data();
    void line_behaviours();
    void other_dongle_report();
    void clock_set_sets_the_dongle_clock();

    void status_report_layout();
    void out_of_range_sensor_never_reports();
    void poll_window_lapses();
    void poll_window_ends_and_renews();

    void set_time_period_and_channels();
    void clear_empties_the_memory();
    void raw_read_write_and_reset();
    void action_for_unknown_serial_is_ignored();
    void slow_sensor_answers_late_and_stop_cancels();
    void silent_sensor_ignores_actions();
    void radio_faults_of_a_download();
    void byte_errors_on_the_line();

    void data_page_16_channel_layout();
    void data_page_8_channel_layout();
    void counter_page_carries_its_high_word();
    void ring_wraps_and_end_page_is_the_last_page();
    void download_between_dates_data();
    void download_between_dates();
    void stop_aborts_a_download();
    void interleaves_two_downloads();
    void waveform_pages();
    void waveform_captures_in_turn();
    void waveform_truth_walks_the_axis();

    void truth_of_a_known_page();
    void truth_of_counters_erased_pages_and_a_range();
    void catalogue_reading();

    void motion_syntax_data();
    void motion_syntax();
    void default_scenario_loads();
    void scenario_errors_are_reported();
    void out_of_range_values_refused_data();
    void out_of_range_values_refused();

    void executable_over_a_pseudo_terminal();
    void executable_writes_the_truth();
};

// --- Dongle ---

void test_sim::dongle_answers_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("output");
    QTest::newRow("channel query") << hex("7E000137C8") << hex("7E0002370FB9");
    QTest::newRow("version") << hex("7E0001A05F") << hex("7E0002A0025D");
    QTest::newRow("stop") << hex("7E0001B34C") << hex("7E000157A8");
    // The set frame gets no answer of its own; only the query after it reports the new channel,
    // 0x1B, which is 27.
    QTest::newRow("set 27 then query") << hex("7E0002361BAE 7E000137C8") << hex("7E0002371BAD");
    QTest::newRow("set 11 then query") << hex("7E0002360BBE 7E000137C8") << hex("7E0002370BBD");
    // A frame with a wrong last byte is dropped silently, and the good frame after it is still
    // answered.
    QTest::newRow("bad checksum, then a good frame") << hex("7E000137C9 7E000137C8") << hex("7E0002370FB9");
    QTest::newRow("noise before a frame") << hex("0013 7E000137C8") << hex("7E0002370FB9");
    // A lone 0xA1 gets no answer unless the dongle is first generation.
    QTest::newRow("raw probe to a second-generation dongle") << hex("A1") << QByteArray();
    QTest::newRow("unknown code") << hex("7E000142BD") << QByteArray();
    QTest::newRow("status with no sensor") << hex("7E0001B04F") << QByteArray();
}

void test_sim::dongle_answers() {
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, output);
    sim_dongle dongle({}, {});
    // All input arrives at one time and is drained at that same time, so every answer due at once
    // is collected.
    dongle.receive(input, at(NOW));
    QByteArray written;
    for (QByteArray frame = dongle.take_frame(at(NOW)); !frame.isEmpty(); frame = dongle.take_frame(at(NOW)))
        written += frame;
    QCOMPARE(written.toHex(' '), output.toHex(' '));
    // next_due of -1 means nothing is left scheduled once the answers have been taken.
    QCOMPARE(dongle.next_due(), -1);
}

void test_sim::split_frames_and_raw_bytes_are_logged() {
    sim_dongle dongle({}, {});
    QStringList lines;
    // The log callback receives a line for each received chunk, tagged RX, RX-BAD or RX-RAW.
    dongle.log = [&lines](const QString& line) { lines.append(line); };
    // A1 outside a frame is logged raw at once. 7E 00 starts a frame that waits for more bytes, so
    // nothing is answered yet.
    dongle.receive(hex("A1 7E 00"), at(NOW));
    QCOMPARE(lines, QStringList{"RX-RAW A1"});
    QVERIFY(dongle.take_frame(at(NOW)).isEmpty());
    dongle.receive(hex("01 37"), at(NOW));
    // The frame completes across three receive calls. The next frame, which has a wrong last byte,
    // is logged as bad and left unanswered.
    dongle.receive(hex("C8 7E 00 01 37 C9"), at(NOW));
    QCOMPARE(lines, (QStringList{"RX-RAW A1", "RX 7E 00 01 37 C8", "RX-BAD 7E 00 01 37 C9"}));
    QCOMPARE(dongle.take_frame(at(NOW)), hex("7E0002370FB9"));
    QVERIFY(dongle.take_frame(at(NOW)).isEmpty());

    // A frame abandoned half-way is dropped when the line has been quiet, not merged with the next one.
    dongle.receive(hex("7E 00"), at(NOW));
    dongle.receive(hex("7E000137C8"), at(NOW) + 1000);
    // mid(3) skips the three lines logged earlier.
    QCOMPARE(lines.mid(3), (QStringList{"RX-BAD 7E 00", "RX 7E 00 01 37 C8"}));
    QCOMPARE(dongle.take_frame(at(NOW) + 1000), hex("7E0002370FB9"));
}

void test_sim::first_generation_dongle() {
    dongle_config config;
    config.first_generation = true;
    sim_dongle dongle(config, {});
    // A first-generation dongle answers each raw 0xA1 with the payload 70 01.
    dongle.receive(hex("A1 A1 A1"), at(NOW));
    QCOMPARE(drain(dongle, at(NOW)), (QList<QByteArray>{hex("7001"), hex("7001"), hex("7001")}));
    dongle.receive(hex("7E0001A05F"), at(NOW));
    // The framed version query goes unanswered.
    QVERIFY(drain(dongle, at(NOW)).isEmpty());
    // The channel query of the second generation is not understood either: the reply is its own.
    dongle.receive(hex("7E000137C8"), at(NOW));
    // The only answer is 70 01, wrapped in a frame.
    QCOMPARE(dongle.take_frame(at(NOW)), hex("7E0002 7001 8E"));
}

void test_sim::silent_dongle_answers_nothing() {
    dongle_config config;
    config.silent = true;
    // A sensor is present, so the status query would have something to report if the dongle were
    // not silent.
    sim_dongle dongle(config, {sim_sensor(small_sensor())});
    QStringList lines;
    dongle.log = [&lines](const QString& line) { lines.append(line); };
    dongle.receive(hex("7E000137C8 7E0001A05F 7E0001B04F A1"), at(NOW));
    dongle.report_other_dongle();
    // Draining a minute later still finds nothing, so no answer was merely delayed.
    QVERIFY(drain(dongle, at(NOW) + 60000).isEmpty());
    // All four inputs are still logged: three frames and the raw byte.
    QCOMPARE(lines.size(), 4);
}

void test_sim::refused_channel_is_kept() {
    dongle_config config;
    config.channel = 20;
    // The dongle starts on channel 20, and 27 is on the refused list.
    config.refused_channels = {27};
    sim_dongle dongle(config, {});
    send(dongle, hex("361B"), at(NOW));
    send(dongle, hex("37"), at(NOW));
    // The query still answers 0x14, which is 20, so the refused set left the channel unchanged.
    QCOMPARE(drain(dongle, at(NOW)), QList<QByteArray>{hex("3714")});
    send(dongle, hex("3616"), at(NOW));
    // 0x16 is 22, which is not refused, so it takes effect.
    QCOMPARE(dongle.channel(), uint8_t(22));
}

void test_sim::line_behaviours_data() {
    QTest::addColumn<QString>("behaviour");
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("fifth");
    // The answer to a channel query, which is what the first and fifth frames would be without any
    // fault.
    const QByteArray good = hex("7E0002370FB9");
    QTest::newRow("first frame lost") << "first_frame_lost" << good << good;
    QTest::newRow("bad checksum") << "bad_checksum" << hex("7E0002370FBA") << good;
    QTest::newRow("noisy") << "noisy" << good << hex("00FF13 7E0002370FB9");
    QTest::newRow("stray byte") << "stray_byte" << good << hex("7E0002370FB9 55");
}

// Five channel queries: what reaches the line first, and fifth.
void test_sim::line_behaviours() {
    QFETCH(QString, behaviour);
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, fifth);
    dongle_config config;
    QString error;
    QVERIFY2(parse_dongle_behaviours(behaviour, &config, &error), qPrintable(error));
    sim_dongle dongle(config, {});
    QStringList lost;
    dongle.log = [&lost](const QString& line) { lost.append(line); };
    // Six queries are sent, one more than the five frames read. The fifth frame therefore still
    // exists when the first answer is lost.
    for (int k = 0; k < 6; ++k)
        dongle.receive(hex("7E000137C8"), at(NOW));
    QList<QByteArray> frames;
    for (QByteArray frame = dongle.take_frame(at(NOW)); !frame.isEmpty(); frame = dongle.take_frame(at(NOW)))
        frames.append(frame);
    // With first_frame_lost, the first frame seen is the second answer, which is identical to the
    // lost one.
    QCOMPARE(frames.first().toHex(' '), first.toHex(' '));
    QCOMPARE(frames.at(4).toHex(' '), fifth.toHex(' '));
    // Only the lost frame is logged as TX-LOST.
    QCOMPARE(lost.filter("TX-LOST").size(), behaviour == "first_frame_lost" ? 1 : 0);
}

void test_sim::other_dongle_report() {
    sim_dongle dongle({}, {});
    dongle.report_other_dongle();
    // Sends the payload 0x58 alone, without any request.
    QCOMPARE(dongle.take_frame(at(NOW)), hex("7E000158A7"));
}

void test_sim::clock_set_sets_the_dongle_clock() {
    sim_dongle dongle({}, {});
    // The dongle has no clock until one is set.
    QVERIFY(!dongle.clock(at(NOW)).isValid());
    // The frame is received at 07:00:00 carrying 07:08:09, so the dongle clock runs 8 min 9 s
    // ahead of simulation time.
    dongle.receive(hex("7E0008 B2 240305070809 00 09"), at("2024-03-05 07:00:00"));
    // Setting the clock sends no answer.
    QVERIFY(drain(dongle, at(NOW)).isEmpty());
    // Ten seconds later the clock reads 07:08:19, so the offset is kept rather than the time
    // frozen.
    QCOMPARE(dongle.clock(at("2024-03-05 07:00:10")), parse_sim_datetime("2024-03-05 07:08:19"));
}

// --- Status reports and polling ---

void test_sim::status_report_layout() {
    sensor_config s;
    s.serial = 0x0041C003;
    s.type = 41;
    s.version = 1;
    s.period_code = 3;
    s.channels = 0x0003;
    s.memory_percent = 40;
    s.battery = 11;
    s.clock_drift = 3;
    s.rssi = 0x3C;
    // 131066 is 0x1FFFA. Its low word, FA FF, goes in the channel's slot and its high word, 01 00,
    // further on.
    s.motion[0] = {motion_shape::counter, 131066, 0, 0};
    s.motion[1] = {motion_shape::constant, -2, 0, 0};
    // 0x00030005 is split the same way: 05 00 in its slot, and 03 00 as its high word.
    s.motion[3] = {motion_shape::counter, 0x00030005, 0, 0};
    s.memory.start = parse_sim_datetime("2024-01-16 00:00:00");
    sim_dongle dongle({}, {sim_sensor(s)});
    send(dongle, hex("B0"), at(NOW));
    // The dates are the memory start and NOW plus the three seconds of clock_drift. 28 and 0B are
    // 40 and 11, and byte 44 is the rssi 0x3C.
    const QByteArray expected = hex("B0 03C04100 41 01 03 0300 28 0B 240116000000 240305070812"
                                    "FAFF FEFF 0000 0500 0000 0000 0000 0000"
                                    "0100 0300 3C 00 000000000000000000000000000000"
                                    "0000000000000000 0000");
    QCOMPARE(drain(dongle, at(NOW)), QList<QByteArray>{expected});
}

void test_sim::out_of_range_sensor_never_reports() {
    sensor_config away = small_sensor(0x0026A002);
    // rssi 0 puts this sensor out of range.
    away.rssi = 0;
    sim_dongle dongle({}, {sim_sensor(small_sensor()), sim_sensor(away)});
    send(dongle, hex("B0"), at(NOW));
    // A status query, a ten-second poll and a download for the out-of-range sensor all go out at
    // the same moment.
    send(dongle, hex("B10A"), at(NOW));
    send(dongle, download_all("02A02600"), at(NOW));
    int reports = 0;
    for (int64_t t = at(NOW); t < at(NOW) + 12000; t += 100)
        for (const QByteArray& p : drain(dongle, t)) {
            // Every payload comes from the reachable sensor and carries its rssi at byte 44.
            QCOMPARE(le32(p, 1), 0x0026A001u);
            reports += p.at(0) == char(0xB0);
            QCOMPARE(byte_at(p, 44), uint8_t(0x3C));
        }
    // That is one report for the status query plus ten from the poll window. The download of the
    // out-of-range sensor yields nothing.
    QCOMPARE(reports, 11);
}

void test_sim::poll_window_lapses() {
    sim_dongle dongle({}, {sim_sensor(small_sensor(0x0026A001)), sim_sensor(small_sensor(0x0026A002))});
    const int64_t t0 = at(NOW);
    // B1 0A opens a polling window; the checks below show it runs ten seconds at one report a
    // second.
    send(dongle, hex("B10A"), t0);
    QMap<uint32_t, QList<int64_t>> times;
    // Stepping by 50 ms fixes each report's time only to within 50 ms, hence the 950 to 1050 ms
    // tolerance.
    for (int64_t t = t0; t < t0 + 20000; t += 50)
        for (const QByteArray& p : drain(dongle, t))
            times[le32(p, 1)].append(t);
    for (uint32_t serial : {0x0026A001u, 0x0026A002u}) {
        const QList<int64_t>& reports = times.value(serial);
        QCOMPARE(reports.size(), 10);
        for (int k = 1; k < reports.size(); ++k)
            QVERIFY(reports[k] - reports[k - 1] >= 950 && reports[k] - reports[k - 1] <= 1050);
        QVERIFY(reports.last() < t0 + 10000);
    }
    // Once the window lapses, nothing remains scheduled.
    QCOMPARE(dongle.next_due(), -1);
}

void test_sim::poll_window_ends_and_renews() {
    sim_dongle dongle({}, {sim_sensor(small_sensor())});
    const int64_t t0 = at(NOW);
    send(dongle, hex("B10A"), t0);
    int reports = 0;
    for (int64_t t = t0; t <= t0 + 30000; t += 100) {
        // B1 00 ends the window early, after four reports.
        if (t == t0 + 3500) send(dongle, hex("B100"), t);
        // A new window from 5 s gives seven reports before it is renewed at 12 s.
        if (t == t0 + 5000) send(dongle, hex("B10A"), t);
        if (t == t0 + 12000)
            send(dongle, hex("B10A"), t); // renewed before it lapsed: reports run on to t0 + 22 s
        reports += drain(dongle, t).size();
    }
    // Four reports, then seven between 5 s and 12 s, then ten from the renewed window.
    QCOMPARE(reports, 4 + 7 + 10);
}

// --- Actions ---

void test_sim::set_time_period_and_channels() {
    sensor_config s = small_sensor();
    // A drift of 3600 sets the sensor clock an hour off before the time is set.
    s.clock_drift = 3600;
    sim_dongle dongle({}, {sim_sensor(s)});
    // PC time 07:08:09 received at 07:08:09.700: the sensor clock is the PC's to the second.
    const int64_t now = at(NOW) + 700;
    // Action 0x43, with period 09 and channels 0F 00 in the thirteen-byte tail.
    send(dongle, configure("01A02600", "43 00000000 00 00 00 09 0F00 0000"), now);
    // The only answer is 26 followed by the serial, the end of the action.
    QCOMPARE(drain(dongle, now), QList<QByteArray>{hex("26 01A02600")});
    const sim_sensor& sensor = dongle.sensors().front();
    // Setting the time also clears the drift.
    QCOMPARE(sensor.config().clock_drift, 0);
    QCOMPARE(sensor.config().period_code, uint8_t(9));
    // 0F 00 reads little-endian as 0x000F, which is channels 0 to 3.
    QCOMPARE(sensor.config().channels, uint16_t(0x000F));
    const QByteArray report = sensor.status_report(at("2024-03-05 08:00:00"));
    // In a status report, the period and channels sit at bytes 7 to 9 and the clock at bytes 18 to
    // 23.
    QCOMPARE(report.mid(7, 3), hex("09 0F00"));
    QCOMPARE(report.mid(18, 6), hex("240305080000"));
}

void test_sim::clear_empties_the_memory() {
    sensor_config s = small_sensor();
    s.memory_percent = 55;
    sim_dongle dongle({}, {sim_sensor(s)});
    // Sends action 0x04 to clear the memory.
    send(dongle, configure("01A02600", "04 00000000 00 00 00 00 0000 0000"), at(NOW));
    QCOMPARE(drain(dongle, at(NOW)), QList<QByteArray>{hex("26 01A02600")});
    const QByteArray report = dongle.sensors().front().status_report(at("2024-03-05 07:09:00"));
    // Memory use, at byte 10, drops to 0.
    QCOMPARE(byte_at(report, 10), uint8_t(0));
    // The memory start, at bytes 12 to 17, becomes the time of the clear.
    QCOMPARE(report.mid(12, 6), hex("240305070809"));
    send(dongle, download_all("01A02600"), at(NOW));
    // A download after the clear yields only the end of the action, with no page.
    QCOMPARE(drain(dongle, at(NOW)), QList<QByteArray>{hex("26 01A02600")});
}

void test_sim::raw_read_write_and_reset() {
    sim_dongle dongle({}, {sim_sensor(small_sensor())});
    // Action 0x20 reads memory at address 00 00 1A 2B.
    send(dongle, configure("01A02600", "20 00001A2B 00 00 00 00 0000 0000"), at(NOW));
    QList<QByteArray> answer = drain(dongle, at(NOW));
    QCOMPARE(answer.size(), 2);
    // The answer is 71 bytes long, with the eight bytes read at offsets 61 to 68.
    QCOMPARE(answer[0].size(), 71);
    QCOMPARE(answer[0].mid(61, 8), hex("2B2C2D2E2F303132"));
    QCOMPARE(answer[1], hex("26 01A02600"));

    // Action 0x10 writes 1F at 1A2C, and that write counts no reset.
    send(dongle, configure("01A02600", "10 00001A2C 1F 00 00 00 0000 0000"), at(NOW));
    QCOMPARE(drain(dongle, at(NOW)), QList<QByteArray>{hex("26 01A02600")});
    QCOMPARE(dongle.sensors().front().reset_count(), 0);
    // Writing 5A at 1A2D, with 56 in the byte after it, counts one reset.
    send(dongle, configure("01A02600", "10 00001A2D 5A 56 00 00 0000 0000"), at(NOW));
    QCOMPARE(drain(dongle, at(NOW)), QList<QByteArray>{hex("26 01A02600")});
    QCOMPARE(dongle.sensors().front().reset_count(), 1);

    send(dongle, configure("01A02600", "20 00001A2B 00 00 00 00 0000 0000"), at(NOW));
    answer = drain(dongle, at(NOW));
    // Reading again shows both writes in place: 1F and 5A in the second and third positions.
    QCOMPARE(answer[0].mid(61, 8), hex("2B1F5A2E2F303132"));

    // ACT_NONE: nothing changes, the end is reported.
    send(dongle, hex("B2 240305070809 00 01A02600 50 00000000000000000000000000"), at(NOW));
    QCOMPARE(drain(dongle, at(NOW)), QList<QByteArray>{hex("26 01A02600")});
}

void test_sim::action_for_unknown_serial_is_ignored() {
    sim_dongle dongle({}, {sim_sensor(small_sensor())});
    send(dongle, download_all("02A02600"), at(NOW));
    send(dongle, configure("02A02600", "04 00000000 00 00 00 00 0000 0000"), at(NOW));
    // Even ten seconds later, nothing answers a serial the dongle does not know.
    QVERIFY(drain(dongle, at(NOW) + 10000).isEmpty());
    // The known sensor keeps its single page, so the clear was not applied to it.
    QCOMPARE(dongle.sensors().front().memory().pages().size(), size_t(1));
}

void test_sim::slow_sensor_answers_late_and_stop_cancels() {
    sensor_config s = small_sensor();
    QString error;
    // slow:2000 delays the sensor's answer by 2000 ms.
    QVERIFY(parse_sensor_behaviour("slow:2000", &s, &error));
    sim_dongle dongle({}, {sim_sensor(s)});
    const int64_t t0 = at(NOW);
    send(dongle, configure("01A02600", "02 00000000 00 00 00 09 0000 0000"), t0);
    // One millisecond before the delay ends, nothing has come back and the period is still the old
    // 3.
    QVERIFY(drain(dongle, t0 + 1999).isEmpty());
    QCOMPARE(dongle.sensors().front().config().period_code, uint8_t(3));
    QCOMPARE(drain(dongle, t0 + 2000), QList<QByteArray>{hex("26 01A02600")});
    // The new period takes effect only when the answer falls due.
    QCOMPARE(dongle.sensors().front().config().period_code, uint8_t(9));

    send(dongle, download_all("01A02600"), t0 + 3000);
    // The stop arrives 1000 ms into the delayed download, before it has answered.
    send(dongle, hex("B3"), t0 + 4000);
    // Only 0x57 comes back, the download is cancelled, and nothing remains scheduled.
    QCOMPARE(drain(dongle, t0 + 4000), QList<QByteArray>{hex("57")});
    QVERIFY(drain(dongle, t0 + 10000).isEmpty());
    QCOMPARE(dongle.next_due(), -1);
}

void test_sim::silent_sensor_ignores_actions() {
    sensor_config s = small_sensor();
    QString error;
    // A silent sensor ignores actions, but the status query below shows it still reports.
    QVERIFY(parse_sensor_behaviour("silent", &s, &error));
    sim_dongle dongle({}, {sim_sensor(s)});
    send(dongle, configure("01A02600", "04 00000000 00 00 00 00 0000 0000"), at(NOW));
    QVERIFY(drain(dongle, at(NOW) + 60000).isEmpty());
    QCOMPARE(dongle.sensors().front().memory().pages().size(), size_t(1));
    send(dongle, hex("B0"), at(NOW));
    QCOMPARE(drain(dongle, at(NOW)).size(), 1);
}

// Page 1 never comes, page 2 claims 255 records (a checksum that still holds), and no action end.
void test_sim::radio_faults_of_a_download() {
    sensor_config s = small_sensor();
    // Four pages starting from ring page 7 are numbered 7 to 10. With no end marker, each page is
    // full.
    s.memory.pages = 4;
    s.memory.last_page_records = -1;
    s.memory.end_markers.clear();
    QString error;
    // Spaces after commas are accepted in the behaviour list.
    QVERIFY2(parse_sensor_behaviour("normal, drop_page:1,corrupt_page:2,lose_end", &s, &error),
             qPrintable(error));
    // drop_page needs a number, and lose_end takes none.
    QVERIFY(!parse_sensor_behaviour("drop_page:x", &s, &error));
    QVERIFY(!parse_sensor_behaviour("lose_end:2", &s, &error));
    sim_dongle dongle({}, {sim_sensor(s)});
    send(dongle, download_all("01A02600"), at(NOW));
    const QList<QByteArray> answer = drain(dongle, at(NOW));
    // Only three pages arrive and no 26: page 0008 is missing and the action end is lost.
    QCOMPARE(answer.size(), 3);
    // Bytes 6 to 9 hold the page number, then the last page number, 000A.
    QCOMPARE(answer[0].mid(6, 4), hex("0007 000A"));
    QCOMPARE(answer[1].mid(6, 4), hex("0009 000A"));
    QCOMPARE(answer[2].mid(6, 4), hex("000A 000A"));
    QCOMPARE(uint8_t(answer[0][19]), uint8_t(127));
    // Byte 19 holds the record count: 127 for a full two-channel page, and 255 on the corrupted
    // one.
    QCOMPARE(uint8_t(answer[1][19]), uint8_t(255));
    QCOMPARE(uint8_t(answer[2][19]), uint8_t(127));
}

// Bytes lost or replaced at the given rate, the same for the same seed.
void test_sim::byte_errors_on_the_line() {
    dongle_config config;
    QString error;
    // A rate of 2 and a rate of nan are both refused.
    QVERIFY(!parse_dongle_behaviours("byte_errors:2", &config, &error));
    QVERIFY(!parse_dongle_behaviours("byte_errors:nan", &config, &error));
    // This sets a rate of 0.01 with seed 7.
    QVERIFY2(parse_dongle_behaviours("byte_errors:0.01:7", &config, &error), qPrintable(error));
    // Each call builds a fresh dongle, so two calls with the same configuration must produce the
    // same bytes.
    const auto line = [&config] {
        sim_dongle dongle(config, {});
        QByteArray bytes;
        for (int k = 0; k < 2000; ++k) {
            dongle.receive(hex("7E000137C8"), at(NOW));
            bytes += dongle.take_frame(at(NOW));
        }
        return bytes;
    };
    const QByteArray clean = hex("7E0002370FB9").repeated(2000);
    const QByteArray noisy = line();
    QCOMPARE(line(), noisy);
    // Each lost byte counts once, and so does every position that no longer matches the clean
    // stream.
    int differing = clean.size() - noisy.size();
    for (int k = 0; k < noisy.size(); ++k)
        differing += noisy[k] != clean[k];
    // 12000 bytes at 1 %: about 60 lost and 60 replaced; a loss shifts what follows it.
    QVERIFY2(clean.size() - noisy.size() > 20 && clean.size() - noisy.size() < 120,
             qPrintable(QString::number(clean.size() - noisy.size())));
    // Replaced bytes, and the shifts that follow losses, make many positions differ.
    QVERIFY(differing > 20);
}

// --- Memory pages ---

void test_sim::data_page_16_channel_layout() {
    sim_dongle dongle({}, {sim_sensor(small_sensor())});
    send(dongle, download_all("01A02600"), at(NOW));
    const QList<QByteArray> answer = drain(dongle, at(NOW));
    QCOMPARE(answer.size(), 2);
    // Byte 19 is the record count, 3, and three records of 100 and -2 start at byte 26. The 40
    // bytes of head and records plus 498 bytes of 0xFF make the 538-byte page.
    const QByteArray expected = hex("74 01A02600 3C 0007 0007"
                                    "240305070809 03 0005 03 0000 0000 FFFF"
                                    "6400 FEFF 6400 FEFF 6400 FEFF 05A0") +
                                QByteArray(498, char(0xFF));
    QCOMPARE(answer[0].toHex(' '), expected.toHex(' '));
    // After the last page, the download ends with 26 and the serial.
    QCOMPARE(answer[1], hex("26 01A02600"));
}

void test_sim::data_page_8_channel_layout() {
    sensor_config s = small_sensor(0x1200ABCD);
    s.type = 14;
    // Type 14 selects the eight-channel page layout.
    sim_dongle dongle({}, {sim_sensor(s)});
    send(dongle, download_all("CDAB0012"), at(NOW));
    const QList<QByteArray> answer = drain(dongle, at(NOW));
    QCOMPARE(answer.size(), 2);
    // Compared with the sixteen-channel page, FF FF comes before the date, the channel mask
    // shrinks to the single byte 05, and the records still begin at byte 26.
    const QByteArray expected = hex("74 CDAB0012 3C 0007 0007 FFFF"
                                    "240305070809 03 05 03 0000 0000 FF"
                                    "6400 FEFF 6400 FEFF 6400 FEFF 05A0") +
                                QByteArray(498, char(0xFF));
    QCOMPARE(answer[0].toHex(' '), expected.toHex(' '));
}

void test_sim::counter_page_carries_its_high_word() {
    sensor_config s = small_sensor();
    // Each record adds 5 to channel 0 and 1 to channel 3.
    s.period_code = 0;
    // 0x0009 selects channels 0 and 3.
    s.channels = 0x0009;
    s.motion[0] = {motion_shape::counter, 131066, 5, 0};
    s.motion[3] = {motion_shape::counter, 10, 1, 0};
    s.memory.end_markers.clear();
    const sensor_memory memory(s);
    // data_page builds page 0 straight from the memory, with no dongle involved, and gives 7 as
    // the last page number.
    const QByteArray page = memory.data_page(0, s.serial, s.rssi, 7);
    QCOMPARE(page.mid(19, 5), hex("03 0001 0000"));
    // Channel 0 runs FFFA, FFFF, 0004, which are 131066, 131071 and 131076; the low word wraps
    // past 0x20000. Channel 3 reads 10, 11 and 12.
    QCOMPARE(page.mid(26, 14), hex("FAFF 0A00 FFFF 0B00 0400 0C00 FFFF"));
}

void test_sim::ring_wraps_and_end_page_is_the_last_page() {
    sensor_config s = small_sensor();
    s.memory.pages = 4;
    // 3966 is 0x0F7E, so four pages run 0F7E, 0F7F, then 0000 and 0001.
    s.memory.ring_start = 3966;
    s.memory.last_page_records = -1;
    s.memory.end_markers.clear();
    sim_dongle dongle({}, {sim_sensor(s)});
    send(dongle, download_all("01A02600"), at(NOW));
    const QList<QByteArray> answer = drain(dongle, at(NOW));
    // Four pages plus the end of the action.
    QCOMPARE(answer.size(), 5);
    // The ring wraps after 0F7F, and the second number, the last page, is 0001 on every page.
    const char* numbers[] = {"0F7E 0001", "0F7F 0001", "0000 0001", "0001 0001"};
    for (int k = 0; k < 4; ++k)
        QCOMPARE(answer[k].mid(6, 4), hex(numbers[k]));
    // Page times follow on: two channels give 127 records a page, 1270 s at a 10 s period.
    QCOMPARE(answer[1].mid(10, 6), hex("240305072919"));
    // Page 3 starts 3 × 1270 = 3810 s after 07:08:09, which is 08:11:39.
    QCOMPARE(answer[3].mid(10, 6), hex("240305081139"));
}

void test_sim::download_between_dates_data() {
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<QByteArray>("pages");
    // Four pages of 127 records from 07:08:09 every 10 s: 07:08:09, 07:29:19, 07:50:29, 08:11:39;
    // page 1 holds an end marker, so page 2 starts an hour later, at 08:50:29, and page 3 at 09:11:39.
    QTest::newRow("inside page 1") << hex("240305073000 240305073100") << hex("0008");
    QTest::newRow("first record of page 1 to last of page 2")
        << hex("240305072919 240305091129") << hex("0008 0009");
    // Page 0's last record is at 07:08:09 + 126 × 10 s = 07:29:09, and page 1 starts at 07:29:19,
    // so 07:29:10 to 07:29:18 holds no record.
    QTest::newRow("one second after page 0 ends") << hex("240305072910 240305072918") << QByteArray();
    QTest::newRow("the pause after the marker") << hex("240305080000 240305084000") << QByteArray();
    // A range covering the whole year returns every page.
    QTest::newRow("all of it") << hex("240101000000 241231235959") << hex("0007 0008 0009 000A");
    QTest::newRow("an erased page inside the range")
        << hex("240305073000 240305092000") << hex("0008 0009 000A");
}

void test_sim::download_between_dates() {
    QFETCH(QByteArray, range);
    QFETCH(QByteArray, pages);
    sensor_config s = small_sensor();
    s.memory.pages = 4;
    s.memory.last_page_records = -1;
    s.memory.end_markers = {{1, 5}};
    // Only this row erases page 2.
    if (QTest::currentDataTag() == QByteArray("an erased page inside the range")) s.memory.erased = {2};
    sim_dongle dongle({}, {sim_sensor(s)});
    // The two range dates take the place of the twelve zero bytes in download_all.
    send(dongle, hex("B2 240305070809 00 01A02600 55") + range + hex("00"), at(NOW));
    QList<QByteArray> answer = drain(dongle, at(NOW));
    QCOMPARE(answer.takeLast(), hex("26 01A02600"));
    QByteArray numbers;
    for (const QByteArray& page : answer) {
        numbers += page.mid(6, 2);
        // Every page's last-page field equals the last number listed for that row.
        QCOMPARE(page.mid(8, 2), pages.right(2));
    }
    QCOMPARE(numbers.toHex(' '), pages.toHex(' '));
}

void test_sim::stop_aborts_a_download() {
    sensor_config s = small_sensor();
    // With fifty pages, the download is far from over when the stop arrives.
    s.memory.pages = 50;
    sim_dongle dongle({}, {sim_sensor(s)});
    send(dongle, download_all("01A02600"), at(NOW));
    // Byte 3 of the raw frame is the payload's first byte, 0x74.
    QCOMPARE(dongle.take_frame(at(NOW)).mid(3, 1), hex("74"));
    send(dongle, hex("B3"), at(NOW));
    // Only 0x57 follows the stop, with none of the remaining pages and no action end.
    QCOMPARE(drain(dongle, at(NOW)), QList<QByteArray>{hex("57")});
}

void test_sim::interleaves_two_downloads() {
    sensor_config a = small_sensor(0x0026A001);
    sensor_config b = small_sensor(0x0026A002);
    // Both sensors hold three pages, and both downloads are requested at the same moment.
    a.memory.pages = b.memory.pages = 3;
    sim_dongle dongle({}, {sim_sensor(a), sim_sensor(b)});
    send(dongle, download_all("01A02600"), at(NOW));
    send(dongle, download_all("02A02600"), at(NOW));
    QByteArray order;
    for (const QByteArray& p : drain(dongle, at(NOW)))
        order += p.at(0) == 0x26 ? 'E' : char('0' + p.at(1));
    // Pages alternate between the two sensors, then both ends follow.
    QCOMPARE(order, QByteArray("121212EE"));
}

void test_sim::waveform_pages() {
    sensor_config s = small_sensor();
    s.waveform.enabled = true;
    sim_dongle dongle({}, {sim_sensor(s, 1.0f, 0.1f)});
    send(dongle, hex("B2 240305070809 00 01A02600 56 00000000000000000000000000"), at(NOW));
    const QList<QByteArray> pages = drain(dongle, at(NOW));
    QCOMPARE(pages.size(), 2); // a capture ends with its second page, no action end
    // Bytes 6 and 7 are FF and the half number, 00 then 01.
    QCOMPARE(pages[0].left(8), hex("74 01A02600 3C FF00"));
    QCOMPARE(pages[1].left(8), hex("74 01A02600 3C FF01"));
    // Low bytes come from page 0 and high bytes from page 1, each starting at byte 10.
    const auto low = [&](int k) { return byte_at(pages[0], 10 + k); };
    const auto high = [&](int k) { return byte_at(pages[1], 10 + k); };
    const int cal_u = int16_t(low(0) | low(1) << 8);
    const int cal_w = int16_t(low(2) | low(3) << 8);
    QCOMPARE(cal_u, 5888);
    // Voltage peak a quarter cycle in: 230 V RMS is 325.3 V, read in steps of 2.42 V.
    const int raw_peak = int16_t(low(4 + 2 * 35) | low(5 + 2 * 35) << 8);
    // raw / 25 steps of 2.42 V, scaled by cal_u / 5888, must land within one step of 230 × √2.
    QVERIFY(qAbs((raw_peak / 25) * 2.42 * cal_u / 5888 - 325.27) < 2.42);
    // The sensor's figures: RMS current 5 A and apparent power 1150 VA, through a coefficient of 0.1.
    QCOMPARE(high(0) | high(1) << 8, 5000);
    QCOMPARE(high(2) | high(3) << 8, 23000);
    QCOMPARE(high(4) | high(5) << 8, 9959); // 1150 * cos 30 / 0.1
    QCOMPARE(high(6) | high(7) << 8, 11500);
    // The current peaks 30 degrees (11.7 samples) after the voltage, 18 samples later in its stream.
    int peak = 0;
    double largest = 0;
    for (int m = 0; m < 140; ++m) {
        // Each current sample is three high bytes, little-endian, sign-extended from 24 bits.
        int32_t r = high(8 + 3 * m) | high(9 + 3 * m) << 8 | high(10 + 3 * m) << 16;
        if (r & 0x800000) r -= 0x1000000;
        const double amps = r / (cal_u * 368000.0) * cal_w * 10;
        if (amps > largest) {
            largest = amps;
            peak = m;
        }
    }
    // 5 A RMS peaks at 5 × √2 = 7.07 A.
    QVERIFY(qAbs(largest - 7.07) < 0.05);
    // The voltage peaks at sample 35, a quarter of 140; 12 samples later for 30 degrees, minus the
    // 18-sample shift, gives 29.
    QCOMPARE(peak, 35 + 12 - 18);
}

// Each request gives the next capture of the sequence; lost halves never leave, a late capture waits.
void test_sim::waveform_captures_in_turn() {
    sensor_config s = small_sensor();
    s.waveform.enabled = true;
    // Captures take the currents in turn: capture 0 gets 5 A, 1 gets 60, 2 gets 5 and 3 gets 60.
    s.waveform.currents = {5, 60};
    s.waveform.start_phase_degrees = -90;
    // cal_u 2944 is half of 5888, so the raw voltages are twice as large for the same volts.
    s.waveform.cal_u = 2944;
    // Capture 1 loses its first half and capture 2 its second.
    s.waveform.lost = {{1, waveform_half::first}, {2, waveform_half::second}};
    // Capture 3 is held back by 2500 ms.
    s.waveform.late = {{3, 2500}};
    sim_dongle dongle({}, {sim_sensor(s)});
    const QByteArray request = hex("B2 240305070809 00 01A02600 56 00000000000000000000000000");
    QList<QByteArray> pages;
    for (int k = 0; k < 3; ++k) {
        send(dongle, request, at(NOW));
        pages << drain(dongle, at(NOW));
    }
    // Three requests give 2 + 1 + 1 pages.
    QCOMPARE(pages.size(), 4);
    QCOMPARE(pages[0].mid(6, 2), hex("FF00"));
    QCOMPARE(pages[1].mid(6, 2), hex("FF01"));
    QCOMPARE(pages[2].mid(6, 2), hex("FF01")); // capture 1 without its first half
    QCOMPARE(pages[3].mid(6, 2), hex("FF00")); // capture 2 without its second half
    const auto low16 = [&](const QByteArray& p, int k) {
        return int16_t(byte_at(p, 10 + k) | byte_at(p, 11 + k) << 8);
    };
    QCOMPARE(int(low16(pages[0], 0)), 2944);
    // A quarter cycle behind: the voltage starts at its negative peak and rises through zero at sample 35.
    QVERIFY(low16(pages[0], 4) < -2000);
    QVERIFY(qAbs(low16(pages[0], 4 + 2 * 35)) < 25);
    QVERIFY(low16(pages[0], 4 + 2 * 36) >= 25);
    // Read with its calibration, the peak is still 325 V.
    QVERIFY(qAbs(-(low16(pages[0], 4) / 25) * 2.42 * 2944 / 5888 - 325.27) < 2.42);
    // Capture 1 carries the second current of the sequence: 60 A RMS.
    QCOMPARE(byte_at(pages[2], 10) | byte_at(pages[2], 11) << 8, 6000);

    send(dongle, request, at(NOW));
    // The fourth request gets nothing straight away.
    QVERIFY(drain(dongle, at(NOW)).isEmpty());
    // The late capture is scheduled exactly 2500 ms after its request.
    QCOMPARE(dongle.next_due(), at(NOW) + 2500);
    const QList<QByteArray> late = drain(dongle, at(NOW) + 2500);
    QCOMPARE(late.size(), 2);
    QCOMPARE(byte_at(late[1], 10) | byte_at(late[1], 11) << 8, 6000); // capture 3: 60 A again
}

void test_sim::waveform_truth_walks_the_axis() {
    sensor_config s = small_sensor();
    s.waveform.enabled = true;
    s.waveform.start_phase_degrees = -90;
    // Six captures over five currents, so the sixth goes back to 5 A.
    s.waveform.currents = {5, 60, 400, 60, 50};
    s.waveform.lost = {{1, waveform_half::first}};
    s.waveform.late = {{4, 3000}};
    // waveform_truth writes a title line, then one tab-separated line per capture.
    const QList<QByteArray> lines = waveform_truth(s, 1.0f, 0.1f, 6).split('\n');
    QCOMPARE(lines.size(), 8); // title, six captures, the empty rest after the last line break
    QCOMPARE(lines[0].split('\t').size(), 10);
    const QList<QByteArray> first = lines[1].split('\t');
    QCOMPARE(first.mid(0, 8),
             (QList<QByteArray>{"0", "both", "0", "<b>Voltage RMS</b> :  230.00 <b>V</b>",
                                "<b>Current RMS</b> : 5.000 <b>A</b>", "<b>Active Power</b> : 995.9 <b>W</b>",
                                "<b>Apparent Power</b> :  1150.0 <b>VA</b>", "36"}));
    // Column 8 is the current peak, 5 × √2 for 5 A.
    QVERIFY(qAbs(first[8].toDouble() - 7.0711) < 1e-3);
    // Peaks 7.07, (84.9 lost), 565.7, 84.9, 70.7 (kept above 65), 7.07 A.
    QList<QByteArray> scales, halves, delays;
    for (int k = 1; k <= 6; ++k) {
        scales << lines[k].split('\t')[9];
        halves << lines[k].split('\t')[1];
        delays << lines[k].split('\t')[2];
    }
    QCOMPARE(scales, (QList<QByteArray>{"10", "10", "1000", "100", "100", "10"}));
    // Capture 1 is listed as "second", the only half that arrived, and the late capture 4 shows
    // its 3000 ms delay.
    QCOMPARE(halves, (QList<QByteArray>{"both", "second", "both", "both", "both", "both"}));
    QCOMPARE(delays, (QList<QByteArray>{"0", "0", "0", "0", "3000", "0"}));

    // With cal_u 0, the active power shows 0.0 even for a nonzero raw value.
    s.waveform.cal_u = 0;
    s.waveform.active_raw = 60001;
    const QList<QByteArray> uncalibrated = waveform_truth(s, 1.0f, 0.1f, 1).split('\n')[1].split('\t');
    QCOMPARE(uncalibrated[5], QByteArray("<b>Active Power</b> : 0.0 <b>W</b>"));
    QCOMPARE(uncalibrated.mid(7), (QList<QByteArray>{"140", "invalid", "200"}));
}

// --- Ground truth ---

void test_sim::truth_of_a_known_page() {
    QTemporaryDir dir;
    const QString catalogue = dir.filePath("sensor.ini");
    // There are three titles but NB_DATA is 2; the third, "P", also has a coefficient and a
    // format.
    QVERIFY(write_text(catalogue, "[26]\nTITLE=Test\nTITLE_DATA=\"Volts;Amps;P\"\nNB_DATA=2\n"
                                  "COEFF=\"0.1;0.5;1\"\nFORMAT=\"8;1;0\"\nSIZE=\"0;0;0\"\n"));
    const sensor_memory memory(small_sensor());
    QStringList warnings;
    const QByteArray tsv =
        truth_tsv(0x0026A001, memory, read_catalogue_type(catalogue, 26), {0}, {}, {}, &warnings);
    // 100 * 0.1f is 10.00000015 once the float is widened; the unrecorded "Amps" leaves an empty cell, the
    // one-letter "P" gets no column but its value.
    QCOMPARE(tsv, QByteArray("0026A001\tSN 0026A001\tSN 0026A001"
                             "\r\nTime\tVolts\tAmps"
                             "\r\n05/03/24 07:08:09\t10.00000015\t\t-2\t"
                             "\r\n05/03/24 07:08:19\t10.00000015\t\t-2\t"
                             "\r\n05/03/24 07:08:29\t10.00000015\t\t-2\t"
                             "\r\n05/03/24 07:08:34\t-1\t0\t"));
    QVERIFY(warnings.isEmpty());
}

void test_sim::truth_of_counters_erased_pages_and_a_range() {
    QTemporaryDir dir;
    const QString catalogue = dir.filePath("sensor.ini");
    // SIZE=1 is what marks the channel as a counter to the catalogue.
    QVERIFY(write_text(catalogue, "[41]\nTITLE=Pulses\nTITLE_DATA=Pulses\nNB_DATA=1\nSIZE=1\n"));
    sensor_config s = small_sensor(0x0041C003);
    s.type = 41;
    s.period_code = 0;
    s.channels = 0x0001;
    s.motion[0] = {motion_shape::counter, 131066, 5, 0};
    // Two pages, the first erased, with the end marker in page 1.
    s.memory.pages = 2;
    s.memory.erased = {0};
    s.memory.end_markers = {{1, 1}};
    // Page 0 (erased) spans 255 s, so page 1 starts at 07:12:24 with the count at 131066 + 1275.
    const sensor_memory memory(s);
    QStringList warnings;
    const catalogue_type type = read_catalogue_type(catalogue, 41);
    const QByteArray header = "0041C003\tSN 0041C003\r\nTime\tPulses";
    // Both pages are asked for, but the erased page contributes no row. The counter rises by 5 a
    // second, and the final -1 row is the end marker.
    QCOMPARE(truth_tsv(s.serial, memory, type, {0, 1}, {}, {}, &warnings),
             header + "\r\n05/03/24 07:12:24\t132341\t\r\n05/03/24 07:12:25\t132346\t"
                      "\r\n05/03/24 07:12:26\t132351\t\r\n05/03/24 07:12:27\t-1\t");
    // pages_between finds the page holding 07:12:25. Using that instant as both bounds keeps one
    // record plus the marker row.
    QCOMPARE(truth_tsv(s.serial, memory, type,
                       memory.pages_between(parse_sim_datetime("2024-03-05 07:12:25"),
                                            parse_sim_datetime("2024-03-05 07:12:25")),
                       parse_sim_datetime("2024-03-05 07:12:25"), parse_sim_datetime("2024-03-05 07:12:25"),
                       &warnings),
             header + "\r\n05/03/24 07:12:25\t132346\t\r\n05/03/24 07:12:27\t-1\t");
    QVERIFY(warnings.isEmpty());

    // A counter the catalogue does not know as one: the truth is doubtful and says so.
    const QString plain = dir.filePath("plain.ini");
    QVERIFY(write_text(plain, "[41]\nTITLE=Pulses\nTITLE_DATA=Pulses\nNB_DATA=1\nSIZE=0\n"));
    truth_tsv(s.serial, memory, read_catalogue_type(plain, 41), {1}, {}, {}, &warnings);
    // With SIZE=0, the counter raises exactly one warning.
    QCOMPARE(warnings.size(), 1);
}

void test_sim::catalogue_reading() {
    QTemporaryDir dir;
    const QString catalogue = dir.filePath("sensor.ini");
    // Lists as written by hand, unquoted, and as QSettings writes them back, quoted.
    QVERIFY(write_text(catalogue, "[12]\nTITLE=Power\nTITLE_DATA=U;I\nNB_DATA=300\nCOEFF=;2\n"
                                  "FORMAT=\"1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20\"\n"));
    const catalogue_type power = read_catalogue_type(catalogue, 12);
    QCOMPARE(power.title, QString("Power"));
    QCOMPARE(power.titles[1], QString("I"));
    // NB_DATA 300 comes back as 44, which is 300 - 256.
    QCOMPARE(power.nb_data, uint8_t(44));
    // The empty first entry of COEFF reads as 0, and entries not given default to 1.
    QCOMPARE(power.coeffs[0], 0.0f);
    QCOMPARE(power.coeffs[1], 2.0f);
    QCOMPARE(power.coeffs[2], 1.0f);
    QCOMPARE(power.formats[15], uint8_t(16));
    QCOMPARE(power.sizes[0], uint8_t(0));
    // Type 13 has no group, so it gets an empty title, eight data and coefficients of 1.
    const catalogue_type unknown = read_catalogue_type(catalogue, 13);
    QVERIFY(unknown.title.isEmpty());
    QCOMPARE(unknown.nb_data, uint8_t(8));
    QCOMPARE(unknown.coeffs[7], 1.0f);
}

// --- Scenario ---

void test_sim::motion_syntax_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("t");
    QTest::addColumn<qint64>("value");
    QTest::newRow("constant") << "constant:-40" << 1000.0 << qint64(-40);
    // A ramp from 0 to 100 over 60 s is halfway at 30 s and back at 0 at 60 s.
    QTest::newRow("ramp halfway") << "ramp:0:100:60" << 30.0 << qint64(50);
    QTest::newRow("ramp restarts") << "ramp:0:100:60" << 60.0 << qint64(0);
    // At a quarter of its 60 s period, the sine reaches 2300 + 100.
    QTest::newRow("sine quarter cycle") << "sine:2300:100:60" << 15.0 << qint64(2400);
    // 65530 + 3 × 4 = 65542, so counters are not limited to 16 bits.
    QTest::newRow("counter") << "counter:65530:3" << 4.0 << qint64(65542);
    // 4294967295 + 2 wraps to 1.
    QTest::newRow("counter wraps at 32 bits") << "counter:4294967295:1" << 2.0 << qint64(1);
    // A constant beyond 16 bits is clamped to 32767.
    QTest::newRow("clamped to 16 bits") << "constant:40000" << 0.0 << qint64(32767);
}

void test_sim::motion_syntax() {
    QFETCH(QString, text);
    QFETCH(double, t);
    QFETCH(qint64, value);
    channel_motion motion;
    QString error;
    QVERIFY2(parse_motion(text, &motion, &error), qPrintable(error));
    QCOMPARE(motion.value_at(t), value);
    // A sine needs three numbers, and an unknown shape is refused.
    QVERIFY(!parse_motion("sine:1:2", &motion, &error));
    QVERIFY(!parse_motion("square:1", &motion, &error));
}

void test_sim::default_scenario_loads() {
    scenario world;
    QStringList errors;
    QVERIFY2(load_scenario(QStringLiteral(KORVANA_SCENARIOS "/default.ini"), &world, &errors),
             qPrintable(errors.join('\n')));
    QCOMPARE(world.dongle.channel, uint8_t(15));
    QCOMPARE(int(world.sensors.size()), 6);
    const sensor_config& ring = world.sensors[4];
    QCOMPARE(ring.serial, 0x0031E005u);
    QCOMPARE(ring.type, uint8_t(31));
    const sensor_memory memory(ring);
    // The ring sensor's memory wraps: its first page is 3950 and its last is 21.
    QCOMPARE(memory.pages().front().number, uint16_t(3950));
    QCOMPARE(memory.pages().back().number, uint16_t(21));
    QVERIFY(world.sensors[3].eight_channel_layout());
    QCOMPARE(world.sensors[3].type, uint8_t(14));

    // Every sensor's truth agrees with the sample catalogue about counters.
    for (const sensor_config& s : world.sensors) {
        const sensor_memory m(s);
        std::vector<size_t> all(m.pages().size());
        for (size_t i = 0; i < all.size(); ++i)
            all[i] = i;
        QStringList warnings;
        truth_tsv(s.serial, m, read_catalogue_type(KORVANA_SCENARIOS "/sensor.ini", s.type), all, {}, {},
                  &warnings);
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
    }
}

void test_sim::scenario_errors_are_reported() {
    QTemporaryDir dir;
    const QString path = dir.filePath("bad.ini");
    // Five faults in one file: a misspelt key, a channel mask beyond channel 7, a counter rate of
    // 70000, a serial given twice and an unknown group.
    QVERIFY(write_text(path, "[dongle]\nchanel=12\n[sensor.a]\nserial=1200ABCD\nchannels=0100\n"
                             "ch0=counter:0:70000\n[sensor.b]\nserial=1200ABCD\n[other]\n"));
    scenario world;
    QStringList errors;
    // Loading carries on past the first fault, so all five are reported.
    QVERIFY(!load_scenario(path, &world, &errors));
    QCOMPARE(errors.filter("chanel: unknown key").size(), 1);
    QCOMPARE(errors.filter("channels 0..7 only").size(), 1);
    QCOMPARE(errors.filter("65536").size(), 1);
    QCOMPARE(errors.filter("given twice").size(), 1);
    QCOMPARE(errors.filter("unknown group [other]").size(), 1);
}

void test_sim::out_of_range_values_refused_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("message");
    QTest::newRow("negative channel") << QByteArray("ch-1=constant:5") << "bad.ini:4: ch-1: no such channel";
    // Even the most negative int is refused as a channel.
    QTest::newRow("most negative channel")
        << QByteArray("ch-2147483648=constant:5") << "bad.ini:4: ch-2147483648: no such channel";
    QTest::newRow("channel 16") << QByteArray("ch16=constant:5") << "bad.ini:4: ch16: no such channel";
    QTest::newRow("channel with a sign")
        << QByteArray("ch+1=constant:5") << "bad.ini:4: ch+1: no such channel";
    QTest::newRow("counter start too big")
        << QByteArray("ch0=counter:6.5e19:1")
        << "bad.ini:4: ch0: \"counter:6.5e19:1\": \"6.5e19\" is not a number";
    QTest::newRow("negative counter start")
        << QByteArray("ch0=counter:-1:1") << "bad.ini:4: ch0: \"counter:-1:1\": \"-1\" is not a number";
    QTest::newRow("counter rate nan")
        << QByteArray("ch0=counter:0:nan") << "bad.ini:4: ch0: \"counter:0:nan\"";
    QTest::newRow("constant infinite")
        << QByteArray("ch0=constant:inf") << "bad.ini:4: ch0: \"constant:inf\"";
    QTest::newRow("huge sine") << QByteArray("ch0=sine:1e300:1:60") << "bad.ini:4: ch0: \"sine:1e300:1:60\"";
}

void test_sim::out_of_range_values_refused() {
    QFETCH(QByteArray, line);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString path = dir.filePath("bad.ini");
    // The faulty line is the fourth in the file, hence bad.ini:4 in the messages.
    QVERIFY(write_text(path, "[sensor.a]\nserial=0012ABCD\nchannels=0001\n" + line + "\n"));
    scenario world;
    QStringList errors;
    QVERIFY(!load_scenario(path, &world, &errors));
    QCOMPARE(errors.size(), 1);
    // path.left(size - 7) strips "bad.ini" to leave the folder, so each message must begin with
    // the full file path.
    QVERIFY2(errors.first().startsWith(path.left(path.size() - 7) + message), qPrintable(errors.first()));
}

// --- The executable ---

namespace {

// Reads until count bytes have arrived or the deadline passes, polling in 50 ms slices. On timeout
// it returns whatever it has, possibly fewer bytes than asked.
QByteArray read_bytes(int fd, int count, int timeout_ms) {
    QByteArray bytes;
    QDeadlineTimer deadline(timeout_ms);
    while (bytes.size() < count && !deadline.hasExpired()) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
            char buffer[1024];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            // A failed read or end of file adds nothing; the loop keeps trying until the deadline.
            if (n > 0) bytes.append(buffer, int(n));
        }
    }
    return bytes;
}

int open_raw(const QString& path) {
    // O_NOCTTY stops the pseudo-terminal from becoming the test's controlling terminal.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY);
    termios raw{};
    if (fd >= 0 && ::tcgetattr(fd, &raw) == 0) {
        ::cfmakeraw(&raw);
        ::tcsetattr(fd, TCSANOW, &raw);
    }
    // The descriptor is returned even if the raw mode could not be set, and is -1 when opening
    // failed.
    return fd;
}

} // namespace

void test_sim::executable_over_a_pseudo_terminal() {
    QTemporaryDir dir;
    {
        // The simulator is scoped so that it stops before the missing-scenario run below.
        sim_process sim({"--unpaced"}, dir.path());
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        const int fd = open_raw(sim.link_path());
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, "\x7E\x00\x01\x37\xC8", 5), ssize_t(5));
        QCOMPARE(read_bytes(fd, 6, 5000), hex("7E0002370FB9"));
        // Waits until the simulator reports one frame sent, so its log is complete before it is
        // read.
        QVERIFY(sim.wait_for_sent(1));
        QCOMPARE(sim.log_lines(), (QStringList{"RX 7E 00 01 37 C8", "TX 7E 00 02 37 0F B9"}));
        QCOMPARE(sim.received_payloads(), QList<QByteArray>{hex("37")});

        // The client closes and reopens the port: the simulator carries on.
        ::close(fd);
        const int again = open_raw(sim.link_path());
        QCOMPARE(::write(again, "\xA1", 1), ssize_t(1));
        // The frame read after SIGUSR1 is 7E 00 01 58 A7, the same one report_other_dongle
        // produces.
        sim.signal(SIGUSR1);
        QCOMPARE(read_bytes(again, 5, 5000), hex("7E000158A7"));
        // A raw byte shows up in received_raw, not among the payloads.
        QTRY_COMPARE_WITH_TIMEOUT(sim.received_raw(), hex("A1"), 5000);
        ::close(again);
        sim.stop();
        // After stop, the link path is no longer a symlink.
        QVERIFY(!QFileInfo(sim.link_path()).isSymLink());
    }
    sim_process missing({"--scenario", dir.filePath("none.ini")}, dir.path());
    // A scenario file that does not exist makes start fail, and the error names the file.
    QVERIFY(!missing.start());
    QVERIFY2(missing.error().contains("none.ini"), qPrintable(missing.error()));
}

void test_sim::executable_writes_the_truth() {
    QTemporaryDir dir;
    sim_process sim({"--unpaced", "--scenario", KORVANA_SCENARIOS "/default.ini", "--catalogue",
                     KORVANA_SCENARIOS "/sensor.ini", "--truth", dir.filePath("truth"), "--truth-from",
                     "2024-01-15 08:30:00", "--truth-to", "2024-01-15 09:00:00"},
                    dir.path());
    QVERIFY2(sim.start(), qPrintable(sim.error()));
    // The truth folder holds one TSV per sensor, named after its serial.
    QFile truth(dir.filePath("truth/0026A001.tsv"));
    QVERIFY(truth.open(QIODevice::ReadOnly));
    const QByteArray all = truth.readAll();
    QVERIFY(
        all.startsWith("0026A001\tSN 0026A001\tSN 0026A001\tSN 0026A001\r\nTime\tVoltage\tCurrent\tPower\r\n"
                       "15/01/24 08:00:00\t"));
    // 29 full pages of 85 records, 40 on the last, one end marker.
    QCOMPARE(all.count("\r\n"), 1 + 29 * 85 + 40 + 1);
    QVERIFY(!all.endsWith("\n"));
    QFile range(dir.filePath("truth/0026A001_range.tsv"));
    QVERIFY(range.open(QIODevice::ReadOnly));
    const QByteArray rows = range.readAll();
    // 08:30:00 to 09:00:00 inclusive at a 10 s period.
    QCOMPARE(rows.count("\r\n"), 1 + 181);
    // Both bounds are included.
    QVERIFY(rows.contains("\r\n15/01/24 08:30:00\t") && rows.contains("\r\n15/01/24 09:00:00\t"));
    // Records 10 s outside either bound are left out.
    QVERIFY(!rows.contains("\r\n15/01/24 08:29:50\t") && !rows.contains("\r\n15/01/24 09:00:10\t"));
}

QTEST_GUILESS_MAIN(test_sim)
#include "tst_sim.moc"
