// The engine's link layer, command set and dispatcher against an in-memory port: what it writes, byte for
// byte, and what it makes of what it receives.
#include "codec/frame_codec.h"
#include "link/wireless_system.h"
#include "tests/link/status_report.h"
#include "tests/support/memory_port.h"
#include "tests/support/working_dir.h"

#include <QElapsedTimer>
#include <QtTest>
#include <memory>

// Drives a wireless_system through a memory_port created fresh for each test. The test feeds bytes
// into the port, hooks on_write to reply to what the engine writes, and reads written() back to
// compare the exact frames sent. deliver() runs the event loop so fed bytes reach the engine's
// reader, while blocking requests such as get_channel and send_and_wait pump the port themselves,
// which is why replies can be fed from on_write. Frames appear as hex: 7e, a two-byte payload
// length, the payload, then one checksum byte that frame_checksum computes over the payload, as
// dongle_clock checks.
static QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

class tst_engine_memory : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();

    void open_applies_settings_and_drops_stale_input();
    void open_failure();
    void reopen_with_short_name_keeps_port_and_dispatches_once();
    void write_failures();
    void frames_in_one_read_are_all_dispatched();
    void good_frame_behind_a_bad_one_is_not_held_back();
    void firmware_upload_keeps_receiver_away();
    void firmware_upload_started_while_receiving();
    void request_inside_a_signal_handler();

    void request_waits_for_its_own_answer_data();
    void request_waits_for_its_own_answer();
    void nested_requests_keep_their_answers();
    void request_times_out_empty();
    void request_on_closed_port_times_out();
    void get_channel_answers();
    void set_channel_data();
    void set_channel();
    void dongle_version_first_generation();
    void dongle_version_second_generation();
    void dongle_commands_data();
    void dongle_commands();
    void dongle_clock();
    void status_requests_coalesce();

    void set_action_stamps_and_sends();
    void set_action_for_unlisted_serial();
    void action_end_listed();
    void action_end_unlisted();
    void detection_data();
    void detection();
    void short_status_report_only_becomes_answer();
    void interrupted_and_other_dongle();
    void data_page_sets_radio_level_and_age();
    void pdc_flag_from_config_data();
    void pdc_flag_from_config();

  private:
    void make_engine();
    // Delivers what was fed so far.
    static void deliver() { QCoreApplication::processEvents(); }
    void list_sensors(std::initializer_list<uint32_t> serials);

    std::unique_ptr<temp_working_dir> dir;
    QDir output_dir;
    // Raw pointer to the port handed to the current engine; make_engine replaces it with each new
    // engine, and cleanup never deletes it.
    memory_port* port = nullptr;
    std::unique_ptr<wireless_system> engine;
};

// Each test starts in a fresh temporary directory with an engine already opened on mem0, so
// open_count starts at 1 and written() holds nothing from the opening that later comparisons would
// trip over.
void tst_engine_memory::init() {
    dir = std::make_unique<temp_working_dir>();
    QVERIFY(dir->isValid());
    output_dir.setPath(dir->path());
    make_engine();
}

// Builds a new port and an engine on it, writing into output_dir. QVERIFY inside this helper
// records a failed open as a test failure, but returns only from the helper, so the caller keeps
// running.
void tst_engine_memory::make_engine() {
    port = new memory_port;
    engine = std::make_unique<wireless_system>(&output_dir, nullptr, port);
    QVERIFY(engine->open_port(QStringLiteral("mem0")));
}

// The engine is reset first, so it is gone before the temporary directory it writes into is
// removed.
void tst_engine_memory::cleanup() {
    engine.reset();
    dir.reset();
}

// Serials are added in order, so the first becomes sensors[0]; tests rely on these row numbers,
// which sensor_changed carries as its first argument.
void tst_engine_memory::list_sensors(std::initializer_list<uint32_t> serials) {
    for (uint32_t s : serials)
        QVERIFY(engine->add_sensor(s));
}

