// Action progress and sensor updates: the tick, the cells a report fills, the progress and end of each
// line, the automatic end of an action, interruption, and reports arriving while Send Action is still
// going through the lines.
#include "tests/app/window_fixture.h"

#include "app/custom_combo.h"
#include "app/sensor_texts.h"
#include "codec/frame_codec.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

namespace {
// Status texts a line shows when its sensor ends the action and when a second press stops it. The
// tests compare them verbatim, including the space inside the font tag.
const QString FINISHED = "<font color= green><b>Action Finished</b></font>";
const QString INTERRUPTED = "<font color= red><b>Action Interrupted</b></font>";
// The three sensors most tests list. An action sent to them ends by itself only after each one has
// reported its end.
const QList<uint32_t> THREE{POWER_A, POWER_B, THERMO_A};

// Builds a framed end report: the response code, then the serial low byte first. For example,
// serial 0x11223344 gives the payload code, 44, 33, 22, 11.
QByteArray end_frame(uint32_t serial) {
    QByteArray payload(1, char(RSP_ACTION_END));
    for (int k = 0; k < 4; ++k)
        payload.append(char(serial >> (8 * k)));
    return make_frame(payload);
}

// Counts the payloads whose first byte equals code. Empty payloads are skipped, so p[0] is never
// read past the end.
int count_code(const QList<QByteArray>& payloads, uint8_t code) {
    return int(std::count_if(payloads.begin(), payloads.end(),
                             [code](const QByteArray& p) { return !p.isEmpty() && uint8_t(p[0]) == code; }));
}
} // namespace

class tst_action_progress : public QObject {
    Q_OBJECT
  private slots:
    void clock_text_data();
    void clock_text();
    void vbat_text_data();
    void vbat_text();
    void read_value_text();
    void status_cells();
    void rssi_cells();
    void report_outside_an_action_leaves_the_status_alone();
    void three_sensors_end_the_action_by_themselves();
    void interrupt_after_one_of_three();
    void download_progress();
    void failed_download_is_never_shown_finished();
    void lines_finishing_while_the_action_is_sent();
    void previous_end_does_not_finish_an_unsent_line();
    void lines_removed_while_the_action_is_sent();
    void tick_clock_status_and_date_limits();
    void unknown_report_index_changes_nothing();
};

// Up to 5 s either way, the cell shows the signed difference. From 6 s on, it shows the sensor's
// own date and time instead: 07:08:09 plus 6 s is 07:08:15, and plus 256 s is 07:12:25.
void tst_action_progress::clock_text_data() {
    QTest::addColumn<int>("ahead");
    QTest::addColumn<QString>("shown");
    QTest::newRow("5 s ahead") << 5 << "Delta : 5s";
    QTest::newRow("3 s behind") << -3 << "Delta : -3s";
    QTest::newRow("in step") << 0 << "Delta : 0s";
    QTest::newRow("6 s ahead") << 6 << "05/03/24 07:08:15";
    QTest::newRow("256 s ahead") << 256 << "05/03/24 07:12:25";
}

// A fixed now keeps the expected dates stable. An invalid sensor time must give an empty text,
// whatever now is.
void tst_action_progress::clock_text() {
    QFETCH(int, ahead);
    QFETCH(QString, shown);
    const QDateTime now(QDate(2024, 3, 5), QTime(7, 8, 9));
    QCOMPARE(::clock_text(now.addSecs(ahead), now), shown);
    QCOMPARE(::clock_text(QDateTime(), now), QString());
}

// At or below 1.7, including a missing reading of 0, the cell shows "~". Above 1.7 the value
// prints with a V and no trailing zeros, so (130+170)/100 = 3.0 shows as "3V".
void tst_action_progress::vbat_text_data() {
    QTest::addColumn<double>("vbat");
    QTest::addColumn<QString>("shown");
    QTest::newRow("exactly 1.7") << 1.7 << "~";
    QTest::newRow("none") << 0.0 << "~";
    QTest::newRow("just above") << 1.71 << "1.71V";
    QTest::newRow("type table") << 3.4 << "3.4V";
    QTest::newRow("computed") << (130 + 170) / 100.0 << "3V";
}

