// The engine over a real pseudo-terminal against korvana-sim: the dongle commands, detection of a scenario's
// sensors, and an action's round trip.
#include "link/wireless_system.h"
#include "tests/support/sim_process.h"
#include "tests/support/working_dir.h"

#include <QElapsedTimer>
#include <QFile>
#include <QtTest>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

// Runs the engine against a simulator process over a real pseudo-terminal, so framing, timing and
// the read loop meet real serial behaviour. Each test starts in a fresh working directory with an
// engine that is not yet opened. connect_to launches the simulator with command-line options and
// opens the engine on its link path, and connect_to_scenario first writes a sensor list to
// scenario.ini. The simulator records what it received and sent, which tests read through
// received_frames, received_raw and sent_frames after waiting for the counts they expect. Unless
// told otherwise it answers the channel query with 15.
static QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

// Three sensors in range, one out of range.
static const QByteArray scenario_text = "[sensor.power]\n"
                                        "serial=00260001\n"
                                        "type=26\n"
                                        "channels=0007\n"
                                        "ch0=constant:2300\n"
                                        "rssi=60\n"
                                        "[sensor.climate]\n"
                                        "serial=00120002\n"
                                        "type=12\n"
                                        "channels=0003\n"
                                        "rssi=45\n"
                                        "[sensor.plain]\n"
                                        "serial=0000A003\n"
                                        "type=3\n"
                                        "rssi=30\n"
                                        "[sensor.far]\n"
                                        "serial=00150004\n"
                                        "type=15\n"
                                        "rssi=0\n";

class tst_engine_sim : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();

    void channel_round_trips();
    void port_named_by_relative_path();
    void dongle_version();
    void first_generation_dongle();
    void silent_dongle_times_out();
    void detection_registers_sensors_in_range();
    void action_comes_back_as_action_end();
    void request_from_a_signal_handler_is_answered();
    void channel_query_during_a_download();
    void stray_bytes_between_frames();
    void bytes_waiting_before_the_open_are_dropped();

  private:
    // Starts the simulator with args and opens the engine on its port.
    bool connect_to(const QStringList& args);
    // Writes scenario.ini with text and connects to a simulator playing it.
    bool connect_to_scenario(const QByteArray& text);

    std::unique_ptr<temp_working_dir> dir;
    QDir output_dir;
    std::unique_ptr<sim_process> sim;
    std::unique_ptr<wireless_system> engine;
};

// Unlike the memory tests, the engine gets no port argument and is not opened here; each test
// connects it itself.
void tst_engine_sim::init() {
    dir = std::make_unique<temp_working_dir>();
    QVERIFY(dir->isValid());
    output_dir.setPath(dir->path());
    engine = std::make_unique<wireless_system>(&output_dir);
}

// The engine goes before the simulator, and the directory goes last.
void tst_engine_sim::cleanup() {
    engine.reset();
    sim.reset();
    dir.reset();
}

// Returns false and logs the simulator's error if it cannot start; otherwise returns whether the
// engine opened its link path.
bool tst_engine_sim::connect_to(const QStringList& args) {
    sim = std::make_unique<sim_process>(args);
    if (!sim->start()) {
        qWarning("%s", qPrintable(sim->error()));
        return false;
    }
    return engine->open_port(sim->link_path());
}

// Returns false if scenario.ini cannot be written in full. The file is closed before the simulator
// is started on it.
bool tst_engine_sim::connect_to_scenario(const QByteArray& text) {
    QFile scenario(QStringLiteral("scenario.ini"));
    if (!scenario.open(QIODevice::WriteOnly) || scenario.write(text) != text.size()) return false;
    scenario.close();
    return connect_to({QStringLiteral("--scenario"), scenario.fileName()});
}

// set_channel(22) sends payload 36 16 and confirms with a query. The simulator's first four frames
// are therefore query, set, check query, query. empty_sensor fires once because emit_empty is
// true.
void tst_engine_sim::channel_round_trips() {
    QVERIFY(connect_to({QStringLiteral("--channel"), QStringLiteral("15")}));
    QCOMPARE(int(engine->get_channel()), 15);
    QSignalSpy empty(engine.get(), &wireless_system::empty_sensor);
    QCOMPARE(int(engine->set_channel(22, true)), 22);
    QCOMPARE(empty.count(), 1);
    QCOMPARE(int(engine->get_channel()), 22);
    QVERIFY(sim->wait_for_received(4));
    const QList<QByteArray> received = sim->received_frames();
    QCOMPARE(received.mid(0, 4), (QList<QByteArray>{hex("7e000137c8"), hex("7e00023616b3"), hex("7e000137c8"),
                                                    hex("7e000137c8")}));
}

// A relative path to a symlink of the terminal, made in the working directory, must open just as
// the link path does.
void tst_engine_sim::port_named_by_relative_path() {
    QVERIFY(connect_to({}));
    QVERIFY(QDir().mkdir(QStringLiteral("ports")));
    QVERIFY(QFile::link(sim->link_path(), QStringLiteral("ports/dongle")));
    QVERIFY(engine->open_port(QStringLiteral("ports/dongle")));
    QCOMPARE(int(engine->get_channel()), 15);
}