// A frame with payload 57, the interruption report (see interrupted_and_other_dongle), is fed
// before the reopen. open_port must discard it rather than dispatch it afterwards, and must set
// the line to 250000 baud.
void tst_engine_memory::open_applies_settings_and_drops_stale_input() {
    port->feed(make_frame(hex("57")));
    QSignalSpy interrupted(engine.get(), &wireless_system::action_interrupted);
    QVERIFY(engine->open_port(QStringLiteral("mem1")));
    deliver();
    QCOMPARE(port->baud, 250000);
    QCOMPARE(port->port_name(), QStringLiteral("mem1"));
    QCOMPARE(interrupted.count(), 0);
}

// With fail_open set, open_port returns false and logs the message, and the port must be left
// closed.
void tst_engine_memory::open_failure() {
    port->fail_open = true;
    QTest::ignoreMessage(QtDebugMsg, "Error opening port !");
    QVERIFY(!engine->open_port(QStringLiteral("mem1")));
    QVERIFY(!port->is_open());
}

// The empty name and the one-character name both keep mem0, yet open is called each time: one open
// in init plus two here gives 3. One interruption frame fed afterwards must raise exactly one
// signal, so repeated opens must not leave more than one reader on the port's data.
void tst_engine_memory::reopen_with_short_name_keeps_port_and_dispatches_once() {
    QVERIFY(engine->open_port(QString()));
    QVERIFY(engine->open_port(QStringLiteral("x")));
    QCOMPARE(port->port_name(), QStringLiteral("mem0"));
    QCOMPARE(port->open_count, 3);
    QSignalSpy interrupted(engine.get(), &wireless_system::action_interrupted);
    QTest::ignoreMessage(QtDebugMsg, "action interrupted");
    port->feed(make_frame(hex("57")));
    deliver();
    QCOMPARE(interrupted.count(), 1);
}

// A failed write makes send_payload return false. On a closed port sendFrame refuses before
// writing, and written() is expected to be empty even after the failed write.
void tst_engine_memory::write_failures() {
    port->fail_write = true;
    QTest::ignoreMessage(QtDebugMsg, "/!\\ Error sending value");
    QVERIFY(!engine->send_payload(hex("37")));
    port->fail_write = false;
    port->close();
    QTest::ignoreMessage(QtDebugMsg, "/!\\ sendFrame : Port not open !");
    QVERIFY(!engine->sendFrame(hex("a1")));
    QVERIFY(port->written().isEmpty());
}

// Both frames arrive in a single read and each must be dispatched. The state left behind belongs
// to the second one, so last_frame and answer both hold payload 58.
void tst_engine_memory::frames_in_one_read_are_all_dispatched() {
    QSignalSpy interrupted(engine.get(), &wireless_system::action_interrupted);
    QSignalSpy other(engine.get(), &wireless_system::other_dongle_detected);
    QTest::ignoreMessage(QtDebugMsg, "action interrupted");
    QTest::ignoreMessage(QtDebugMsg, "other dongle");
    port->feed(hex("7e000157a8"
                   "7e000158a7"));
    deliver();
    QCOMPARE(interrupted.count(), 1);
    QCOMPARE(other.count(), 1);
    QCOMPARE(engine->last_frame.toHex(), QByteArray("58"));
    QCOMPARE(engine->answer.toHex(), QByteArray("58"));
}

// The first frame ends in a9, where the good copy behind it ends in a8, so its checksum fails and
// is logged. The good frame in the same read must still be found and dispatched without waiting
// for more bytes.
void tst_engine_memory::good_frame_behind_a_bad_one_is_not_held_back() {
    QSignalSpy interrupted(engine.get(), &wireless_system::action_interrupted);
    QTest::ignoreMessage(QtDebugMsg, "bad checksum a9 a8 7e 00 01 57 a9 ");
    QTest::ignoreMessage(QtDebugMsg, "action interrupted");
    port->feed(hex("7e000157a9"
                   "7e000157a8"));
    deliver();
    QCOMPARE(interrupted.count(), 1);
}