void tst_action_progress::vbat_text() {
    QFETCH(double, vbat);
    QFETCH(QString, shown);
    QCOMPARE(::vbat_text(vbat), shown);
}

// Each of the eight bytes prints as two lowercase hex digits followed by a space, the last one
// included.
void tst_action_progress::read_value_text() {
    sensor_record r;
    r.read_value = {{0x01, 0xA2, 0xFF, 0, 0, 0, 0, 0}};
    QCOMPARE(::read_value_text(r), QString("01 a2 ff 00 00 00 00 00 "));
}

void tst_action_progress::status_cells() {
    window_fixture f;
    report_fields r = fields_for(POWER_A);
    const QDateTime now = QDateTime::currentDateTime();
    // Values taken 2 s ago plus an offset of 3 s put the sensor clock 1 s ahead. That is inside
    // the 5 s window, so the cell shows a delta rather than a date.
    r.values_at = pack_datetime(now.addSecs(-2)); // clock = values time + offset
    r.clock_offset = 3;
    r.version = 9;
    r.memory = 55;
    r.read_value = QByteArray::fromHex("01a2ff0000000000");
    f.list_reported(r);
    sensor_line& line = f.line(POWER_A);
    QCOMPARE(line.items[COL_VER]->text(), QString("9"));
    QVERIFY2(line.items[COL_CURRENT_TIME]->text().startsWith("Delta : "),
             qPrintable(line.items[COL_CURRENT_TIME]->text()));
    QCOMPARE(line.items[COL_START_TIME]->text(), QString("01/03/24 12:00:00"));
    QCOMPARE(line.items[COL_MEM]->text(), QString("55 %"));
    QCOMPARE(line.items[COL_VBAT]->text(), QString("3.4V"));
    QCOMPARE(line.items[COL_READVAL]->text(), QString("01 a2 ff 00 00 00 00 00 "));
    QCOMPARE(line.values_label->text(), QString("21.5V; 43.21A; "));
    // A sensor that never gave its version fills none of the status cells.
    report_fields silent = fields_for(POWER_B);
    silent.version = 0;
    f.list_reported(silent);
    QCOMPARE(f.line(POWER_B).items[COL_VER]->text(), QString());
    QCOMPARE(f.line(POWER_B).items[COL_MEM]->text(), QString());
}

void tst_action_progress::rssi_cells() {
    window_fixture f;
    MainWindow& w = *f.window;
    report_fields r = fields_for(POWER_A);
    // The RSSI byte 0x40 is 64 and shows as -64dbm, with the age on a second line.
    r.rssi = 0x40;
    r.age = 3;
    f.list_reported(r);
    QTableWidgetItem* rssi = f.line(POWER_A).items[COL_RSSI];
    QCOMPARE(rssi->text(), QString("-64dbm\n3s"));
    // Once a second the engine ages the record and the cell follows.
    w.each_sec();
    w.each_sec();
    QCOMPARE(rssi->text(), QString("-64dbm\n4s"));
    // A report without radio level leaves the cell; one with age -1 writes it.
    r.rssi = 0;
    f.report(r);
    QCOMPARE(rssi->text(), QString("-64dbm\n4s"));
    r.rssi = 0x41;
    // Age byte 0xFF reads as -1, and 0x41 gives -65dbm.
    r.age = 0xFF;
    f.report(r);
    QCOMPARE(rssi->text(), QString("-65dbm\n-1s"));
    // The once-a-second refresh skips a sensor never heard.
    rssi->setText("kept");
    w.each_sec();
    w.each_sec();
    QCOMPARE(rssi->text(), QString("kept"));
    // An action end does not touch the radio level.
    f.sensor(POWER_A).age = 1;
    f.action_end(POWER_A);
    QCOMPARE(rssi->text(), QString("kept"));
}