void tst_engine_sim::dongle_version() {
    QVERIFY(connect_to({QStringLiteral("--dongle-version"), QStringLiteral("7")}));
    QCOMPARE(int(engine->get_channel()), 15);
    QCOMPARE(engine->get_dongle_version(), 7);
    QVERIFY(sim->wait_for_received(2));
    // The framed version query a0 is the second frame the simulator got, right after the channel
    // query.
    QCOMPARE(sim->received_frames().at(1), hex("7e0001a05f"));
}

void tst_engine_sim::first_generation_dongle() {
    QVERIFY(connect_to({QStringLiteral("--v1")}));
    // Its answer to the channel query is what gives it away.
    QCOMPARE(int(engine->get_channel()), 0);
    QCOMPARE(engine->get_dongle_version(), -2);
    // The simulator takes bytes in order: once it has the next query, it would have had an A0 before it.
    engine->get_channel();
    QVERIFY(sim->wait_for_received(2));
    QCOMPARE(sim->received_frames(), (QList<QByteArray>{hex("7e000137c8"), hex("7e000137c8")}));
    // Only one raw a1 reached the simulator outside a frame.
    QCOMPARE(sim->received_raw().toHex(), QByteArray("a1"));
}

void tst_engine_sim::silent_dongle_times_out() {
    QVERIFY(connect_to({QStringLiteral("--silent")}));
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(int(engine->get_channel()), 0);
    const qint64 elapsed = clock.elapsed();
    QVERIFY(engine->answer.isEmpty());
    // With no answer, get_channel returns 0 after at least 90 ms and clears answer; 5000 ms only
    // catches a hang.
    QVERIFY2(elapsed >= 90 && elapsed < 5000, qPrintable(QString::number(elapsed)));
}

// Of the four scenario sensors only the three with nonzero rssi are added. The 300 ms wait after
// the third gives the out-of-range one time to show up if it wrongly would. Each addition raises
// sensor_changed with 0xB0 and a distinct row 0..2. The power sensor's fields come from its
// section: type 26, mask 0007, 2300 on channel 0, rssi 60.
void tst_engine_sim::detection_registers_sensors_in_range() {
    QFile scenario(QStringLiteral("scenario.ini"));
    QVERIFY(scenario.open(QIODevice::WriteOnly));
    scenario.write(scenario_text);
    scenario.close();
    QVERIFY(connect_to({QStringLiteral("--scenario"), scenario.fileName()}));

    QSignalSpy changed(engine.get(), &wireless_system::sensor_changed);
    engine->detect_mode = true;
    engine->request_status();
    QTRY_VERIFY_WITH_TIMEOUT(engine->sensor_count >= 3, 10000);
    QTest::qWait(300); // the out-of-range sensor would have reported by now
    engine->detect_mode = false;

    QCOMPARE(int(engine->sensor_count), 3);
    QList<uint32_t> serials;
    for (int i = 0; i < engine->sensor_count; ++i)
        serials.append(engine->sensors[i].serial);
    std::sort(serials.begin(), serials.end());
    QCOMPARE(serials, (QList<uint32_t>{0x0000A003, 0x00120002, 0x00260001}));

    QSet<int> rows;
    for (const QList<QVariant>& signal : changed) {
        QCOMPARE(signal[1].value<uint8_t>(), uint8_t(0xB0));
        rows.insert(signal[0].value<uint8_t>());
    }
    QCOMPARE(rows, (QSet<int>{0, 1, 2}));
    const int power = engine->get_index(0x00260001);
    QCOMPARE(int(engine->sensors[power].type_code), 26);
    QCOMPARE(engine->sensors[power].channel_mask, uint16_t(0x0007));
    QCOMPARE(engine->sensors[power].values[0], int16_t(2300));
    QCOMPARE(int(engine->sensors[power].rssi), 60);
    QVERIFY(engine->sensors[power].values_time.isValid());
}

// The action targets 0x00120002 (bytes 02 00 12 00), listed at row 1. set_action clears its done
// flag at once. The simulator's reply 26 then sets the flag again with a single sensor_changed for
// row 1 and leaves row 0 untouched.
void tst_engine_sim::action_comes_back_as_action_end() {
    QFile scenario(QStringLiteral("scenario.ini"));
    QVERIFY(scenario.open(QIODevice::WriteOnly));
    scenario.write(scenario_text);
    scenario.close();
    QVERIFY(connect_to({QStringLiteral("--scenario"), scenario.fileName()}));
    QVERIFY(engine->add_sensor(0x00260001));
    QVERIFY(engine->add_sensor(0x00120002));
    engine->sensors[1].action_done = true;

    QSignalSpy changed(engine.get(), &wireless_system::sensor_changed);
    action a;
    a.bytes[8] = 0x02;
    a.bytes[9] = 0x00;
    a.bytes[10] = 0x12;
    a.bytes[11] = 0x00;
    a.bytes[12] = 0x52; // configure
    a.bytes[13] = 0x01; // set time
    engine->set_action(a);
    QVERIFY(!engine->sensors[1].action_done);
    QTRY_VERIFY_WITH_TIMEOUT(engine->sensors[1].action_done, 10000);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed[0][0].value<uint8_t>(), uint8_t(1));
    QCOMPARE(changed[0][1].value<uint8_t>(), uint8_t(0x26));
    QVERIFY(!engine->sensors[0].action_done);
}