void tst_engine_memory::firmware_upload_keeps_receiver_away() {
    // In the dongle's update mode the line carries raw bytes: the reader hands them to the upload and
    // dispatches nothing, not even afterwards.
    QSignalSpy interrupted(engine.get(), &wireless_system::action_interrupted);
    // While fw_upload_active is set, the reader takes every fed byte off the port (bytes_available
    // drops to 0), yet nothing is dispatched.
    engine->fw_upload_active = true;
    port->feed(hex("7e000157a8"));
    deliver();
    QCOMPARE(interrupted.count(), 0);
    QCOMPARE(port->bytes_available(), qint64(0));
    // Once the flag is cleared, framing resumes on fresh input. The earlier frame is not replayed,
    // so the count is exactly 1.
    engine->fw_upload_active = false;
    QTest::ignoreMessage(QtDebugMsg, "action interrupted");
    port->feed(hex("7e000157a8"));
    deliver();
    QCOMPARE(interrupted.count(), 1);
}

void tst_engine_memory::firmware_upload_started_while_receiving() {
    // A receiver of the first frame starts an upload: from then on the bytes belong to the upload.
    connect(engine.get(), &wireless_system::action_interrupted, this, [this] {
        // The flag is set during the dispatch of the first frame. The second frame (payload 58) is
        // in the same read but now belongs to the upload, so other_dongle_detected must never
        // fire.
        engine->fw_upload_active = true;
        port->feed(hex("06"));
    });
    QSignalSpy other(engine.get(), &wireless_system::other_dongle_detected);
    QTest::ignoreMessage(QtDebugMsg, "action interrupted");
    port->feed(hex("7e000157a8"
                   "7e000158a7"));
    deliver();
    // A second round of the event loop gives leftover bytes, including the 06 fed by the handler,
    // a chance to be dispatched by mistake.
    deliver();
    QCOMPARE(other.count(), 0);
}

void tst_engine_memory::request_inside_a_signal_handler() {
    // A receiver may ask the dongle something while the frame that woke it is being dispatched.
    port->on_write = [this](const QByteArray& w) {
        // The channel query frame 7e000137c8 is answered with payload 37 0b, which get_channel
        // turns into 0x0b, i.e. 11.
        if (w == hex("7e000137c8")) port->feed(hex("7e0002370bbd"));
    };
    int channel_seen = -1;
    connect(engine.get(), &wireless_system::action_interrupted, this,
            [&] { channel_seen = engine->get_channel(); });
    QTest::ignoreMessage(QtDebugMsg, "action interrupted");
    port->feed(hex("7e000157a8"));
    // QTRY_COMPARE spins the event loop, which is what delivers the fed frame; no deliver() is
    // needed.
    QTRY_COMPARE(channel_seen, 11);
}

// Each row feeds before ahead of the query and replies to the query with reply. channel is what
// get_channel must return, 0 when no answer comes. reports is how many sensor_changed signals the
// listed sensor 0x0012ABCD must get. The in-progress row splits one report at byte 30, so the
// query starts with half a frame already buffered. The data-page row sends 538 bytes of 0x74,
// which carries the unlisted serial 0x74747474, so it is dispatched but changes no sensor.
void tst_engine_memory::request_waits_for_its_own_answer_data() {
    const QByteArray report = make_frame(status_report({}));
    const QByteArray channel_answer = hex("7e0002370bbd");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("reports");
    QTest::newRow("report, then the answer") << QByteArray() << report + channel_answer << 11 << 1;
    QTest::newRow("answer, then a report") << QByteArray() << channel_answer + report << 11 << 1;
    QTest::newRow("report only") << QByteArray() << report << 0 << 1;
    QTest::newRow("report in progress when asked")
        << report.left(30) << report.mid(30) + channel_answer << 11 << 1;
    QTest::newRow("data page") << QByteArray() << make_frame(QByteArray(538, '\x74')) + channel_answer << 11
                               << 0;
}

