// The connection bar against korvana-sim over a real pseudo-terminal: connecting by itself to the stored
// port, setting channel 22, the failure messages, the stored port, and channel changes.
#include "codec/ini_text.h"
#include "link/connection_dialog.h"
#include "link/wireless_system.h"
#include "tests/support/sim_process.h"
#include "tests/support/working_dir.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QtTest>
#include <algorithm>
#include <memory>
#include <optional>

namespace {

// The bar's message text must match these strings exactly, markup and spacing included.
const QString CONNECTION_OK = "<font color=green>Connection OK</font>";
const QString NO_DONGLE = "<font color=red>No dongle on this COM.</font>";
const QString UNABLE_TO_OPEN = "<font color=red>Unable to open connection.</font>";
const QString V1_DONGLE =
    "<font color=red>Dongle V1 detected, please use  first version of Korvana software (not V2).</font>";
const QString CHANNEL_CHANGED = "<font color=green>Channel successfully changed.";
const QString CHANNEL_REFUSED = "<font color=red>Unable to set new channel.";

QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

// QVERIFY here returns only from this helper, so a failed write is recorded but the calling test
// carries on.
void store_port(const QString& name) {
    QVERIFY(write_ini_value("sensor.ini", "COM", "COM_PORT", name));
}

// An absent key gives an empty string.
QString stored_port() {
    return read_ini_values("sensor.ini").value("COM/COM_PORT");
}

// The high nibble is the tens and the low nibble the units: 0x45 gives 4 × 10 + 5 = 45. The cast
// to uint8_t keeps bytes above 0x7F from shifting as negative chars.
int bcd(char b) {
    return (uint8_t(b) >> 4) * 10 + (b & 0x0F);
}

} // namespace

class tst_connection_dialog : public QObject {
    Q_OBJECT
    std::optional<temp_working_dir> work_dir;
    // The engine is given a pointer to this member, so it must stay valid for as long as the
    // engine exists.
    QDir output_dir;
    std::unique_ptr<sim_process> sim;
    std::unique_ptr<wireless_system> engine;

    // Starts the simulator with args, stores its port in sensor.ini and builds the bar, which connects.
    std::unique_ptr<ConnectionDialog> bar_on_sim(const QStringList& args) {
        // The simulator is kept in a member so it outlives the returned bar; on a start failure
        // the warning is logged and the caller's QVERIFY(bar) fails.
        sim = std::make_unique<sim_process>(args);
        if (!sim->start()) {
            qWarning("%s", qPrintable(sim->error()));
            return nullptr;
        }
        store_port(sim->link_path());
        return std::make_unique<ConnectionDialog>(engine.get());
    }

    // Counts the payloads the simulator received that start with B2, the clock set.
    int clock_sets() const {
        const QList<QByteArray> payloads = sim->received_payloads();
        return int(std::count_if(payloads.cbegin(), payloads.cend(),
                                 [](const QByteArray& p) { return p.startsWith('\xB2'); }));
    }
    // Construction found the stored port and connected twice; the last clock set ends its traffic.
    bool connected_twice() const {
        return QTest::qWaitFor([this] { return clock_sets() == 2; }, 10000);
    }

  private slots:
    void init() {
        // A fresh directory per test function, so each test starts without a sensor.ini.
        work_dir.emplace();
        QVERIFY(work_dir->isValid());
        output_dir.setPath(work_dir->path());
        engine = std::make_unique<wireless_system>(&output_dir);
    }
    void cleanup() {
        engine.reset();
        sim.reset();
        work_dir.reset();
    }

    void construction();
    void connects_to_stored_port_data();
    void connects_to_stored_port();
    void clock_set_after_connection();
    void silent_port();
    void first_generation_dongle();
    void stored_port_replaced_only_when_confirmed_data();
    void stored_port_replaced_only_when_confirmed();
    void port_that_cannot_be_opened();
    void missing_stored_port_not_offered();
    void channel_change();
    void refused_channel();
    void unknown_channel_item_sends_nothing();
    void refresh_reconnects();
    void list_kept_after_trying_a_silent_port();
    void refresh_during_a_download();
    void catalogue_survives_stored_port();
    void catalogue_bytes_kept_but_the_port_line();
};

