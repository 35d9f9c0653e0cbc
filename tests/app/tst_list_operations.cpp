// Operations on whole rows: the row context menu and its placement, removal by menu, Delete key and empty
// registry, copying a line's period or channels to other lines, and the per-sensor entries.
#include "tests/app/window_fixture.h"

#include "app/custom_combo.h"
#include "firmware/advanced_window.h"
#include "plots/plug_waveform.h"
#include "plots/waveform_plot.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QTableWidget>
#include <QtTest>

namespace {
const QStringList FIVE_ENTRIES{"Remove selected line(s)", "Remove all but selected line(s)",
                               "Advanced configuration of this sensor", "Apply Period to all sensors",
                               "Apply channel to record to all sensors with same type"};

// Collects the serial of each line except the last one, which is the empty line kept for typing a
// new serial. For example, three listed sensors give lines.size() == 4 and three serials.
QList<uint32_t> listed(MainWindow& w) {
    QList<uint32_t> serials;
    // Writing the bound as i + 1 < size rather than i < size - 1 keeps the loop from running when
    // lines is empty, because the size_t subtraction would wrap around.
    for (size_t i = 0; i + 1 < w.lines.size(); ++i)
        serials << w.lines[i].serial;
    return serials;
}
} // namespace

class tst_list_operations : public QObject {
    Q_OBJECT
  private slots:
    void remove_clicked_row();
    void keep_clicked_row();
    void clicked_row_joins_the_selection();
    void entries_by_sensor_type_data();
    void entries_by_sensor_type();
    void no_menu_outside_the_listed_rows();
    void no_menu_while_busy();
    void delete_key();
    void empty_registry_clears_the_list();
    void apply_period_to_all();
    void apply_period_without_choice();
    void apply_channels_to_same_type();
    void advanced_configuration_entry();
    void delivery_restored_once();
    void waveform_entry();
};

// With nothing selected, right-clicking row 1 acts on that row alone. POWER_B leaves the list, the
// table keeps two sensor rows plus the new line (3), the engine forgets POWER_B's index (-1), and
// its count drops from 3 to 2. The selection mode and the empty selection are left as they were.
void tst_list_operations::remove_clicked_row() {
    window_fixture f;
    for (uint32_t s : {POWER_A, POWER_B, THERMO_A})
        f.list(s);
    MainWindow& w = *f.window;
    QVERIFY(w.selected_rows().isEmpty());
    // right_click returns the texts of the menu it opened and picks the named entry, so the
    // entries and their order are checked in the same step.
    QCOMPARE(right_click(w, 1, "Remove selected line(s)"), FIVE_ENTRIES);
    QCOMPARE(listed(w), (QList<uint32_t>{POWER_A, THERMO_A}));
    QCOMPARE(w.table->rowCount(), 3);
    QCOMPARE(w.engine->get_index(POWER_B), int16_t(-1));
    QCOMPARE(w.engine->sensor_count, uint16_t(2));
    QCOMPARE(w.table->selectionMode(), QAbstractItemView::ExtendedSelection);
    QVERIFY(w.selected_rows().isEmpty());
}

// Keeping row 1 of three removes rows 0 and 2. Two table rows remain: POWER_B and the new line,
// whose serial cell reads empty.
void tst_list_operations::keep_clicked_row() {
    window_fixture f;
    for (uint32_t s : {POWER_A, POWER_B, THERMO_A})
        f.list(s);
    MainWindow& w = *f.window;
    right_click(w, 1, "Remove all but selected line(s)");
    QCOMPARE(listed(w), QList<uint32_t>{POWER_B});
    QCOMPARE(w.engine->sensor_count, uint16_t(1));
    QCOMPARE(w.table->rowCount(), 2);
    QCOMPARE(w.table->item(1, COL_SN)->text(), QString());
}

// Row 0 is selected and row 2 is clicked, so the clicked row joins the selection and both are
// removed, leaving only POWER_B.
void tst_list_operations::clicked_row_joins_the_selection() {
    window_fixture f;
    for (uint32_t s : {POWER_A, POWER_B, THERMO_A})
        f.list(s);
    MainWindow& w = *f.window;
    w.table->selectRow(0);
    right_click(w, 2, "Remove selected line(s)");
    QCOMPARE(listed(w), QList<uint32_t>{POWER_B});
    // Right-clicking a selected row keeps the selection as it is.
    f.list(POWER_A);
    f.list(THERMO_A);
    // After relisting, POWER_B is row 0 and the others follow it. Right-clicking the already
    // selected row 0 keeps only POWER_B.
    w.table->selectRow(0);
    right_click(w, 0, "Remove all but selected line(s)");
    QCOMPARE(listed(w), QList<uint32_t>{POWER_B});
}

