// The action panel: exclusive options, the record composed for each sensor, Send Action with its checks,
// the destination folder, and the refresh and detection toggles.
#include "tests/app/window_fixture.h"

#include "app/custom_combo.h"
#include "codec/frame_codec.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QtTest>

namespace {
// Turns the spaced hex of the expectation tables into bytes; spaces only group fields, so "2b1a
// 1200" and "2b1a1200" give the same four bytes.
QByteArray hex(const char* text) {
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// The composed record as raw bytes; the tests compare it in spaced hex so that a failing case
// shows which field differs.
QByteArray record_bytes(const action& a) {
    return a.payload();
}

// The sensor of the composition tests: period code 3 ("10 secs"), channels Voltage and Current.
report_fields composed_sensor() {
    // Starts from the catalogue fields of POWER_A and overrides the period code and the mask
    // 0x0003, the two channels the composition rows compare against.
    report_fields r = fields_for(POWER_A);
    r.period_code = 3;
    r.channel_mask = 0x0003;
    return r;
}
} // namespace

// Each slot builds its own window_fixture, so no window, sent packet or ticked box carries over
// between tests; a slot ending in _data feeds rows to the slot of the same name without the
// suffix.
class tst_action_panel : public QObject {
    Q_OBJECT
  private slots:
    void layout_texts();
    void download_unticks_configuration();
    void record_composition_data();
    void record_composition();
    void download_between_dates_sets_the_range();
    void read_write_clears_the_date_range();
    void send_action_sends_stop_then_one_record_per_line();
    void empty_list();
    void activity_without_dongle_data();
    void activity_without_dongle();
    void line_added_while_channels_ticked_data();
    void line_added_while_channels_ticked();
    void action_recording_no_channel_is_refused();
    void folder_that_cannot_be_created_data();
    void folder_that_cannot_be_created();
    void folder_chooser_cancelled_keeps_the_folder();
    void folder_typed_is_stored();
    void stop_confirmation_does_not_interrupt_the_new_action();
    void late_confirmation_of_an_earlier_stop();
    void interrupt_ends_the_action();
    void disabled_controls_look_disabled();
    void refresh_polls_every_four_seconds();
    void detection_lists_reporting_sensors();
    void lines_removed_during_detection();
};

void tst_action_panel::layout_texts() {
    // Texts, display formats and the 300-pixel detect button are compared exactly; the from and to
    // editors are each checked against their own format string, which differ in spacing.
    window_fixture f;
    MainWindow& w = *f.window;
    QCOMPARE(w.export_button->text(), QString("Export Sensor List"));
    QCOMPARE(w.import_button->text(), QString("Import Sensor List"));
    QCOMPARE(w.refresh_button->text(), QString("Refresh values"));
    QCOMPARE(w.detect_button->text(), QString("Auto-detect and add sensors to list"));
    QCOMPARE(w.detect_button->width(), 300);
    QCOMPARE(w.action_group->title(), QString("Action for all sensors in the list below"));
    QCOMPARE(w.download_between_box->text(), QString("Download data from : "));
    QCOMPARE(w.from_editor->displayFormat(), QString("dd.MM.yyyy   hh:mm"));
    QCOMPARE(w.to_editor->displayFormat(), QString("dd.MM.yyyy  hh:mm"));
    QVERIFY(w.from_editor->calendarPopup());
    QCOMPARE(w.folder_edit->text(), QDir::currentPath());
    QCOMPARE(w.send_button->text(), QString("Send Action"));
    QCOMPARE(w.read_write_box->title(), QString("Read /Write Data"));
    // isVisibleTo asks whether the box would show along with the window, so the check holds before
    // the window is shown: the Read/Write box starts hidden.
    QVERIFY(!w.read_write_box->isVisibleTo(&w));
    QCOMPARE(w.address_edit->text(), QString("00000000"));
    QCOMPARE(w.value_edit->text(), QString("00"));
    QCOMPARE(w.rw_combo->count(), 3);
    QCOMPARE(w.rw_combo->itemText(2), QString("Write & reset"));
    QCOMPARE(w.rw_switch->text(), QString("Send Read/Write instead of the action"));
    QVERIFY(w.set_time_box->minimumWidth() >= w.download_all_box->sizeHint().width());
    // Export with nothing listed says so; import asks for a file, and cancelled sends nothing.
    modal_answer dialogs;
    // modal_answer answers each modal and records it as title|text; export with no line produces
    // exactly one message.
    w.export_button->click();
    QCOMPARE(dialogs.seen, QStringList{"Empty List|The sensor list is empty, there is nothing to export"});
    w.import_button->click();
    // seen still holds only the export message after import, and no packet goes out.
    QCOMPARE(dialogs.seen.size(), 1);
    QVERIFY(f.sent().isEmpty());
}

void tst_action_panel::download_unticks_configuration() {
    window_fixture f;
    MainWindow& w = *f.window;
    // Download all, download between and the configuration options (set time, change period, clear
    // data, select channels) exclude one another as groups, while configuration options combine;
    // each step ticks one box and checks what it cleared.
    for (QCheckBox* box : {w.set_time_box, w.change_period_box, w.clear_data_box})
        box->setChecked(true);
    w.download_all_box->setChecked(true);
    for (QCheckBox* box : {w.set_time_box, w.change_period_box, w.clear_data_box})
        QVERIFY(!box->isChecked());
    w.set_time_box->setChecked(true);
    QVERIFY(!w.download_all_box->isChecked());
    w.select_channels_box->setChecked(true);
    QVERIFY(w.set_time_box->isChecked()); // configuration options combine
    w.download_between_box->setChecked(true);
    QVERIFY(!w.set_time_box->isChecked());
    QVERIFY(!w.select_channels_box->isChecked());
    w.download_all_box->setChecked(true);
    QVERIFY(!w.download_between_box->isChecked());
    // Unticking changes nothing else.
    w.download_all_box->setChecked(false);
    QVERIFY(!w.download_between_box->isChecked());
}

void tst_action_panel::record_composition_data() {
    // Each row sets the action boxes and the optional Read/Write fields, and gives the whole
    // record compose_action must return for the composed POWER_A sensor; the column labels above
    // the first row name the fields.
    QTest::addColumn<bool>("set_time");
    QTest::addColumn<int>("period_index"); // -1: the selector as the sensor reported it
    QTest::addColumn<bool>("clear");
    QTest::addColumn<bool>("untick_current");
    QTest::addColumn<bool>("change_period");
    QTest::addColumn<bool>("select_channels");
    QTest::addColumn<bool>("download_all");
    QTest::addColumn<QString>("read_write");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QByteArray>("expected");
    //                                                       serial   co fl address  va rs    pe mask
    QTest::newRow("nothing ticked") << false << -1 << false << false << false << false << false << ""
                                    << ""
                                    << hex("0000000000000000 2b1a1200 50 00 00000000 00 00 00 00 0000 0000");
    // Rows that change nothing the sensor reported expect the nothing-ticked record with 50 00 in
    // co and fl; each real change gives 52 and a single flag bit.
    QTest::newRow("set time") << true << -1 << false << false << false << false << false << ""
                              << "" << hex("0000000000000000 2b1a1200 52 01 00000000 00 00 00 00 0000 0000");
    // Selector index 12 ("1 hour") puts 09 in the pe byte and sets flag 02.
    QTest::newRow("period changed to 1 hour")
        << false << 12 << false << false << true << false << false << ""
        << "" << hex("0000000000000000 2b1a1200 52 02 00000000 00 00 00 09 0000 0000");
    // Index 3 selects the period the sensor reported (code 3), so ticking Change Period still
    // sends the unchanged record.
    QTest::newRow("period unchanged")
        << false << 3 << false << false << true << false << false << ""
        << "" << hex("0000000000000000 2b1a1200 50 00 00000000 00 00 00 00 0000 0000");
    QTest::newRow("clear all data") << false << -1 << true << false << false << false << false << ""
                                    << ""
                                    << hex("0000000000000000 2b1a1200 52 04 00000000 00 00 00 00 0000 0000");
    // Unticking Current, item 1 of the selector, leaves only Voltage: the mask field becomes 01
    // 00, that is 0x0001 in little-endian order, and flag 40 is set.
    QTest::newRow("channels changed")
        << false << -1 << false << true << false << true << false << ""
        << "" << hex("0000000000000000 2b1a1200 52 40 00000000 00 00 00 00 0100 0000");
    // Ticking Select Channels without unticking any channel keeps the reported mask, so nothing is
    // flagged.
    QTest::newRow("channels unchanged")
        << false << -1 << false << false << false << true << false << ""
        << "" << hex("0000000000000000 2b1a1200 50 00 00000000 00 00 00 00 0000 0000");
    // Flag 47 is the OR of the single-option flags 01, 02, 04 and 40 from the rows above.
    QTest::newRow("all four combined")
        << true << 12 << true << true << true << true << false << ""
        << "" << hex("0000000000000000 2b1a1200 52 47 00000000 00 00 00 09 0100 0000");
    // Download all uses code 55 and no flag.
    QTest::newRow("download all") << false << -1 << false << false << false << false << true << ""
                                  << ""
                                  << hex("0000000000000000 2b1a1200 55 00 00000000 00 00 00 00 0000 0000");
    // The hexadecimal address 1A2B lands as 00001a2b, big-endian, unlike the little-endian serial
    // and mask.
    QTest::newRow("read") << false << -1 << false << false << false << false << false << "Read"
                          << "1A2B" << hex("0000000000000000 2b1a1200 52 20 00001a2b 00 00 00 00 0000 0000");
    // The value field holds "1FF", but only its low byte ff reaches va.
    QTest::newRow("write 1FF") << false << -1 << false << false << false << false << false << "Write"
                               << "1A2B"
                               << hex("0000000000000000 2b1a1200 52 10 00001a2b ff 00 00 00 0000 0000");
    // Write & reset differs from Write only in the rs byte.
    QTest::newRow("write and reset") << false << -1 << false << false << false << false << false
                                     << "Write & reset"
                                     << "0102A0B0"
                                     << hex("0000000000000000 2b1a1200 52 10 0102a0b0 ff 56 00 00 0000 0000");
    // With the Read/Write switch on, the ticked Download all is ignored: the record equals the
    // read row.
    QTest::newRow("read instead of download")
        << false << -1 << false << false << false << false << true << "Read"
        << "1A2B" << hex("0000000000000000 2b1a1200 52 20 00001a2b 00 00 00 00 0000 0000");
    // Read sets flag 20 only, yet the period chosen on the line still fills pe.
    QTest::newRow("read keeps the period byte")
        << false << 12 << false << false << true << false << false << "Read"
        << "1A2B" << hex("0000000000000000 2b1a1200 52 20 00001a2b 00 00 00 09 0000 0000");
    // An address that is not hexadecimal gives a zero address rather than refusing the record.
    QTest::newRow("address not hexadecimal")
        << false << -1 << false << false << false << false << false << "Read"
        << "XYZ" << hex("0000000000000000 2b1a1200 52 20 00000000 00 00 00 00 0000 0000");
}

void tst_action_panel::record_composition() {
    QFETCH(bool, set_time);
    QFETCH(int, period_index);
    QFETCH(bool, clear);
    QFETCH(bool, untick_current);
    QFETCH(bool, change_period);
    QFETCH(bool, select_channels);
    QFETCH(bool, download_all);
    QFETCH(QString, read_write);
    QFETCH(QString, address);
    QFETCH(QByteArray, expected);
    window_fixture f;
    MainWindow& w = *f.window;
    f.list_reported(composed_sensor());
    sensor_line& line = f.line(POWER_A);
    // -1 leaves the period selector at the code the sensor reported.
    if (period_index >= 0) line.period_box->setCurrentIndex(period_index);
    if (untick_current) line.channels_box->setItemCheckState(1, Qt::Unchecked);
    // The boxes exactly as the case says, whatever the selectors ticked by themselves.
    w.set_time_box->setChecked(set_time);
    w.change_period_box->setChecked(change_period);
    w.clear_data_box->setChecked(clear);
    w.select_channels_box->setChecked(select_channels);
    w.download_all_box->setChecked(download_all);
    if (!read_write.isEmpty()) {
        w.rw_switch->setChecked(true);
        w.rw_combo->setCurrentText(read_write);
        w.address_edit->setText(address);
        // The same value 1FF serves every Read/Write row; only write rows carry it into the
        // record.
        w.value_edit->setText("1FF");
    }
    QCOMPARE(record_bytes(w.compose_action(line)).toHex(' '), expected.toHex(' '));
}

void tst_action_panel::download_between_dates_sets_the_range() {
    window_fixture f;
    MainWindow& w = *f.window;
    f.list_reported(composed_sensor());
    const QDateTime from(QDate(2024, 3, 5), QTime(7, 8));
    const QDateTime to(QDate(2024, 3, 6), QTime(9, 10));
    w.from_editor->setDateTime(from);
    w.to_editor->setDateTime(to);
    // Both editors are set before the range is ticked; the from and to times then follow code 55
    // in the record, six bytes each.
    w.download_between_box->setChecked(true);
    QCOMPARE(record_bytes(w.compose_action(f.line(POWER_A))).toHex(' '),
             hex("0000000000000000 2b1a1200 55 240305070800 240306091000 00").toHex(' '));
    // Composing also leaves the range in the engine, in dl_between_dates, dl_from and dl_to.
    QVERIFY(w.engine->dl_between_dates);
    QCOMPARE(w.engine->dl_from, from);
    QCOMPARE(w.engine->dl_to, to);
    // Switching to Download all and composing again clears the engine's range flag, so no earlier
    // range limits the next download.
    w.download_all_box->setChecked(true);
    w.compose_action(f.line(POWER_A));
    QVERIFY(!w.engine->dl_between_dates);
}

void tst_action_panel::read_write_clears_the_date_range() {
    window_fixture f;
    MainWindow& w = *f.window;
    f.list_reported(composed_sensor());
    // The flag is set by hand to show that a Read/Write record clears it, even with Download all
    // ticked too.
    w.engine->dl_between_dates = true;
    w.download_all_box->setChecked(true);
    w.rw_switch->setChecked(true);
    w.rw_combo->setCurrentText("Write");
    const action a = w.compose_action(f.line(POWER_A));
    // Bytes 12 and 13 are the co and fl fields after the eight leading bytes and the four serial
    // bytes: 52 10, as in the write row of the composition table.
    QCOMPARE(a.bytes[12], uint8_t(0x52));
    QCOMPARE(a.bytes[13], uint8_t(0x10));
    QVERIFY(!w.engine->dl_between_dates);
}

void tst_action_panel::send_action_sends_stop_then_one_record_per_line() {
    window_fixture f;
    MainWindow& w = *f.window;
    f.list_reported(composed_sensor());
    f.list(POWER_B);
    f.list(THERMO_A);
    // Set time gives every line the code and flag 52 01 checked below.
    w.set_time_box->setChecked(true);
    // Clearing first keeps only what the Send Action click sends.
    f.clear_sent();
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    w.send_button->click();
    const QList<QByteArray> sent = f.sent();
    // One stop (b3) goes out before the records, then one 26-byte packet per listed sensor in list
    // order; the empty trailing line sends nothing.
    QCOMPARE(sent.size(), 4);
    QCOMPARE(sent[0], hex("b3"));
    const QList<uint32_t> serials{POWER_A, POWER_B, THERMO_A};
    for (int k = 0; k < 3; ++k) {
        const QByteArray& p = sent[k + 1];
        QCOMPARE(p.size(), 26);
        // Each packet follows the composed record's layout with its first eight bytes filled:
        // 0xB2, the send time from byte 1 within a second of the click, a zero at byte 7, then the
        // little-endian serial at byte 8.
        QCOMPARE(uint8_t(p[0]), uint8_t(0xB2));
        const QDateTime stamp = unpack_datetime(p, 1);
        QVERIFY(stamp >= before && stamp <= QDateTime::currentDateTime().addSecs(1));
        QCOMPARE(p[7], '\0');
        QCOMPARE(le32(p, 8), serials[k]);
        QCOMPARE(p.mid(12, 2), hex("5201"));
    }
    // While running, the send button becomes the interrupt button in bold red, the panel and the
    // other buttons are disabled and the table allows no selection.
    QVERIFY(w.action_running);
    QCOMPARE(w.send_button->text(), QString("Processing action, Press to interrupt"));
    QCOMPARE(w.send_button->styleSheet(), QString("font-weight: bold;color: red"));
    QVERIFY(!w.detect_button->isEnabled());
    QVERIFY(!w.refresh_button->isEnabled());
    QVERIFY(!w.action_group->isEnabled());
    QCOMPARE(w.table->selectionMode(), QAbstractItemView::NoSelection);
    // Every listed line shows it is waiting, its serial turns red, its channels cannot change and
    // line_done starts false for the new action.
    for (uint32_t s : serials) {
        QCOMPARE(f.line(s).line_status_label->text(), QString("Waiting for action"));
        QCOMPARE(f.line(s).items[COL_SN]->foreground().color(), QColor(Qt::red));
        QVERIFY(!f.line(s).channels_box->isEnabled());
        QVERIFY(!(f.line(s).items[COL_SN]->flags() & Qt::ItemIsEditable));
        QVERIFY(!f.line(s).line_done);
    }
    // The empty trailing line refuses serial edits too while the action runs.
    QVERIFY(!(w.lines.back().items[COL_SN]->flags() & Qt::ItemIsEditable));
}

void tst_action_panel::empty_list() {
    window_fixture f;
    modal_answer boxes;
    // The stop goes out before the list is found empty, so b3 is the only packet and the window
    // stays idle.
    f.window->send_button->click();
    QCOMPARE(boxes.seen,
             QStringList{"Empty List|The sensor list is empty, please add sensor manually or launch "
                         "sensor auto-detection"});
    QCOMPARE(f.sent(), QList<QByteArray>{hex("b3")});
    QVERIFY(!f.window->action_running);
    QCOMPARE(f.window->send_button->text(), QString("Send Action"));
}

void tst_action_panel::activity_without_dongle_data() {
    // Indexes into the send, detect and refresh buttons, in that order.
    QTest::addColumn<int>("button");
    QTest::newRow("send action") << 0;
    QTest::newRow("auto-detect") << 1;
    QTest::newRow("refresh values") << 2;
}

// The dongle was pulled out: nothing can reach a sensor, so no activity starts as if it could; the operator
// is told why, and the lines keep what they showed.
void tst_action_panel::activity_without_dongle() {
    QFETCH(int, button);
    window_fixture f;
    MainWindow& w = *f.window;
    f.list(THERMO_A);
    w.download_all_box->setChecked(true);
    // The dongle is removed only after a line was listed and Download all ticked, so nothing but
    // the missing dongle can block the activity.
    f.port->unplug();
    f.clear_sent();
    modal_answer boxes;
    QPushButton* const pressed =
        QList<QPushButton*>{w.send_button, w.detect_button, w.refresh_button}[button];
    QTest::mouseClick(pressed, Qt::LeftButton);
    QCOMPARE(boxes.seen,
             QStringList{"No Dongle|The dongle is not connected. Plug it in and press Refresh List."});
    // No activity flag is left set, detect mode was not entered, the line keeps its empty status
    // and not even the stop was sent.
    QVERIFY(!w.action_running && !w.detecting && !w.refreshing);
    QVERIFY(!w.engine->detect_mode);
    QCOMPARE(f.line(THERMO_A).line_status_label->text(), QString());
    QVERIFY(f.sent().isEmpty());
    // All three buttons stay enabled, so the operator can retry once the dongle is back.
    for (QPushButton* b : {w.send_button, w.detect_button, w.refresh_button})
        QVERIFY(b->isEnabled());
}

void tst_action_panel::line_added_while_channels_ticked_data() {
    QTest::addColumn<bool>("detected");
    QTest::addColumn<uint32_t>("serial");
    QTest::addColumn<QStringList>("shown");
    // Thermo reports Temp2 and Humidity; a type missing from the catalogue has no channel to show.
    QTest::newRow("typed") << false << THERMO_A << QStringList{"Temp2", "Humidity"};
    QTest::newRow("detected") << true << THERMO_A << QStringList{"Temp2", "Humidity"};
    QTest::newRow("typed, type not in the catalogue") << false << 0x00990101u << QStringList();
}

// The operator unticks a channel of one line, which ticks "Select Channels to record", then lists another
// sensor: that sensor's channels must stay as they are.
void tst_action_panel::line_added_while_channels_ticked() {
    QFETCH(bool, detected);
    QFETCH(uint32_t, serial);
    QFETCH(QStringList, shown);
    window_fixture f;
    MainWindow& w = *f.window;
    f.list_reported(composed_sensor());
    // Unticking Current of POWER_A ticks Select Channels by itself, as checked next.
    f.line(POWER_A).channels_box->setItemCheckState(1, Qt::Unchecked);
    QVERIFY(w.select_channels_box->isChecked());
    report_fields added = fields_for(serial);
    // 0x0012 is the mask the added sensor reports; the typed and the detected path must both show
    // it unchanged.
    added.channel_mask = 0x0012;
    // Detection lists the reporting sensor between its two clicks; the typed path lists the serial
    // first and lets the report fill the line.
    if (detected) {
        w.detect_button->click();
        f.report(added);
        w.detect_button->click();
    } else {
        f.list(serial);
        f.report(added);
    }
    sensor_line& line = f.line(serial);
    // The new line shows exactly the channels its report names.
    QCOMPARE(line.channels_box->checkedItems(), shown);
    f.clear_sent();
    w.send_button->click();
    // Only record packets (0xB2) are kept, cut from the serial onward, which drops the stop and
    // each packet's eight leading bytes.
    QList<QByteArray> records;
    for (const QByteArray& p : f.sent())
        if (uint8_t(p[0]) == 0xB2) records << p.mid(8);
    QCOMPARE(records.size(), 2);
    //                                      serial   co fl address  va rs    pe mask
    QCOMPARE(records[0].toHex(' '), hex("2b1a1200 52 40 00000000 00 00 00 00 0100 0000").toHex(' '));
    // The added sensor's record is the nothing-ticked record with its own serial written
    // little-endian into the first four bytes: its channels count as unchanged, so it carries no
    // flag 40.
    QByteArray none = hex("00000000 50 00 00000000 00 00 00 00 0000 0000");
    for (int k = 0; k < 4; ++k)
        none[k] = char(serial >> (8 * k));
    QCOMPARE(records[1].toHex(' '), none.toHex(' '));
}

// A sensor told to record no channel at all records nothing until someone notices: never sent.
void tst_action_panel::action_recording_no_channel_is_refused() {
    window_fixture f;
    MainWindow& w = *f.window;
    f.list_reported(composed_sensor());
    f.list_reported(fields_for(POWER_B));
    sensor_line& line = f.line(POWER_A);
    // Both channels of the composed sensor (mask 0x0003) are unticked, which leaves a mask of
    // zero.
    line.channels_box->setItemCheckState(0, Qt::Unchecked);
    line.channels_box->setItemCheckState(1, Qt::Unchecked);
    QVERIFY(w.select_channels_box->isChecked());
    modal_answer boxes;
    f.clear_sent();
    // The check runs before any record is sent, so only the stop goes out, the window stays idle
    // and the panel stays enabled.
    w.send_button->click();
    QCOMPARE(boxes.seen,
             QStringList{"No Channel to Record|The sensor 00121A2B would record no channel: tick at "
                         "least one of its channels, or untick \"Select Channels to record\"."});
    QCOMPARE(f.sent(), QList<QByteArray>{hex("b3")});
    QVERIFY(!w.action_running);
    QVERIFY(w.action_group->isEnabled());
    QCOMPARE(w.send_button->text(), QString("Send Action"));
    // Raw access ignores the channels: it is sent.
    w.rw_switch->setChecked(true);
    f.clear_sent();
    w.send_button->click();
    QCOMPARE(f.sent().size(), 3);
}

// Answers the folder chooser as an operator would: cancels it, or picks a path typed into its name field.
// It always closes the dialog, so that no expectation can leave a test waiting on it.
struct folder_chooser_answer {
    QString pick; // empty: cancel
    // Counts the file choosers seen, so a test can require exactly one.
    int choosers = 0;
    // The chooser's window title, checked by the caller.
    QString title;
    QStringList picked; // what the chooser held when it was closed
    // Called for each modal: message boxes are acknowledged, any other dialog that is not a file
    // chooser is rejected, and file choosers are cancelled or given pick.
    void operator()(QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            box->done(QMessageBox::Ok);
            return;
        }
        auto* chooser = qobject_cast<QFileDialog*>(modal);
        if (!chooser) {
            if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
            return;
        }
        ++choosers;
        title = chooser->windowTitle();
        if (pick.isEmpty()) {
            chooser->reject();
            return;
        }
        // A typed path counts once no entry of the listing is selected.
        for (auto* view : chooser->findChildren<QAbstractItemView*>())
            view->clearSelection();
        // The name field is looked up by object name; if it is not found, the chooser keeps what
        // it already held.
        if (auto* name = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) name->setText(pick);
        // Read before closing, so the test can check which path the chooser returned.
        picked = chooser->selectedFiles();
        // Its own accept() refuses a folder that does not exist; this one is meant to fail later.
        static_cast<QDialog*>(chooser)->done(QDialog::Accepted);
    }
};