void tst_connection_dialog::construction() {
    // A path that does not exist, so construction finds no dongle and only the widgets are
    // checked.
    store_port(work_dir->filePath("no-such-port"));
    ConnectionDialog bar(engine.get());
    QComboBox* channels = bar.channel_combo();
    // Sixteen channels from 11 to 26 plus "~": item index = channel - 11, so channel 22 is item 11
    // and "~" is item 16.
    QCOMPARE(channels->count(), 17);
    QCOMPARE(channels->itemText(0), QString("11 (0xb)"));
    QCOMPARE(channels->itemText(4), QString("15 (0xf)"));
    QCOMPARE(channels->itemText(11), QString("22 (0x16)"));
    QCOMPARE(channels->itemText(15), QString("26 (0x1a)"));
    QCOMPARE(channels->itemText(16), QString("~"));
    QCOMPARE(bar.refresh_button()->text(), QString("Refresh List"));
    QCOMPARE(bar.port_combo()->minimumWidth(), 140);
    // The port combo lists exactly the entries of port_list, in the same order.
    QCOMPARE(bar.port_combo()->count(), bar.port_list().size());
    QStringList labels;
    for (const QLabel* label : bar.findChildren<QLabel*>())
        labels << label->text();
    QVERIFY2(labels.contains("Com Port :") && labels.contains("Channel :"), qPrintable(labels.join('|')));
}

void tst_connection_dialog::connects_to_stored_port_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("item");

    QTest::newRow("channel 15") << QStringList{} << 15 << "15 (0xf)";
    QTest::newRow("channel 11") << QStringList{"--channel", "11"} << 11 << "11 (0xb)";
    QTest::newRow("channel 26") << QStringList{"--channel", "26"} << 26 << "26 (0x1a)";
    // Channels 0 and 30, like the 30 in the next row, are outside 11 to 26; the bar sets the
    // dongle to 22 instead.
    QTest::newRow("channel 0 set to 22") << QStringList{"--channel", "0"} << 22 << "22 (0x16)";
    QTest::newRow("channel 30 set to 22") << QStringList{"--channel", "30"} << 22 << "22 (0x16)";
}

void tst_connection_dialog::connects_to_stored_port() {
    QFETCH(QStringList, args);
    QFETCH(int, channel);
    QFETCH(QString, item);

    const auto bar = bar_on_sim(args);
    QVERIFY(bar);
    QCOMPARE(bar->message(), CONNECTION_OK);
    // Unlike the channel-change message, the connection message is not scheduled to clear itself.
    QVERIFY(!bar->message_clear_pending());
    QCOMPARE(bar->channel_combo()->currentText(), item);
    // The pseudo-terminal is not listed by the system: it is offered under its path.
    QCOMPARE(bar->port_combo()->currentText(), sim->link_path());
    // The combo's current index picks the matching port_list entry.
    QCOMPARE(bar->port_list().value(bar->port_combo()->currentIndex()).port_name, sim->link_path());
    QCOMPARE(stored_port(), sim->link_path());
    QCOMPARE(int(engine->get_channel()), channel);
}