void tst_engine_memory::request_waits_for_its_own_answer() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, reply);
    QFETCH(int, channel);
    QFETCH(int, reports);
    list_sensors({0x0012ABCD});
    QSignalSpy changed(engine.get(), &wireless_system::sensor_changed);
    if (!before.isEmpty()) {
        port->feed(before);
        deliver();
    }
    // The reply is fed from inside the query's own write, so all of the row's bytes are waiting
    // before get_channel starts reading.
    port->on_write = [&](const QByteArray&) { port->feed(reply); };
    QCOMPARE(int(engine->get_channel()), channel);
    // answer is left empty exactly when no channel came back.
    QCOMPARE(engine->answer.isEmpty(), channel == 0);
    // Frames behind the answer are dispatched too, without waiting for more bytes.
    QTRY_COMPARE(changed.count(), reports);
    // Only the one query frame goes out; a report in the way does not make the engine ask again.
    QCOMPARE(port->written().toHex(), QByteArray("7e000137c8"));
}

void tst_engine_memory::nested_requests_keep_their_answers() {
    // The version query asked from a receiver of the status report is answered while the channel query
    // still waits; the channel answer that follows goes to the channel query.
    list_sensors({0x0012ABCD});
    // The channel query is answered by a status report. The version query a0 is answered by its
    // own answer plus the channel answer in one read, so the inner wait sees both frames and must
    // leave 37 0b for the outer one.
    port->on_write = [this](const QByteArray& w) {
        if (w == hex("7e000137c8")) port->feed(make_frame(status_report({})));
        if (w == hex("7e0001a05f"))
            port->feed(hex("7e0002a0055a"
                           "7e0002370bbd"));
    };
    QByteArray version;
    connect(engine.get(), &wireless_system::sensor_changed, this,
            [&] { version = engine->send_and_wait(hex("a0"), 0xA0); });
    QCOMPARE(int(engine->get_channel()), 11);
    QCOMPARE(version.toHex(), QByteArray("a005"));
}

// A stale answer equal to the expected one must not satisfy a new request. send_and_wait clears
// answer, gets no reply and returns empty after at least 90 ms; the 5000 ms bound only catches a
// hang.
void tst_engine_memory::request_times_out_empty() {
    engine->answer = hex("37");
    QElapsedTimer clock;
    clock.start();
    QVERIFY(engine->send_and_wait(hex("37"), 0x37).isEmpty());
    const qint64 elapsed = clock.elapsed();
    QVERIFY(engine->answer.isEmpty());
    QVERIFY2(elapsed >= 90 && elapsed < 5000, qPrintable(QString::number(elapsed)));
}

// On a closed port the query is never sent, so get_channel runs into its timeout and returns 0
// with answer empty.
void tst_engine_memory::request_on_closed_port_times_out() {
    port->close();
    QTest::ignoreMessage(QtDebugMsg, "/!\\ sendFrame : Port not open !");
    QCOMPARE(int(engine->get_channel()), 0);
    QVERIFY(engine->answer.isEmpty());
}

void tst_engine_memory::get_channel_answers() {
    // Payload 37 14 gives channel 0x14, i.e. 20, and answer keeps the whole payload.
    port->on_write = [this](const QByteArray&) { port->feed(hex("7e00023714b4")); };
    QCOMPARE(int(engine->get_channel()), 20);
    QCOMPARE(engine->answer.toHex(), QByteArray("3714"));
}

// dongle_keeps below 0 means the dongle adopts the channel it is told, and 20 means it stays on
// 20. result is set_channel's return: 15 when the check query confirms the change, -1 otherwise.
// empties counts empty_sensor; the refused row shows it fires whenever emit_empty is set and the
// check query got any answer.
void tst_engine_memory::set_channel_data() {
    QTest::addColumn<int>("dongle_keeps");
    QTest::addColumn<bool>("emit_empty");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("empties");
    QTest::addColumn<bool>("answers");
    QTest::newRow("taken, emptying") << -1 << true << 15 << 1 << true;
    QTest::newRow("refused, emptying") << 20 << true << -1 << 1 << true;
    QTest::newRow("taken, not emptying") << -1 << false << 15 << 0 << true;
    // Nothing on the port: no radio changed channel, so the listed sensors stay.
    QTest::newRow("no answer, list kept") << -1 << true << -1 << 0 << false;
}