void tst_action_panel::folder_that_cannot_be_created_data() {
    QTest::addColumn<QString>("pick");
    // refused is the folder the error message names: the original folder when the chooser is
    // cancelled, the chosen one otherwise.
    QTest::addColumn<QString>("refused");
    QTest::newRow("chooser cancelled") << QString() << "plain_file/data";
    QTest::newRow("chosen folder cannot be made either") << "plain_file/chosen"
                                                         << "plain_file/chosen";
}

void tst_action_panel::folder_that_cannot_be_created() {
    QFETCH(QString, pick);
    QFETCH(QString, refused);
    window_fixture f;
    MainWindow& w = *f.window;
    f.list(POWER_A);
    // A plain file named plain_file makes any folder below it impossible to create.
    QFile file("plain_file");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const QString bad = QDir::current().absoluteFilePath("plain_file/data");
    // Setting the text and calling folder_changed stores the unusable folder the way a typed one
    // would be stored.
    w.folder_edit->setText(bad);
    w.folder_changed(bad);
    folder_chooser_answer chooser;
    // The pick also lies under plain_file, so creation fails again after choosing.
    if (!pick.isEmpty()) chooser.pick = QDir::current().absoluteFilePath(pick);
    const QString path = QDir::current().absoluteFilePath(refused);
    f.clear_sent();
    {
        // std::ref hands over the local chooser itself, so its counts, title and picked path can
        // be read after the block.
        modal_answer answers(std::ref(chooser));
        w.send_button->click();
        QCOMPARE(answers.seen,
                 QStringList{"Folder Creation Failed|The folder " + path + " can't be created"});
    }
    // The chooser opens once: a chosen folder that fails is reported, not offered again.
    QCOMPARE(chooser.choosers, 1);
    QCOMPARE(chooser.title, QString("Choose Destination folder"));
    if (!pick.isEmpty()) QCOMPARE(chooser.picked, QStringList{path});
    // No record packet may leave while the folder is unusable; only non-record packets such as the
    // stop are allowed.
    for (const QByteArray& p : f.sent())
        QVERIFY2(uint8_t(p[0]) != 0xB2, p.toHex().constData());
    QVERIFY(!w.action_running);
    QVERIFY(w.action_group->isEnabled());
    QCOMPARE(w.send_button->text(), QString("Send Action"));
    // The folder that failed last is kept in the field and in config.ini under W_DATA/DEST_FOLDER.
    QCOMPARE(w.folder_edit->text(), path);
    QCOMPARE(QSettings("config.ini", QSettings::IniFormat).value("W_DATA/DEST_FOLDER").toString(), path);
}