// For each serial, this tells whether the menu adds "Waveform" after the five common entries. The
// last two rows differ only in byte 1 (144 against 143), which places the boundary for untyped
// serials.
void tst_list_operations::entries_by_sensor_type_data() {
    QTest::addColumn<uint>("serial");
    QTest::addColumn<bool>("waveform");
    QTest::newRow("type 12") << uint(POWER_A) << false;
    QTest::newRow("type 26") << uint(WAVE_A) << true;
    QTest::newRow("type 6") << 0x00060001u << true;
    QTest::newRow("type 8") << 0x00080001u << true;
    QTest::newRow("type 28") << 0x00280001u << true;
    QTest::newRow("untyped, byte 1 is 144") << 0x00009001u << true;
    QTest::newRow("untyped, byte 1 is 143") << 0x00008F01u << false;
}

// The entries are compared exactly, order included. The menu is then closed without a choice.
void tst_list_operations::entries_by_sensor_type() {
    QFETCH(uint, serial);
    QFETCH(bool, waveform);
    window_fixture f;
    f.list(serial);
    QStringList expected = FIVE_ENTRIES;
    if (waveform) expected << "Waveform";
    QCOMPARE(right_click(*f.window, 0), expected);
    QCOMPARE(f.window->lines.size(), size_t(2)); // closing the menu changes nothing
}

// Neither the new line at row 1 nor a point on the status label may open a menu. Each menu_answer
// records whether a menu appeared, and the 50 ms wait gives a menu time to show before the checks.
void tst_list_operations::no_menu_outside_the_listed_rows() {
    window_fixture f;
    f.list(POWER_A);
    MainWindow& w = *f.window;
    menu_answer on_new_line;
    w.displayContextMenu(row_point(w, 1));
    menu_answer on_status_line;
    w.displayContextMenu(w.status_label->mapTo(&w, QPoint(2, 2)));
    QTest::qWait(50);
    QVERIFY(!on_new_line.shown);
    QVERIFY(!on_status_line.shown);
}

// The first click on the detect button makes the window busy, so the first menu request must show
// nothing. The button is clicked again and an action is sent. action_running confirms the window
// is still busy when the second menu is requested.
void tst_list_operations::no_menu_while_busy() {
    window_fixture f;
    f.list(POWER_A);
    MainWindow& w = *f.window;
    w.button_detect_sensor_clicked();
    menu_answer detecting;
    w.displayContextMenu(row_point(w, 0));
    w.button_detect_sensor_clicked();
    w.button_send_action_clicked();
    QVERIFY(w.action_running);
    menu_answer acting;
    w.displayContextMenu(row_point(w, 0));
    QTest::qWait(50);
    QVERIFY(!detecting.shown);
    QVERIFY(!acting.shown);
}