// The dongle's clock is set from the PC once the connection is confirmed: B2, six BCD bytes, 00.
void tst_connection_dialog::clock_set_after_connection() {
    // One second of margin on each side of the connection.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const auto bar = bar_on_sim({});
    QVERIFY(bar);
    QCOMPARE(bar->message(), CONNECTION_OK);
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);

    QByteArray clock_set;
    // Keeps the last B2 payload received, so a second connection's clock set replaces the first.
    const auto find_clock_set = [&] {
        for (const QByteArray& payload : sim->received_payloads())
            if (payload.startsWith('\xB2')) clock_set = payload;
        return !clock_set.isEmpty();
    };
    QTRY_VERIFY_WITH_TIMEOUT(find_clock_set(), 10000);
    // Eight bytes: B2, six BCD bytes, then a zero byte.
    QCOMPARE(clock_set.size(), 8);
    QCOMPARE(clock_set[7], '\0');
    // The first BCD byte holds the year minus 2000, then month, day, hour, minute and second.
    const QDateTime sent(QDate(2000 + bcd(clock_set[1]), bcd(clock_set[2]), bcd(clock_set[3])),
                         QTime(bcd(clock_set[4]), bcd(clock_set[5]), bcd(clock_set[6])));
    // BCD carries whole seconds only, so the lower bound drops its milliseconds.
    QVERIFY2(sent >= before.addMSecs(-before.time().msec()) && sent <= after, qPrintable(sent.toString()));
}

// A port that answers nothing: channel 22 is tried, then the version, and the bar says so. The stored port
// is found, so construction tries twice. No dongle took the channel, so the sensor list stays.
void tst_connection_dialog::silent_port() {
    // The sensor is added before the bar is built so that any clearing of the list would show in
    // emptied.
    QVERIFY(engine->add_sensor(0x00120002));
    QSignalSpy emptied(engine.get(), &wireless_system::empty_sensor);
    const auto bar = bar_on_sim({"--silent"});
    QVERIFY(bar);
    QCOMPARE(bar->message(), NO_DONGLE);
    QCOMPARE(emptied.count(), 0);
    QCOMPARE(int(engine->sensor_count), 1);
    QCOMPARE(bar->channel_combo()->currentText(), QString("~"));
    // Query, set 22 (which reads the channel back), query again, version.
    const QList<QByteArray> attempt{hex("37"), hex("3616"), hex("37"), hex("37"), hex("A0")};
    // The five-payload attempt appears twice because construction tries the stored port twice.
    QCOMPARE(sim->received_payloads(), attempt + attempt);
    QCOMPARE(sim->received_raw(), hex("A1A1A1A1A1A1"));
}

void tst_connection_dialog::first_generation_dongle() {
    const auto bar = bar_on_sim({"--v1"});
    QVERIFY(bar);
    QCOMPARE(bar->message(), V1_DONGLE);
    QCOMPARE(bar->channel_combo()->currentText(), QString("~"));
    // Recognised from its answer to the probe: the version query is never sent.
    for (const QByteArray& payload : sim->received_payloads())
        QVERIFY(!payload.startsWith('\xA0'));
    QVERIFY(sim->received_raw().startsWith('\xA1'));
}

// Another port is remembered (edited since the list was built); a new attempt on the listed port replaces
// it only when a dongle answers there.
void tst_connection_dialog::stored_port_replaced_only_when_confirmed_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("confirmed");

    QTest::newRow("dongle answers") << QStringList{} << true;
    QTest::newRow("silent port") << QStringList{"--silent"} << false;
    QTest::newRow("first-generation dongle") << QStringList{"--v1"} << false;
}

void tst_connection_dialog::stored_port_replaced_only_when_confirmed() {
    QFETCH(QStringList, args);
    QFETCH(bool, confirmed);

    const auto bar = bar_on_sim(args);
    QVERIFY(bar);
    // Stored after construction, so sensor.ini no longer names the port the combo shows.
    const QString remembered = "/dev/ttyUSB7";
    store_port(remembered);
    // Retries the port shown in the combo, not the one in sensor.ini.
    bar->tryToOpenConnection();
    QCOMPARE(bar->message() == CONNECTION_OK, confirmed);
    QCOMPARE(stored_port(), confirmed ? sim->link_path() : remembered);
}

void tst_connection_dialog::port_that_cannot_be_opened() {
    // An ordinary empty file, not a terminal: the connection cannot be opened, yet the path is
    // still offered in the combo and stays stored.
    QFile not_a_port(work_dir->filePath("not-a-port"));
    QVERIFY(not_a_port.open(QIODevice::WriteOnly));
    not_a_port.close();
    store_port(not_a_port.fileName());

    ConnectionDialog bar(engine.get());
    QCOMPARE(bar.port_combo()->currentText(), not_a_port.fileName());
    QCOMPARE(bar.message(), UNABLE_TO_OPEN);
    QCOMPARE(stored_port(), not_a_port.fileName());
}