// A cancelled chooser keeps the folder; an empty or missing setting is the working directory, shown whole.
void tst_action_panel::folder_chooser_cancelled_keeps_the_folder() {
    window_fixture f;
    MainWindow& w = *f.window;
    // mkdir fails if out already exists, so the test needs a fresh working directory.
    QVERIFY(QDir().mkdir("out"));
    const QString out = QDir::current().absoluteFilePath("out");
    w.folder_edit->setText(out);
    // folder_changed stores out in dest_dir and config.ini before the chooser opens.
    w.folder_changed(out);
    {
        folder_chooser_answer cancel;
        modal_answer answers(std::ref(cancel));
        w.folder_button->click();
        QCOMPARE(cancel.choosers, 1);
    }
    // The cancelled chooser leaves the field, dest_dir and the setting on out.
    QCOMPARE(w.folder_edit->text(), out);
    QCOMPARE(w.dest_dir.absolutePath(), out);
    QCOMPARE(QSettings("config.ini", QSettings::IniFormat).value("W_DATA/DEST_FOLDER").toString(), out);
    // The operator empties the field: downloads go to the working directory, not to the root.
    w.folder_edit->selectAll();
    QTest::keyClick(w.folder_edit, Qt::Key_Delete);
    QCOMPARE(w.dest_dir.absolutePath(), QDir::currentPath());
    // So does the next start, which shows it.
    f.window.reset();
    f.window = std::make_unique<MainWindow>();
    QCOMPARE(f.window->folder_edit->text(), QDir::currentPath());
    QCOMPARE(f.window->dest_dir.absolutePath(), QDir::currentPath());
}