// Nothing is running and action_done is already set. Neither an end report nor a data page may
// then rewrite the status label.
void tst_action_progress::report_outside_an_action_leaves_the_status_alone() {
    window_fixture f;
    f.list_reported(fields_for(POWER_A));
    f.line(POWER_A).line_status_label->setText("untouched");
    f.line(POWER_A).line_done = false;
    f.sensor(POWER_A).action_done = true;
    f.action_end(POWER_A);
    // The engine's index is narrowed to uint8_t, the type sensor_changed takes.
    f.window->sensor_changed(uint8_t(f.window->engine->get_index(POWER_A)), RSP_DATA_PAGE);
    QCOMPARE(f.line(POWER_A).line_status_label->text(), QString("untouched"));
}

// Two ends of three keep the action running and mark only those lines finished. The third end
// stops the action, restores the button text and sends the single byte b3, which is seen alone
// because the log was cleared just before.
void tst_action_progress::three_sensors_end_the_action_by_themselves() {
    window_fixture f;
    MainWindow& w = *f.window;
    for (uint32_t s : THREE)
        f.list_reported(fields_for(s));
    w.send_button->click();
    QVERIFY(w.action_running);
    f.action_end(POWER_B);
    f.action_end(POWER_A);
    QVERIFY(w.action_running);
    QCOMPARE(f.line(POWER_B).line_status_label->text(), FINISHED);
    // A finished line's serial cell turns dark green.
    QCOMPARE(f.line(POWER_B).items[COL_SN]->foreground().color(), QColor(Qt::darkGreen));
    QCOMPARE(f.line(THERMO_A).line_status_label->text(), QString("Waiting for action"));
    f.clear_sent();
    f.action_end(THERMO_A);
    QVERIFY(!w.action_running);
    QCOMPARE(w.send_button->text(), QString("Send Action"));
    QCOMPARE(f.sent(), QList<QByteArray>{QByteArray::fromHex("b3")});
    for (uint32_t s : THREE) {
        QCOMPARE(f.line(s).line_status_label->text(), FINISHED);
        // Each line's channel box is enabled again once the action is over.
        QVERIFY(f.line(s).channels_box->isEnabled());
    }
    // The serial cell keeps its text: colouring it is no entry of a serial.
    QCOMPARE(f.line(THERMO_A).items[COL_SN]->text(), QString("00150101"));
}

// A second press interrupts the action. The line already ended stays Finished, the other two
// become Interrupted, and every sensor gets action_done, so a late end report is ignored.
void tst_action_progress::interrupt_after_one_of_three() {
    window_fixture f;
    MainWindow& w = *f.window;
    for (uint32_t s : THREE)
        f.list_reported(fields_for(s));
    w.send_button->click();
    f.action_end(POWER_B);
    w.send_button->click();
    QVERIFY(!w.action_running);
    QCOMPARE(f.line(POWER_B).line_status_label->text(), FINISHED);
    QCOMPARE(f.line(POWER_A).line_status_label->text(), INTERRUPTED);
    QCOMPARE(f.line(THERMO_A).line_status_label->text(), INTERRUPTED);
    for (uint32_t s : THREE)
        QVERIFY(f.sensor(s).action_done);
    // A late end report changes nothing once the action is over.
    f.action_end(POWER_A);
    QCOMPARE(f.line(POWER_A).line_status_label->text(), INTERRUPTED);
}

void tst_action_progress::download_progress() {
    window_fixture f;
    MainWindow& w = *f.window;
    f.list_reported(fields_for(POWER_A));
    w.download_all_box->setChecked(true);
    w.send_button->click();
    const uint8_t index = uint8_t(w.engine->get_index(POWER_A));
    f.sensor(POWER_A).dl_percent = 42.25f;
    w.sensor_changed(index, RSP_DATA_PAGE);
    // Progress prints with up to six significant digits: 42.25 stays as is, and 100/3 shows as
    // 33.3333.
    QCOMPARE(f.line(POWER_A).line_status_label->text(), QString("DL data : 42.25 %"));
    f.sensor(POWER_A).dl_percent = 100.0f / 3;
    w.sensor_changed(index, RSP_DATA_PAGE);
    QCOMPARE(f.line(POWER_A).line_status_label->text(), QString("DL data : 33.3333 %"));
    f.action_end(POWER_A);
    QCOMPARE(f.line(POWER_A).line_status_label->text(), FINISHED);
    QVERIFY(!w.action_running);
}