void tst_connection_dialog::missing_stored_port_not_offered() {
    const QString gone = work_dir->filePath("tty-unplugged");
    store_port(gone);
    ConnectionDialog bar(engine.get());
    // A stored path that does not exist is not offered under either name, but sensor.ini keeps it.
    for (const port_info& port : bar.port_list())
        QVERIFY(port.port_name != gone && port.friend_name != gone);
    QCOMPARE(stored_port(), gone);
}

void tst_connection_dialog::channel_change() {
    const auto bar = bar_on_sim({});
    QVERIFY(bar);
    QCOMPARE(bar->message(), CONNECTION_OK);
    // Waiting for both construction attempts keeps their traffic out of the count taken next.
    QVERIFY(connected_twice());
    QSignalSpy emptied(engine.get(), &wireless_system::empty_sensor);
    const int sent_before = sim->received_payloads().size();

    // The change runs before setCurrentText returns, so the message is checked at once; it also
    // clears the sensor list once.
    bar->channel_combo()->setCurrentText("20 (0x14)");
    QCOMPARE(bar->message(), CHANNEL_CHANGED);
    QCOMPARE(emptied.count(), 1);
    const QList<QByteArray> sent = sim->received_payloads().mid(sent_before);
    QCOMPARE(sent, (QList<QByteArray>{hex("3614"), hex("37")}));
    // The success message clears itself after 2 s.
    QVERIFY(bar->message_clear_pending());
    // QTRY polls the message until it is empty or 10 s pass.
    QTRY_COMPARE_WITH_TIMEOUT(bar->message(), QString(), 10000);
    QCOMPARE(int(engine->get_channel()), 20);
}

// The "~" item sends channel 27, which this dongle keeps out of use.
void tst_connection_dialog::refused_channel() {
    // The scenario refuses channel 20, which combo item 9 selects.
    QFile scenario("refuse27.ini");
    QVERIFY(scenario.open(QIODevice::WriteOnly));
    scenario.write("[dongle]\nrefuse_channels=20\n");
    scenario.close();

    const auto bar = bar_on_sim({"--scenario", QFileInfo(scenario).absoluteFilePath()});
    QVERIFY(bar);
    QCOMPARE(bar->message(), CONNECTION_OK);
    QVERIFY(connected_twice());
    const int sent_before = sim->received_payloads().size();

    bar->channel_combo()->setCurrentIndex(9);
    QCOMPARE(bar->message(), CHANNEL_REFUSED);
    // A refusal message stays; it is not scheduled to clear itself.
    QVERIFY(!bar->message_clear_pending());
    QCOMPARE(sim->received_payloads().mid(sent_before).value(0), hex("3614"));
    // The dongle keeps channel 15, the simulator's channel when no --channel is given.
    QCOMPARE(int(engine->get_channel()), 15);
}

void tst_connection_dialog::unknown_channel_item_sends_nothing() {
    const auto bar = bar_on_sim({});
    QVERIFY(bar);
    QVERIFY(connected_twice());
    QVERIFY(engine->add_sensor(0x00120002));
    QSignalSpy empty(engine.get(), &wireless_system::empty_sensor);
    const QString message = bar->message();
    const int sent_before = sim->received_payloads().size();

    // Item 16 is "~": within 300 ms nothing is sent, no sensor is cleared and the message stays as
    // it was.
    bar->channel_combo()->setCurrentIndex(16);
    QTest::qWait(300);
    QCOMPARE(sim->received_payloads().size(), sent_before);
    QCOMPARE(empty.count(), 0);
    QCOMPARE(int(engine->sensor_count), 1);
    QCOMPARE(bar->message(), message);
    QCOMPARE(int(engine->get_channel()), 15);
}