void tst_action_panel::folder_typed_is_stored() {
    window_fixture f;
    MainWindow& w = *f.window;
    w.folder_edit->clear();
    // keyClicks types one character at a time, so the stored value must be the whole path after
    // the last change.
    QTest::keyClicks(w.folder_edit, "/tmp/korvana_out");
    QCOMPARE(w.dest_dir.path(), QString("/tmp/korvana_out"));
    QCOMPARE(QSettings("config.ini", QSettings::IniFormat).value("W_DATA/DEST_FOLDER").toString(),
             QString("/tmp/korvana_out"));
    // The next start takes it from config.ini.
    f.window.reset();
    f.window = std::make_unique<MainWindow>();
    QCOMPARE(f.window->folder_edit->text(), QString("/tmp/korvana_out"));
    QCOMPARE(f.window->dest_dir.path(), QString("/tmp/korvana_out"));
}

void tst_action_panel::stop_confirmation_does_not_interrupt_the_new_action() {
    // The dongle confirms the stop sent before every action with an interruption report; it must not end
    // the action it precedes.
    window_fixture f;
    f.list(POWER_A);
    f.list(POWER_B);
    f.window->send_button->click();
    // qWait lets the confirmation of the stop sent before the action arrive and be handled before
    // the checks.
    QTest::qWait(50);
    QVERIFY(f.window->action_running);
    QCOMPARE(f.line(POWER_B).line_status_label->text(), QString("Waiting for action"));
    // A later interruption report does end it.
    f.port->feed(make_frame(hex("57")));
    // The test fails if pump_until gives up while the action is still running.
    QVERIFY(window_fixture::pump_until([&f] { return !f.window->action_running; }));
    QCOMPARE(f.line(POWER_B).line_status_label->text(),
             QString("<font color= red><b>Action Interrupted</b></font>"));
}