// Delete with nothing selected removes nothing. Pressing another key (A) with rows 0 and 2
// selected also removes nothing. Delete then removes both selected rows, leaving POWER_B and a
// sensor count of 1.
void tst_list_operations::delete_key() {
    window_fixture f;
    for (uint32_t s : {POWER_A, POWER_B, THERMO_A})
        f.list(s);
    MainWindow& w = *f.window;
    QTest::keyClick(&w, Qt::Key_Delete);
    QCOMPARE(listed(w).size(), 3);
    w.table->selectRow(0);
    // The Select flag combined with Rows adds row 2 to the selection made by selectRow(0) instead
    // of replacing it.
    w.table->selectionModel()->select(w.table->model()->index(2, 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QTest::keyClick(&w, Qt::Key_A);
    QCOMPARE(listed(w).size(), 3);
    QTest::keyClick(&w, Qt::Key_Delete);
    QCOMPARE(listed(w), QList<uint32_t>{POWER_B});
    QCOMPARE(w.engine->sensor_count, uint16_t(1));
    // Pressed in the table, where the key is usually typed, it reaches the window as well.
    f.list(THERMO_A);
    // The relisted THERMO_A is row 1. Focus and the current cell are placed in the table so the
    // key press starts there, as it would when typed.
    w.table->setFocus();
    w.table->setCurrentCell(1, COL_SN);
    w.table->selectRow(1);
    QTest::keyClick(w.table, Qt::Key_Delete);
    QCOMPARE(listed(w), QList<uint32_t>{POWER_B});
}

// empty_sensor rebuilds the list down to the single new line. lines[0].items must point at the
// table's actual item, or later edits of that line would go to a stale cell.
void tst_list_operations::empty_registry_clears_the_list() {
    window_fixture f;
    for (uint32_t s : {POWER_A, POWER_B, THERMO_A})
        f.list(s);
    MainWindow& w = *f.window;
    emit w.engine->empty_sensor();
    QCOMPARE(w.lines.size(), size_t(1));
    QCOMPARE(w.table->rowCount(), 1);
    QCOMPARE(w.engine->sensor_count, uint16_t(0));
    QCOMPARE(w.lines[0].items[COL_SN], w.table->item(0, COL_SN));
    // The new line still lists what is typed into it.
    f.list(POWER_B);
    QCOMPARE(listed(w), QList<uint32_t>{POWER_B});
}

// POWER_A at row 0 carries period code 11, shown as "5 mins". Applying it copies that text to
// every line, the thermo sensor of another type included. Only lines whose value changed get
// SELECTOR_CHANGED_STYLE, so POWER_A does not. change_period_box is checked as well.
void tst_list_operations::apply_period_to_all() {
    window_fixture f;
    report_fields a = fields_for(POWER_A);
    a.period_code = 11; // "5 mins"
    report_fields b = fields_for(POWER_B);
    b.period_code = 9;
    f.list_reported(a);
    f.list_reported(b);
    f.list_reported(fields_for(THERMO_A));
    MainWindow& w = *f.window;
    right_click(w, 0, "Apply Period to all sensors");
    for (uint32_t s : {POWER_A, POWER_B, THERMO_A})
        QCOMPARE(f.line(s).period_box->currentText(), QString("5 mins"));
    QVERIFY(f.line(POWER_A).period_box->styleSheet() != SELECTOR_CHANGED_STYLE);
    QCOMPARE(f.line(POWER_B).period_box->styleSheet(), SELECTOR_CHANGED_STYLE);
    QCOMPARE(f.line(THERMO_A).period_box->styleSheet(), SELECTOR_CHANGED_STYLE);
    QVERIFY(w.change_period_box->isChecked());
}

// The clicked line, POWER_B, has no period chosen. After applying, both boxes read index -1, so
// neither shows a chosen entry.
void tst_list_operations::apply_period_without_choice() {
    window_fixture f;
    f.list_reported(fields_for(POWER_A));
    f.list(POWER_B); // no report: no period chosen
    right_click(*f.window, 1, "Apply Period to all sensors");
    QCOMPARE(f.line(POWER_A).period_box->currentIndex(), -1);
    QCOMPARE(f.line(POWER_B).period_box->currentIndex(), -1);
}

// POWER_A starts with mask 0x000B (bits 0, 1 and 3). Unchecking entry 1 clears bit 1, which gives
// 0x0009. POWER_B, of the same type and starting at 0x0002, takes 0x0009 and is marked changed.
// THERMO_A, of another type, keeps Temp1 from its mask 0x0001.
void tst_list_operations::apply_channels_to_same_type() {
    window_fixture f;
    report_fields all = fields_for(POWER_A);
    all.channel_mask = 0x000B;
    f.list_reported(all);
    all.serial = POWER_B;
    all.channel_mask = 0x0002;
    f.list_reported(all);
    report_fields thermo = fields_for(THERMO_A);
    thermo.channel_mask = 0x0001;
    f.list_reported(thermo);
    MainWindow& w = *f.window;
    // Voltage and Energy: channels 0 and 3, the selector's entries 0 and 2 ("PF" is not listed).
    f.line(POWER_A).channels_box->setItemCheckState(1, Qt::Unchecked);
    QCOMPARE(w.selected_channel_mask(f.line(POWER_A)), uint16_t(0x0009));
    right_click(w, 0, "Apply channel to record to all sensors with same type");
    QCOMPARE(f.line(POWER_B).channels_box->checkedItems(), (QStringList{"Voltage", "Energy"}));
    QCOMPARE(w.selected_channel_mask(f.line(POWER_B)), uint16_t(0x0009));
    QCOMPARE(f.line(POWER_B).channels_box->styleSheet(), SELECTOR_CHANGED_STYLE);
    QCOMPARE(f.line(THERMO_A).channels_box->checkedItems(), QStringList{"Temp1"});
}

void tst_list_operations::advanced_configuration_entry() {
    window_fixture f;
    f.list(POWER_A);
    MainWindow& w = *f.window;
    // Builds a modal_answer that types the text into the next QInputDialog and accepts it, and
    // leaves other modals alone. The unique_ptr below owns it, and resetting it after the click
    // removes it before the next step.
    auto answer_password = [](const QString& text) {
        return new modal_answer([text](QWidget* modal) {
            if (auto* dialog = qobject_cast<QInputDialog*>(modal)) {
                dialog->setTextValue(text);
                dialog->accept();
            }
        });
    };
    // A report reaches the table while the delivery is on: it fills the version cell.
    auto delivered = [&f, &w] {
        w.table->item(0, COL_VER)->setText(QString());
        f.report(fields_for(POWER_A));
        return !w.table->item(0, COL_VER)->text().isEmpty();
    };

    // A trailing blank is not accepted. The user stays locked, READVAL stays hidden, and reports
    // still reach the table.
    std::unique_ptr<modal_answer> wrong(answer_password("5193 "));
    right_click(w, 0, "Advanced configuration of this sensor");
    wrong.reset();
    QVERIFY(!w.advanced_user);
    QVERIFY(w.table->isColumnHidden(COL_READVAL));
    QVERIFY(delivered());

    // The exact text unlocks advanced mode and opens the sensor's window, which cuts the table's
    // delivery.
    std::unique_ptr<modal_answer> right(answer_password("5193"));
    right_click(w, 0, "Advanced configuration of this sensor");
    right.reset();
    QVERIFY(w.advanced_user);
    QVERIFY(!w.table->isColumnHidden(COL_READVAL));
    QVERIFY(w.read_write_box->isVisibleTo(&w));
    // The sensor's window is open and takes its reports over.
    QVERIFY(w.sensor_config_window);
    QVERIFY(w.sensor_config_window->isVisible());
    QVERIFY(!delivered());

    // Unlocked: no password asked again, and no second window.
    QPointer<advanced_window> first = w.sensor_config_window;
    {
        // Any modal fails the test, which proves that the unlocked menu entry asks for no
        // password. The scope ends it before the window is closed.
        modal_answer no_dialog(
            [](QWidget* modal) { QFAIL(qPrintable("unexpected dialog " + modal->windowTitle())); });
        right_click(w, 0, "Advanced configuration of this sensor");
    }
    QCOMPARE(w.sensor_config_window, first.data());
    QVERIFY(!delivered());
    // Closed, it gives the reports back to the table.
    QVERIFY(first->close());
    QVERIFY(!w.sensor_config_window);
    QVERIFY(delivered());
}

// Closing a per-sensor window brings back exactly one delivery, however often it is called.
void tst_list_operations::delivery_restored_once() {
    window_fixture f;
    f.list(POWER_A);
    MainWindow& w = *f.window;
    int reports = 0;
    connect(f.window->engine, &wireless_system::sensor_changed, &w, [&](uint8_t, uint8_t) { ++reports; });
    QObject::disconnect(w.sensor_changed_delivery);
    w.adv_config_closed();
    w.adv_config_closed();
    w.table->item(0, COL_VER)->setText(QString());
    f.report(fields_for(POWER_A));
    QCOMPARE(reports, 1);
    QCOMPARE(w.table->item(0, COL_VER)->text(), QString("7"));
}

// The waveform window takes the sensor's reports while it is open; the table has them back once it has
// gone, through one delivery, and not while it is still open when another sensor window closes.
void tst_list_operations::waveform_entry() {
    window_fixture f;
    f.list_reported(fields_for(WAVE_A));
    MainWindow& w = *f.window;
    int table_reports = 0;
    // Counts the reports that reach the table: the version cell is cleared, then refilled with "7"
    // only if the table received the report.
    const auto count_table_reports = [&] {
        w.table->item(0, COL_VER)->setText(QString());
        f.report(fields_for(WAVE_A));
        if (w.table->item(0, COL_VER)->text() == "7") ++table_reports;
    };
    // The waveform window itself may appear as a modal; any other dialog fails the test.
    modal_answer no_dialog([](QWidget* modal) {
        if (!qobject_cast<plug_waveform*>(modal)) QFAIL(qPrintable("unexpected dialog " + modal->windowTitle()));
    });
    QStringList entries = right_click(w, 0, "Waveform");
    QCOMPARE(entries.last(), QString("Waveform"));
    // Opening the waveform window needs no password and leaves advanced mode off.
    QVERIFY(!w.advanced_user);
    QPointer<plug_waveform> window = w.waveform_window;
    QVERIFY(window && window->isVisible());
    QCOMPARE(window->sensor_serial, WAVE_A);
    QCOMPARE(window->plot->title().text(), QString("Waveforms Module 0202"));
    count_table_reports();
    QCOMPARE(table_reports, 0);

    // Closing another sensor window while the waveform window is open must not give the reports
    // back to the table.
    w.adv_config_closed();
    count_table_reports();
    QCOMPARE(table_reports, 0);

    window->close();
    QVERIFY(window); // 100 ms of grace
    // close does not delete the window at once. QTRY waits up to 5000 ms for the QPointer to
    // clear.
    QTRY_VERIFY_WITH_TIMEOUT(!window, 5000);
    QVERIFY(!w.waveform_window);
    count_table_reports();
    QCOMPARE(table_reports, 1);
    // The first disconnect succeeds only if the stored connection is live. The second must find no
    // further connection from the engine to MainWindow::sensor_changed, so exactly one delivery
    // remains.
    QVERIFY(QObject::disconnect(w.sensor_changed_delivery));
    QVERIFY(!QObject::disconnect(w.engine, &wireless_system::sensor_changed, &w, &MainWindow::sensor_changed));
}

QTEST_MAIN(tst_list_operations)
#include "tst_list_operations.moc"