void tst_connection_dialog::refresh_reconnects() {
    const auto bar = bar_on_sim({});
    QVERIFY(bar);
    QVERIFY(connected_twice());
    const int sent_before = sim->received_payloads().size();

    // The click reconnects before returning, so the message is checked at once.
    bar->refresh_button()->click();
    QCOMPARE(bar->message(), CONNECTION_OK);
    QCOMPARE(bar->port_combo()->currentText(), sim->link_path());
    // One attempt: the channel query, then the clock set.
    QTRY_COMPARE_WITH_TIMEOUT(sim->received_payloads().size(), sent_before + 2, 10000);
    const QList<QByteArray> sent = sim->received_payloads().mid(sent_before);
    QCOMPARE(sent[0], hex("37"));
    QVERIFY(sent[1].startsWith('\xB2'));
}

// The dongle was pulled out and the operator pressed Refresh List, which tried another port where nothing
// answers; back on the dongle, still on its channel, the list heard on that channel stays.
void tst_connection_dialog::list_kept_after_trying_a_silent_port() {
    const auto bar = bar_on_sim({});
    QVERIFY(bar);
    QVERIFY(connected_twice());
    QVERIFY(engine->add_sensor(0x00120002));
    QSignalSpy emptied(engine.get(), &wireless_system::empty_sensor);
    QVERIFY(QDir().mkdir("other"));
    // The second simulator runs in its own directory.
    sim_process silent({"--silent"}, work_dir->filePath("other"));
    QVERIFY2(silent.start(), qPrintable(silent.error()));

    // Refresh List is pointed at each simulator in turn by rewriting the stored port.
    store_port(silent.link_path());
    bar->refresh_button()->click();
    QCOMPARE(bar->message(), NO_DONGLE);
    QCOMPARE(bar->channel_combo()->currentText(), QString("~"));
    store_port(sim->link_path());
    const int sent_before = sim->received_payloads().size();
    bar->refresh_button()->click();
    QCOMPARE(bar->message(), CONNECTION_OK);
    QCOMPARE(bar->channel_combo()->currentText(), QString("15 (0xf)"));
    // Neither refresh clears the sensor list: the silent port never took a channel and the dongle
    // kept its own.
    QCOMPARE(emptied.count(), 0);
    QCOMPARE(int(engine->sensor_count), 1);
    // The dongle kept its channel: it is only asked for it, and its clock set.
    QTRY_COMPARE_WITH_TIMEOUT(sim->received_payloads().size(), sent_before + 2, 10000);
    QCOMPARE(sim->received_payloads().value(sent_before), hex("37"));
}

void tst_connection_dialog::refresh_during_a_download() {
    // Pages hold no 0x7E, so that the reconnection, which lands inside a page, finds the next frame.
    QFile scenario("scenario.ini");
    QVERIFY(scenario.open(QIODevice::WriteOnly));
    // One logger sensor whose serial matches the one added below, with 120 pages to download.
    scenario.write(
        "[sensor.logger]\nserial=00120002\ntype=12\nchannels=0001\nch0=constant:4112\npages=120\n");
    scenario.close();
    const auto bar = bar_on_sim({"--scenario", scenario.fileName()});
    QVERIFY(bar);
    QVERIFY(connected_twice());
    QVERIFY(engine->add_sensor(0x00120002));
    QSignalSpy empty(engine.get(), &wireless_system::empty_sensor);
    action download;
    download.bytes[8] = 0x02;
    download.bytes[10] = 0x12;
    download.bytes[12] = 0x55;
    engine->set_action(download);
    // Waits until the download has opened its files, so that the refresh lands in the middle of
    // it.
    QTRY_VERIFY_WITH_TIMEOUT(engine->sensors[0].files_open, 10000);
    const int sent_before = sim->received_payloads().size();

    bar->refresh_button()->click();
    QCOMPARE(bar->message(), CONNECTION_OK);
    QCOMPARE(bar->channel_combo()->currentText(), QString("15 (0xf)"));
    // Reconnecting during a download keeps the sensor list.
    QCOMPARE(empty.count(), 0);
    QCOMPARE(int(engine->sensor_count), 1);
    QTRY_COMPARE_WITH_TIMEOUT(sim->received_payloads().size(), sent_before + 2, 10000);
    QCOMPARE(sim->received_payloads().mid(sent_before, 1), QList<QByteArray>{hex("37")});
}