// The stop ending a detection is confirmed late, after the stop of the next action went out: neither of the
// two confirmations may end that action.
void tst_action_panel::late_confirmation_of_an_earlier_stop() {
    window_fixture f;
    f.list(POWER_A);
    // With answer_stop off the fixture does not confirm stops, so the stop that ends the detection
    // stays owed.
    f.answer_stop = false;
    f.window->detect_button->click();
    f.window->detect_button->click();
    // Two detect clicks start and stop a detection, leaving one stop unanswered.
    QCOMPARE(f.window->engine->unanswered_stops, 1);
    // When the action's own stop goes out, two confirmations follow at 30 and 60 ms: one for the
    // detection's stop, one for the action's.
    f.on_payload = [&f](const QByteArray& payload) {
        if (payload != hex("b3")) return;
        QTimer::singleShot(30, f.window.get(), [&f] { f.port->feed(make_frame(hex("57"))); });
        QTimer::singleShot(60, f.window.get(), [&f] { f.port->feed(make_frame(hex("57"))); });
    };
    f.window->send_button->click();
    QVERIFY(f.window->action_running);
    // 150 ms covers both frames; each is spent on an owed stop, bringing unanswered_stops to zero
    // while the action keeps running.
    QTest::qWait(150);
    QVERIFY(f.window->action_running);
    QCOMPARE(f.window->engine->unanswered_stops, 0);
    QCOMPARE(f.line(POWER_A).line_status_label->text(), QString("Waiting for action"));
}