void tst_engine_memory::set_channel() {
    QFETCH(int, dongle_keeps);
    QFETCH(bool, emit_empty);
    QFETCH(int, result);
    QFETCH(int, empties);
    QFETCH(bool, answers);
    uint8_t channel = 20;
    // Plays the dongle. A 6-byte frame with payload 36 carries the new channel in w[4], and the
    // check query 7e000137c8 is answered with 37 plus the current channel unless the row wants
    // silence.
    port->on_write = [&](const QByteArray& w) {
        if (w.size() == 6 && uint8_t(w[3]) == 0x36 && dongle_keeps < 0) channel = uint8_t(w[4]);
        if (w == hex("7e000137c8") && answers) port->feed(make_frame(QByteArray{"\x37", 1} + char(channel)));
    };
    QSignalSpy empty(engine.get(), &wireless_system::empty_sensor);
    QCOMPARE(int(engine->set_channel(15, emit_empty)), result);
    QCOMPARE(empty.count(), empties);
    // In every row set_channel writes the set frame (payload 36 0f, channel 15) and then exactly
    // one check query, in that order.
    QCOMPARE(port->written().toHex(), QByteArray("7e0002360fba"
                                                 "7e000137c8"));
}

void tst_engine_memory::dongle_version_first_generation() {
    // The channel query was answered by a first-generation dongle's frame.
    port->on_write = [this](const QByteArray&) { port->feed(hex("7e0002700b84")); };
    // Payload 70 0b answers the channel query the way a first-generation dongle does, and the
    // engine keeps that frame for the version check.
    engine->get_channel();
    port->on_write = nullptr;
    // No reply to anything from here on, and only the version check's own bytes are compared.
    port->clear_written();
    QTest::ignoreMessage(QtDebugMsg, "ver 112");
    // The log shows 112, which is 0x70. One raw a1 byte is enough to settle on -2, and the framed
    // a0 query is never sent.
    QCOMPARE(engine->get_dongle_version(), -2);
    QCOMPARE(port->written().toHex(), QByteArray("a1"));
}

void tst_engine_memory::dongle_version_second_generation() {
    port->on_write = [this](const QByteArray& w) {
        if (w == hex("7e000137c8")) port->feed(hex("7e0002370bbd"));
        if (w == hex("7e0001a05f")) port->feed(hex("7e0002a0055a"));
    };
    // After the channel answer 37 0b, get_dongle_version writes raw a1 three times, each logging
    // 55 (0x37). It then sends the framed a0 query, whose answer a0 05 gives version 5.
    engine->get_channel();
    port->clear_written();
    for (int k = 0; k < 3; ++k)
        QTest::ignoreMessage(QtDebugMsg, "ver 55");
    QTest::ignoreMessage(QtDebugMsg, "ver2 5");
    QCOMPARE(engine->get_dongle_version(), 5);
    QCOMPARE(port->written().toHex(), QByteArray("a1a1a1"
                                                 "7e0001a05f"));
}

// Column command selects the call made in dongle_commands: 0 request_status (b0), 1 poll(10) (b1
// 0a), 2 poll(0) (b1 00), 3 stop_action (b3).
void tst_engine_memory::dongle_commands_data() {
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("status request") << 0 << hex("7e0001b04f");
    QTest::newRow("poll window 10") << 1 << hex("7e0002b10a44");
    QTest::newRow("poll end") << 2 << hex("7e0002b1004e");
    QTest::newRow("stop") << 3 << hex("7e0001b34c");
}