// A download error replaces the progress text in red and survives the end report. The serial cell
// turns red, yet the line counts as done for the automatic end.
void tst_action_progress::failed_download_is_never_shown_finished() {
    window_fixture f;
    MainWindow& w = *f.window;
    f.list_reported(fields_for(POWER_A));
    f.list_reported(fields_for(POWER_B));
    w.download_all_box->setChecked(true);
    w.send_button->click();
    const uint8_t index = uint8_t(w.engine->get_index(POWER_A));
    f.sensor(POWER_A).dl_error = "Cannot write /data/00121A2B.tsv";
    f.sensor(POWER_A).dl_percent = 10;
    w.sensor_changed(index, RSP_DATA_PAGE);
    const QString red = "<font color=red><b>Cannot write /data/00121A2B.tsv</b></font>";
    QCOMPARE(f.line(POWER_A).line_status_label->text(), red);
    f.action_end(POWER_A);
    QCOMPARE(f.line(POWER_A).line_status_label->text(), red);
    QCOMPARE(f.line(POWER_A).items[COL_SN]->foreground().color(), QColor(Qt::red));
    QVERIFY(w.action_running);
    // The failed line counts as done: the other's end still ends the action by itself.
    f.action_end(POWER_B);
    QVERIFY(!w.action_running);
    QCOMPARE(f.line(POWER_A).line_status_label->text(), red);
    QCOMPARE(f.line(POWER_B).line_status_label->text(), FINISHED);
}

void tst_action_progress::lines_finishing_while_the_action_is_sent() {
    // Each sensor ends its action as soon as it receives it, so the ends arrive during the pauses between
    // lines, the last one ending the action before Send Action has returned.
    window_fixture f;
    MainWindow& w = *f.window;
    for (uint32_t s : THREE)
        f.list_reported(fields_for(s));
    // Every 26-byte action payload sent is answered at once with an end for the serial read at
    // offset 8. The ends therefore come in while the send loop is still pausing between lines.
    f.on_payload = [&f](const QByteArray& p) {
        if (p.size() == 26 && uint8_t(p[0]) == CMD_ACTION) f.port->feed(end_frame(le32(p, 8)));
    };
    f.clear_sent();
    w.send_button->click();
    // Runs the event loop until the action has stopped, within the fixture's bound.
    QVERIFY(window_fixture::pump_until([&w] { return !w.action_running; }));
    const QList<QByteArray> sent = f.sent();
    QCOMPARE(count_code(sent, CMD_ACTION), 3);
    // The byte b3 must go out after every action payload, not before the last.
    QCOMPARE(sent.last(), QByteArray::fromHex("b3"));
    for (uint32_t s : THREE)
        QCOMPARE(f.line(s).line_status_label->text(), FINISHED);
    QCOMPARE(w.send_button->text(), QString("Send Action"));
    // Refresh is enabled again once the action ends during sending.
    QVERIFY(w.refresh_button->isEnabled());
}