void tst_action_panel::interrupt_ends_the_action() {
    window_fixture f;
    MainWindow& w = *f.window;
    f.list(POWER_A);
    f.clear_sent();
    w.action_interrupt(); // idle: nothing
    QVERIFY(f.sent().isEmpty());
    // The first click starts the action; the second, while it runs, interrupts it.
    w.send_button->click();
    f.clear_sent();
    w.send_button->click();
    QVERIFY(!w.action_running);
    // Interrupting sends the stop first.
    QCOMPARE(f.sent().first(), hex("b3"));
    QCOMPARE(w.send_button->text(), QString("Send Action"));
    // The idle style returns, the buttons, panel, selectors and serial cells are usable again,
    // including the trailing line, and the table goes back to extended selection.
    QCOMPARE(w.send_button->styleSheet(), QString("QPushButton:enabled { color: black; }"));
    QVERIFY(w.detect_button->isEnabled() && w.refresh_button->isEnabled() && w.action_group->isEnabled());
    QVERIFY(f.line(POWER_A).channels_box->isEnabled());
    QVERIFY(f.line(POWER_A).items[COL_SN]->flags() & Qt::ItemIsEditable);
    QVERIFY(w.lines.back().items[COL_SN]->flags() & Qt::ItemIsEditable);
    QCOMPARE(w.table->selectionMode(), QAbstractItemView::ExtendedSelection);
    // The fixture's sensor for POWER_A has its action marked done after the interruption.
    QVERIFY(f.sensor(POWER_A).action_done);
}