void tst_engine_memory::dongle_commands() {
    QFETCH(int, command);
    QFETCH(QByteArray, bytes);
    switch (command) {
    case 0:
        engine->request_status();
        break;
    case 1:
        engine->poll(10);
        break;
    case 2:
        engine->poll(0);
        break;
    case 3:
        engine->stop_action();
        break;
    }
    QCOMPARE(port->written().toHex(), bytes.toHex());
}

// The six BCD bytes of a clock stamp, read back, lie between the two given moments (whole seconds).
static bool stamp_between(const QByteArray& bcd, const QDateTime& before, const QDateTime& after) {
    const QDateTime t = unpack_datetime(bcd, 0);
    // The stamp holds whole seconds, so before is cut down to its second: 12:00:07.734 becomes
    // 12:00:07.000, which a stamp of 12:00:07 still meets.
    return t.isValid() && t >= before.addMSecs(-before.time().msec()) && t <= after;
}

// The clock frame is 12 bytes: 7e, length 0008, payload b2, six BCD stamp bytes and a zero byte,
// then the checksum over those eight payload bytes starting at offset 3.
void tst_engine_memory::dongle_clock() {
    const QDateTime before = QDateTime::currentDateTime();
    engine->set_dongle_clock();
    const QDateTime after = QDateTime::currentDateTime();
    const QByteArray w = port->written();
    QCOMPARE(w.size(), 12);
    QCOMPARE(w.left(4).toHex(), QByteArray("7e0008b2"));
    QVERIFY(stamp_between(w.mid(4, 6), before, after));
    QCOMPARE(int(w[10]), 0);
    QCOMPARE(uint8_t(w[11]), frame_checksum(w.mid(3, 8)));
}

void tst_engine_memory::status_requests_coalesce() {
    const QByteArray request = hex("7e0001b04f");
    // Only the first request_status is written; the next two are held while it is outstanding.
    engine->request_status();
    engine->request_status();
    engine->request_status();
    QCOMPARE(port->written(), request);
    // A report keeps the answers coming; their end sends the requests held back, as one.
    port->feed(make_frame(status_report({})));
    deliver();
    QCOMPARE(port->written(), request);
    // Ending the answers sends one request for all the held ones. A second end with nothing held
    // writes nothing.
    engine->status_answers_ended();
    QCOMPARE(port->written(), request + request);
    engine->status_answers_ended();
    QCOMPARE(port->written(), request + request);
}

void tst_engine_memory::set_action_stamps_and_sends() {
    // 0x0012ABCD is listed third, so its row is 2, and set_action must clear its done flag and
    // download error. The serial goes little-endian into a.bytes[8..11] and 0x55 into a.bytes[12].
    list_sensors({0x00110001, 0x00110002, 0x0012ABCD});
    engine->sensors[2].action_done = true;
    engine->sensors[2].dl_error = QStringLiteral("disk full");
    action a;
    a.bytes[8] = 0xCD;
    a.bytes[9] = 0xAB;
    a.bytes[10] = 0x12;
    a.bytes[11] = 0x00;
    a.bytes[12] = 0x55;
    const QDateTime before = QDateTime::currentDateTime();
    engine->set_action(a);
    const QDateTime after = QDateTime::currentDateTime();

    const QByteArray w = port->written();
    // 30 bytes: 7e, length 001a (26), payload b2, the six-byte stamp, then 19 more payload bytes
    // with the serial and 0x55 at frame offsets 11 to 15, and finally the checksum.
    QCOMPARE(w.size(), 30);
    QCOMPARE(w.left(4).toHex(), QByteArray("7e001ab2"));
    QVERIFY(stamp_between(w.mid(4, 6), before, after));
    QCOMPARE(w.mid(10, 19).toHex(), QByteArray("00"
                                               "cdab1200"
                                               "55"
                                               "00000000000000000000000000"));
    QCOMPARE(uint8_t(w[29]), frame_checksum(w.mid(3, 26)));
    QVERIFY(!engine->sensors[2].action_done);
    QVERIFY(engine->sensors[2].dl_error.isEmpty());
}