// sensor.ini is also the hand-edited catalogue: remembering the port must leave its lists untouched.
void tst_connection_dialog::catalogue_survives_stored_port() {
    const QByteArray catalogue = "[12]\nTITLE=Power\nTITLE_DATA=U;I\nCOEFF=;2\nUNIT=V;A\n";
    {
        QFile file("sensor.ini");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(catalogue);
    }
    auto bar = bar_on_sim({"--unpaced"});
    QVERIFY(bar);
    // QTRY waits up to 10 s for the connection message instead of reading it once.
    QTRY_COMPARE_WITH_TIMEOUT(bar->message(), CONNECTION_OK, 10000);
    QCOMPARE(stored_port(), sim->link_path());
    QFile file("sensor.ini");
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // The catalogue text must still be in the file verbatim, next to the stored port.
    QVERIFY2(text.contains(catalogue), text.constData());
    const QHash<QString, QString> values = read_ini_values("sensor.ini");
    QCOMPARE(values.value("12/TITLE_DATA"), QString("U;I"));
    // The leading empty COEFF entry reads back exactly as written.
    QCOMPARE(values.value("12/COEFF"), QString(";2"));
}

// A catalogue saved in Latin-1 with CR LF line ends, partly written by a settings library (quotes, escapes):
// a connection changes the port line and not one other byte.
void tst_connection_dialog::catalogue_bytes_kept_but_the_port_line() {
    // Started directly rather than through bar_on_sim, so that sensor.ini can be written by hand
    // with the port quoted.
    sim = std::make_unique<sim_process>(QStringList{"--unpaced"});
    QVERIFY2(sim->start(), qPrintable(sim->error()));
    const QByteArray head = "; \xe9t\xe9 \xb0"
                            "C\r\n"
                            "[12]\r\n"
                            "TITLE=Temp\xe9rature\r\n"
                            "TITLE_DATA=\"T;H\"\r\n"
                            "UNIT=\\xb0\\x43;%\r\n"
                            "\r\n"
                            "[COM]\r\n";
    // The explicit length 19 keeps the embedded NUL byte and the text after it, which a plain
    // C-string constructor would cut off.
    const QByteArray tail("\r\n[13]\r\nTITLE=x\0y\r\n", 19);
    // Quoted as a settings library writes it: the same port, spelt differently.
    const QByteArray quoted_port = "COM_PORT=\"" + sim->link_path().toUtf8() + "\"";
    const QByteArray plain_port = "COM_PORT=" + sim->link_path().toUtf8();
    {
        QFile file("sensor.ini");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(head + quoted_port + tail);
    }
    const auto bar = std::make_unique<ConnectionDialog>(engine.get());
    QTRY_COMPARE_WITH_TIMEOUT(bar->message(), CONNECTION_OK, 10000);
    QFile file("sensor.ini");
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Only the quoted port line becomes the plain one; the Latin-1 bytes, CR LF ends, escapes and
    // the NUL byte stay unchanged.
    QCOMPARE(file.readAll(), head + plain_port + tail);

    // The same file still serves as the catalogue: the Latin-1 title, the quoted TITLE_DATA split
    // at ';' and the escaped unit all read as shown below.
    QVERIFY(engine->add_sensor(0x00120002));
    QCOMPARE(engine->sensors[0].title, QString("Temp\u00e9rature"));
    QCOMPARE(engine->sensors[0].data_titles[1], QString("H"));
    QCOMPARE(engine->sensors[0].units[0], QString("\u00b0C"));
}

QTEST_MAIN(tst_connection_dialog)
#include "tst_connection_dialog.moc"