namespace {
// The darkest grey of a widget as drawn: near 0 where it shows black text.
int darkest_grey(QWidget* widget) {
    // Renders the widget with grab() and takes the minimum qGray over all its pixels, 0 for black
    // and 255 for white.
    const QImage image = widget->grab().toImage();
    int darkest = 255;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            darkest = std::min(darkest, qGray(image.pixel(x, y)));
    return darkest;
}
} // namespace

// Buttons and selectors that an activity disables must look it, also once they carry their black idle style.
void tst_action_panel::disabled_controls_look_disabled() {
    window_fixture f;
    MainWindow& w = *f.window;
    f.list_reported(fields_for(POWER_A));
    // Starting and stopping a detection and then a refresh leaves these controls in the black idle
    // style they carry after an activity.
    w.detect_button->click();
    w.detect_button->click();
    w.refresh_button->click();
    w.refresh_button->click();
    sensor_line& line = f.line(POWER_A);
    // Colours are applied again, and the window must be exposed, before any grab.
    w.init_color();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QList<QWidget*> controls{w.detect_button, w.refresh_button, line.channels_box, line.period_box};
    for (QWidget* control : controls) {
        QVERIFY(control->isEnabled());
        // Below 60 means some pixel is close to black, as enabled black text draws.
        QVERIFY2(darkest_grey(control) < 60, control->metaObject()->className()); // black text
    }
    w.send_button->click();
    QVERIFY(w.action_running);
    for (QWidget* control : controls) {
        QVERIFY(!control->isEnabled());
        // Above 90 means no pixel is that dark: disabled controls draw greyed text, since the
        // black idle style applies only to the enabled state.
        QVERIFY2(darkest_grey(control) > 90, control->metaObject()->className());
    }
}

void tst_action_panel::refresh_polls_every_four_seconds() {
    window_fixture f;
    MainWindow& w = *f.window;
    f.list_reported(fields_for(POWER_A));
    f.clear_sent();
    w.refresh_button->click();
    // Stopping the timer leaves the test as the only caller of each_sec, so the tick counts are
    // exact.
    w.tick_timer->stop();
    // Starting a refresh sends the b10a poll at once.
    QCOMPARE(f.sent(), QList<QByteArray>{hex("b10a")});
    QVERIFY(w.refreshing);
    // During a refresh the other buttons and the panel are off, and lines cannot be edited.
    QVERIFY(!w.send_button->isEnabled() && !w.detect_button->isEnabled() && !w.action_group->isEnabled());
    QVERIFY(!(f.line(POWER_A).items[COL_SN]->flags() & Qt::ItemIsEditable));
    QVERIFY(!f.line(POWER_A).period_box->isEnabled());
    QCOMPARE(w.refresh_button->styleSheet(), QString("font-weight: bold;color: red"));
    // Ticks of 500 ms: the busy text blinks, and the poll is renewed once every 8 ticks.
    QList<int> renewals;
    QStringList texts;
    // 24 ticks span three 8-tick periods; where the first renewal falls depends on the counter's
    // phase, so only the spacing and a first renewal by tick 8 are checked.
    for (int tick = 1; tick <= 24; ++tick) {
        f.clear_sent();
        w.each_sec();
        texts << w.refresh_button->text();
        if (f.sent().contains(hex("b10a"))) renewals << tick;
    }
    QCOMPARE(renewals.size(), 3);
    QCOMPARE(renewals[1] - renewals[0], 8);
    QCOMPARE(renewals[2] - renewals[1], 8);
    QVERIFY(renewals[0] <= 8);
    // The first two ticks alternate between the busy text and an empty text, which is the blink.
    QCOMPARE(texts.mid(0, 2), (QStringList{"Refresh values, Press to interrupt", ""}));
    f.clear_sent();
    w.refresh_button->click();
    // Stopping sends b100 instead of the poll and restores the idle style and editing.
    QCOMPARE(f.sent(), QList<QByteArray>{hex("b100")});
    QVERIFY(!w.refreshing);
    QCOMPARE(w.refresh_button->text(), QString("Refresh values"));
    QCOMPARE(w.refresh_button->styleSheet(), QString("QPushButton:enabled { color: black; }"));
    QVERIFY(w.send_button->isEnabled() && w.detect_button->isEnabled());
    QVERIFY(f.line(POWER_A).period_box->isEnabled());
    QVERIFY(f.line(POWER_A).items[COL_READVAL]->flags() & Qt::ItemIsEditable);
    f.clear_sent();
    // Ten idle ticks, more than one renewal period, must send no poll.
    for (int tick = 0; tick < 10; ++tick)
        w.each_sec();
    QVERIFY(!f.sent().contains(hex("b10a")));
}