// An action for serial 0x00000044, which no sensor has, is still sent in full, and set_action does
// not add that serial to the list.
void tst_engine_memory::set_action_for_unlisted_serial() {
    action a;
    a.bytes[8] = 0x44;
    a.bytes[12] = 0x50;
    engine->set_action(a);
    QCOMPARE(port->written().size(), 30);
    QCOMPARE(engine->sensor_count, uint16_t(0));
}

void tst_engine_memory::action_end_listed() {
    // Payload 26 followed by the serial little-endian (cd ab 12 00 is 0x0012ABCD) ends that
    // sensor's action. Only row 2 is flagged, and sensor_changed carries the row and the command
    // byte 0x26.
    list_sensors({0x00110001, 0x00110002, 0x0012ABCD});
    QSignalSpy changed(engine.get(), &wireless_system::sensor_changed);
    QTest::ignoreMessage(QtDebugMsg, "action end, serial: \"0012ABCD\"");
    port->feed(make_frame(hex("26cdab1200")));
    deliver();
    QVERIFY(engine->sensors[2].action_done);
    QVERIFY(!engine->sensors[1].action_done);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed[0][0].value<uint8_t>(), uint8_t(2));
    QCOMPARE(changed[0][1].value<uint8_t>(), uint8_t(0x26));
}

void tst_engine_memory::action_end_unlisted() {
    // The end of an action for an unlisted serial is only logged: no flag is set and no signal
    // fires.
    list_sensors({0x00110001});
    QSignalSpy changed(engine.get(), &wireless_system::sensor_changed);
    QTest::ignoreMessage(QtDebugMsg, "action end, serial: \"0012ABCD\"");
    port->feed(make_frame(hex("26cdab1200")));
    deliver();
    QCOMPARE(changed.count(), 0);
    QVERIFY(!engine->sensors[0].action_done);
}

// A status report adds its sensor only when detect_mode is on and its radio level is nonzero.
// listed is how many rows it adds: 1 or 0.
void tst_engine_memory::detection_data() {
    QTest::addColumn<bool>("detect_mode");
    QTest::addColumn<int>("rssi");
    QTest::addColumn<int>("listed");
    QTest::newRow("detecting, in range") << true << 0x30 << 1;
    QTest::newRow("detecting, radio level 0") << true << 0 << 0;
    QTest::newRow("not detecting") << false << 0x30 << 0;
}

void tst_engine_memory::detection() {
    QFETCH(bool, detect_mode);
    QFETCH(int, rssi);
    QFETCH(int, listed);
    list_sensors({0x00110001});
    engine->detect_mode = detect_mode;
    report_fields f;
    f.rssi = uint8_t(rssi);
    QSignalSpy changed(engine.get(), &wireless_system::sensor_changed);
    // handle_frame takes a payload directly, skipping the port and its framing.
    engine->handle_frame(status_report(f));
    QCOMPARE(int(engine->sensor_count), 1 + listed);
    QCOMPARE(changed.count(), listed);
    if (listed) {
        QCOMPARE(engine->sensors[1].serial, 0x0012ABCDu);
        QCOMPARE(engine->sensors[1].rssi, uint8_t(0x30));
        QCOMPARE(changed[0][0].value<uint8_t>(), uint8_t(1));
        QCOMPARE(changed[0][1].value<uint8_t>(), uint8_t(0xB0));
    }
}

void tst_engine_memory::short_status_report_only_becomes_answer() {
    list_sensors({0x0012ABCD});
    // The report is cut to 70 bytes. It still satisfies send_and_wait for b0 and comes back as the
    // answer, but it is not applied to the listed sensor: no signal, version stays 0 and age stays
    // -1.
    const QByteArray short_report = status_report({}).left(70);
    port->on_write = [&](const QByteArray&) { port->feed(make_frame(short_report)); };
    QSignalSpy changed(engine.get(), &wireless_system::sensor_changed);
    QCOMPARE(engine->send_and_wait(hex("b0"), 0xB0), short_report);
    QCOMPARE(engine->answer, short_report);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(engine->sensors[0].version, uint8_t(0));
    QCOMPARE(engine->sensors[0].age, int16_t(-1));
}