void tst_action_progress::previous_end_does_not_finish_an_unsent_line() {
    // After an action every sensor holds its end flag. A report for a line the next action has not reached
    // yet must not pass for the end of that action.
    window_fixture f;
    MainWindow& w = *f.window;
    for (uint32_t s : THREE)
        f.list_reported(fields_for(s));
    w.send_button->click();
    // The first press sends the action and the second interrupts it, leaving the end flag set on
    // every sensor for the third press below.
    w.send_button->click(); // interrupted: every sensor's end flag set
    // When POWER_A's action payload goes out, a status report for THERMO_A is fed in. THERMO_A's
    // leftover end flag must not mark its line done.
    f.on_payload = [&f](const QByteArray& p) {
        if (p.size() == 26 && uint8_t(p[0]) == CMD_ACTION && le32(p, 8) == POWER_A)
            f.port->feed(make_frame(status_report(fields_for(THERMO_A))));
    };
    w.send_button->click();
    // The 20 ms wait lets the fed report be handled before the checks.
    QTest::qWait(20);
    QVERIFY(w.action_running);
    QCOMPARE(f.line(THERMO_A).line_status_label->text(), QString("Waiting for action"));
    QVERIFY(!f.line(THERMO_A).line_done);
    f.action_end(THERMO_A);
    QCOMPARE(f.line(THERMO_A).line_status_label->text(), FINISHED);
}

void tst_action_progress::lines_removed_while_the_action_is_sent() {
    window_fixture f;
    MainWindow& w = *f.window;
    for (uint32_t s : THREE)
        f.list_reported(fields_for(s));
    // The registry is emptied (channel change) while the first record is on its way.
    f.on_payload = [&w](const QByteArray& p) {
        if (p.size() == 26 && uint8_t(p[0]) == CMD_ACTION)
            QTimer::singleShot(0, &w, [&w] { emit w.engine->empty_sensor(); });
    };
    f.clear_sent();
    w.send_button->click();
    QCOMPARE(count_code(f.sent(), CMD_ACTION), 1);
    QCOMPARE(w.lines.size(), size_t(1));
    QCOMPARE(w.table->rowCount(), 1);
    // No line is left waiting: the action is over.
    QVERIFY(!w.action_running);
    QCOMPARE(w.send_button->text(), QString("Send Action"));
}

void tst_action_progress::tick_clock_status_and_date_limits() {
    window_fixture f;
    MainWindow& w = *f.window;
    w.clock_label->clear();
    w.status_label->setText("warning");
    // With a countdown of 2, the first tick keeps the warning and the second clears it.
    w.status_countdown = 2;
    w.each_sec();
    QVERIFY(!w.clock_label->text().isEmpty());
    // The clock label must parse back with this day-first format.
    QCOMPARE(QDateTime::fromString(w.clock_label->text(), "dd/MM/yyyy hh:mm:ss").isValid(), true);
    QCOMPARE(w.status_label->text(), QString("warning"));
    w.each_sec();
    QCOMPARE(w.status_label->text(), QString());
    // The latest selectable date moves every 300 ticks.
    const QDateTime old_limit = QDateTime::currentDateTime().addDays(-5);
    w.from_editor->setMaximumDateTime(old_limit);
    // With a countdown of 2, the first tick leaves the limit. The second moves both editors'
    // maximum past tomorrow and resets the countdown to 300.
    w.date_limit_countdown = 2;
    w.each_sec();
    QCOMPARE(w.from_editor->maximumDateTime(), old_limit);
    w.each_sec();
    QVERIFY(w.from_editor->maximumDateTime() > QDateTime::currentDateTime().addDays(1));
    QVERIFY(w.to_editor->maximumDateTime() > QDateTime::currentDateTime().addDays(1));
    QCOMPARE(w.date_limit_countdown, uint16_t(300));
}

void tst_action_progress::unknown_report_index_changes_nothing() {
    window_fixture f;
    f.list_reported(fields_for(POWER_A));
    // Indexes 7 and 255 name no listed sensor, so both calls must return without adding or
    // removing lines.
    f.window->sensor_changed(7, CMD_STATUS);
    f.window->sensor_changed(255, RSP_ACTION_END);
    QCOMPARE(f.window->lines.size(), size_t(2));
}

// QTEST_MAIN supplies main, which creates the application object and runs every private slot. The
// .moc include builds the meta-object code for a class declared in a .cpp file.
QTEST_MAIN(tst_action_progress)
#include "tst_action_progress.moc"