void tst_action_panel::detection_lists_reporting_sensors() {
    window_fixture f;
    MainWindow& w = *f.window;
    // Starting detection sends the b10a poll and then b0, and enters detect mode.
    w.detect_button->click();
    w.tick_timer->stop();
    QCOMPARE(f.sent(), (QList<QByteArray>{hex("b10a"), hex("b0")}));
    QVERIFY(w.engine->detect_mode);
    QCOMPARE(w.detect_button->text(), QString("Ongoing Detection, Press to interrupt"));
    QVERIFY(!w.send_button->isEnabled() && !w.refresh_button->isEnabled());
    // With channels 0x0003 and raw values 215 and 198, the line shows the values divided by ten
    // for the two ticked channels only: 21.5C and 19.8C.
    report_fields r = fields_for(THERMO_A);
    r.channel_mask = 0x0003;
    r.version = 12;
    r.memory = 37;
    r.battery = 3; // type 15: 3.4 V
    r.values = {{215, 198, 0, 0, 0, 0, 0, 0}};
    f.report(r);
    f.report(fields_for(POWER_B));
    // Two sensors plus the empty trailing line make three lines; the repeated report adds none.
    f.report(r); // a second report only updates the line
    QCOMPARE(w.lines.size(), size_t(3));
    sensor_line& line = f.line(THERMO_A);
    QCOMPARE(line.items[COL_TYPE]->text(), QString("Thermo"));
    QCOMPARE(line.items[COL_VER]->text(), QString("12"));
    QCOMPARE(line.items[COL_CURRENT_TIME]->text(), QString("05/03/24 07:08:09"));
    QCOMPARE(line.items[COL_START_TIME]->text(), QString("01/03/24 12:00:00"));
    QCOMPARE(line.items[COL_MEM]->text(), QString("37 %"));
    QCOMPARE(line.items[COL_VBAT]->text(), QString("3.4V"));
    QCOMPARE(line.items[COL_RSSI]->text(), QString("-48dbm\n2s"));
    QCOMPARE(line.values_label->text(), QString("21.5C; 19.8C; "));
    QCOMPARE(line.channels_box->checkedItems(), (QStringList{"Temp1", "Temp2"}));
    // Listed during a detection: not editable, selectors off, until the detection stops.
    QVERIFY(!(line.items[COL_SN]->flags() & Qt::ItemIsEditable));
    QVERIFY(!line.channels_box->isEnabled());
    QVERIFY(!(w.lines.back().items[COL_SN]->flags() & Qt::ItemIsEditable));
    f.clear_sent();
    w.detect_button->click();
    QCOMPARE(f.sent(), QList<QByteArray>{hex("b3")}); // no poll with window 0
    QVERIFY(!w.engine->detect_mode);
    QCOMPARE(w.detect_button->text(), QString("Auto-detect and add sensors to list"));
    // Stopping the detection makes the new line and the trailing line editable again.
    QVERIFY(line.items[COL_SN]->flags() & Qt::ItemIsEditable);
    QVERIFY(line.channels_box->isEnabled());
    QVERIFY(w.lines.back().items[COL_SN]->flags() & Qt::ItemIsEditable);
    // After the detection, reports from unlisted sensors are ignored.
    f.report(fields_for(WAVE_A));
    QCOMPARE(w.lines.size(), size_t(3));
}

void tst_action_panel::lines_removed_during_detection() {
    window_fixture f;
    MainWindow& w = *f.window;
    w.detect_button->click();
    w.tick_timer->stop();
    // Three reports list three sensors plus the empty trailing line.
    for (uint32_t s : {POWER_A, POWER_B, THERMO_A})
        f.report(fields_for(s));
    QCOMPARE(w.lines.size(), size_t(4));
    w.header_clicked(COL_SN); // refused during the detection
    // empty_sensor removes every listed sensor, leaving only the trailing line and sensor_count at
    // zero.
    emit w.engine->empty_sensor();
    QCOMPARE(w.lines.size(), size_t(1));
    QCOMPARE(w.engine->sensor_count, uint16_t(0));
    // Sensors still reporting are listed again, each once, in a consistent table.
    for (uint32_t s : {THERMO_A, POWER_A, THERMO_A})
        f.report(fields_for(s));
    // Two distinct serials give two lines plus the trailing one; the repeated THERMO_A is not
    // listed twice.
    QCOMPARE(w.lines.size(), size_t(3));
    QCOMPARE(w.table->rowCount(), 3);
    // Each table row holds the very item its line owns, so rows and lines stay in step after the
    // clearing.
    for (int row = 0; row < 3; ++row)
        QCOMPARE(w.table->item(row, COL_SN), w.lines[row].items[COL_SN]);
    // Lines follow the order of first reports, and the trailing line keeps serial 0.
    QCOMPARE(w.lines[0].serial, THERMO_A);
    QCOMPARE(w.lines[1].serial, POWER_A);
    QCOMPARE(w.lines[2].serial, 0u);
    QCOMPARE(w.engine->sensor_count, uint16_t(2));
    // A relisted line gets its type text back from the report.
    QCOMPARE(f.line(POWER_A).items[COL_TYPE]->text(), QString("Power"));
}

// QTEST_MAIN builds the application object the widgets need and runs every private slot.
QTEST_MAIN(tst_action_panel)
#include "tst_action_panel.moc"