void tst_engine_sim::request_from_a_signal_handler_is_answered() {
    // The port does not announce the answer while the handler of the report's bytes runs.
    QVERIFY(connect_to_scenario(scenario_text));
    QList<int> channels;
    bool asked = false;
    connect(engine.get(), &wireless_system::sensor_changed, this, [&] {
        // Reports that come while the query waits are dispatched from inside it.
        if (asked) return;
        asked = true;
        // get_channel runs inside the signal; asked keeps reports dispatched during that wait from
        // starting a second query.
        channels.append(engine->get_channel());
    });
    engine->detect_mode = true;
    engine->request_status();
    QTRY_VERIFY_WITH_TIMEOUT(!channels.isEmpty(), 10000);
    QCOMPARE(channels, QList<int>{15});
    // The reports behind the one that woke the handler are not lost.
    QTRY_COMPARE_WITH_TIMEOUT(int(engine->sensor_count), 3, 10000);
}

// A 120-page download keeps data pages flowing while channel queries run every 20 ms, at most 40
// of them, and each must get 15. Afterwards all 120 pages must have been counted and dl_percent
// must reach 100.
void tst_engine_sim::channel_query_during_a_download() {
    QVERIFY(connect_to_scenario("[sensor.logger]\n"
                                "serial=00120002\n"
                                "type=12\n"
                                "channels=0003\n"
                                "ch0=ramp:0:4000:600\n"
                                "pages=120\n"));
    QVERIFY(engine->add_sensor(0x00120002));
    int pages = 0;
    connect(engine.get(), &wireless_system::sensor_changed, this, [&](uint8_t, uint8_t cmd) {
        if (cmd == RSP_DATA_PAGE) ++pages;
    });
    action a;
    a.bytes[8] = 0x02;
    a.bytes[10] = 0x12;
    a.bytes[12] = ACT_DOWNLOAD;
    engine->set_action(a);
    QTRY_VERIFY_WITH_TIMEOUT(pages > 0, 10000);
    // Pages keep coming for about 2.6 s of line time: every query meets some on its way.
    QList<int> channels;
    // The loop stops when the download ends or after 40 queries; the check below fails the test if
    // the download finished first.
    while (!engine->sensors[0].action_done && channels.size() < 40) {
        channels.append(engine->get_channel());
        QTest::qWait(20);
    }
    QVERIFY2(!engine->sensors[0].action_done, "the download ended before the queries");
    QCOMPARE(channels.count(15), channels.size());
    QTRY_VERIFY_WITH_TIMEOUT(engine->sensors[0].action_done, 20000);
    // Every page the dongle sent was dispatched; none was taken for an answer or dropped with the buffer.
    QCOMPARE(pages, 120);
    QCOMPARE(engine->sensors[0].dl_percent, 100.0f);
}

void tst_engine_sim::stray_bytes_between_frames() {
    // One byte of noise right after every fifth frame: the frame behind it still arrives.
    QVERIFY(connect_to({QStringLiteral("--dongle-behaviour"), QStringLiteral("stray_byte")}));
    // Twelve queries must each get 15 even though noise follows the 5th and 10th frames, and the
    // simulator must have sent exactly 12 frames.
    for (int k = 0; k < 12; ++k)
        QCOMPARE(int(engine->get_channel()), 15);
    QVERIFY(sim->wait_for_sent(12));
    QCOMPARE(sim->sent_frames().size(), 12);
}

void tst_engine_sim::bytes_waiting_before_the_open_are_dropped() {
    QVERIFY(connect_to({}));
    // The engine is dropped, so only the raw descriptor below writes to the terminal.
    engine.reset();
    // Another program sends a stop and goes; the dongle's interruption report waits in the terminal.
    const int fd = ::open(QFile::encodeName(sim->link_path()).constData(), O_RDWR | O_NOCTTY);
    QVERIFY(fd >= 0);
    const QByteArray stop = hex("7e0001b34c");
    QCOMPARE(::write(fd, stop.constData(), size_t(stop.size())), ssize_t(stop.size()));
    ::close(fd);
    // The simulator has sent its reply to the stop; the extra 100 ms gives that reply time to
    // reach the terminal.
    QVERIFY(sim->wait_for_sent(1));
    QTest::qWait(100);

    engine = std::make_unique<wireless_system>(&output_dir);
    QSignalSpy interrupted(engine.get(), &wireless_system::action_interrupted);
    // The new engine must drop the reply waiting in the terminal when it opens: its channel query
    // still gets 15, and no interruption is reported.
    QVERIFY(engine->open_port(sim->link_path()));
    QCOMPARE(int(engine->get_channel()), 15);
    QTest::qWait(200);
    QCOMPARE(interrupted.count(), 0);
}

QTEST_GUILESS_MAIN(tst_engine_sim)
#include "tst_engine_sim.moc"