void tst_engine_memory::interrupted_and_other_dongle() {
    // Payload 57 fires only action_interrupted, and 58 fires only other_dongle_detected; neither
    // frame triggers the other signal.
    QSignalSpy interrupted(engine.get(), &wireless_system::action_interrupted);
    QSignalSpy other(engine.get(), &wireless_system::other_dongle_detected);
    QTest::ignoreMessage(QtDebugMsg, "action interrupted");
    port->feed(hex("7e000157a8"));
    deliver();
    QCOMPARE(interrupted.count(), 1);
    QCOMPARE(other.count(), 0);
    QTest::ignoreMessage(QtDebugMsg, "other dongle");
    port->feed(hex("7e000158a7"));
    deliver();
    QCOMPARE(interrupted.count(), 1);
    QCOMPARE(other.count(), 1);
}

// A 538-byte data page starts with 0x74, carries the serial little-endian in bytes 1 to 4 and the
// radio level in byte 5. For a listed sensor it sets rssi and resets age to 0.
void tst_engine_memory::data_page_sets_radio_level_and_age() {
    list_sensors({0x0012ABCD});
    QByteArray page(538, '\0');
    page[0] = char(0x74);
    page.replace(1, 4, hex("cdab1200"));
    page[5] = char(0x42);
    page.replace(6, 2, hex("ff00")); // a waveform page: nothing is written to files
    engine->handle_frame(page);
    QCOMPARE(engine->sensors[0].rssi, uint8_t(0x42));
    QCOMPARE(engine->sensors[0].age, int16_t(0));

    // Unlisted: dropped.
    page.replace(1, 4, hex("01000000"));
    page[5] = char(0x10);
    QSignalSpy changed(engine.get(), &wireless_system::sensor_changed);
    engine->handle_frame(page);
    // The unlisted page's level 0x10 reached no sensor, and no signal was raised.
    QCOMPARE(engine->sensors[0].rssi, uint8_t(0x42));
    QCOMPARE(changed.count(), 0);
}

// Only true, 1 and yes turn the flag on; 0, FALSE, an empty value, a missing key and a missing
// file all leave it off.
void tst_engine_memory::pdc_flag_from_config_data() {
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("absent") << QByteArray("[W_DATA]\nDEST_FOLDER=/tmp\n") << false;
    QTest::newRow("no file") << QByteArray() << false;
    QTest::newRow("true") << QByteArray("[W_DATA]\nPDC_ENABLE=true\n") << true;
    QTest::newRow("1") << QByteArray("[W_DATA]\nPDC_ENABLE=1\n") << true;
    QTest::newRow("yes") << QByteArray("[W_DATA]\nPDC_ENABLE=yes\n") << true;
    QTest::newRow("0") << QByteArray("[W_DATA]\nPDC_ENABLE=0\n") << false;
    QTest::newRow("FALSE") << QByteArray("[W_DATA]\nPDC_ENABLE=FALSE\n") << false;
    QTest::newRow("empty") << QByteArray("[W_DATA]\nPDC_ENABLE=\n") << false;
}

// config.ini is written by relative path before a new engine is built, because the engine reads
// the flag when it is constructed. The no-file row writes nothing.
void tst_engine_memory::pdc_flag_from_config() {
    QFETCH(QByteArray, config);
    QFETCH(bool, enabled);
    if (!config.isEmpty()) {
        QFile file(QStringLiteral("config.ini"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(config);
    }
    engine.reset();
    make_engine();
    QCOMPARE(engine->pdc_enabled, enabled);
}

QTEST_GUILESS_MAIN(tst_engine_memory)
#include "tst_engine_memory.moc"
