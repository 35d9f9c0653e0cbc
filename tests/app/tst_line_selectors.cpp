// The selectors of a line: period codes and names, the channels selector and its mask, the colours that
// show what the operator changed, the values label, and the mouse wheel that changes nothing.
#include "tests/app/window_fixture.h"

#include "app/custom_combo.h"
#include "app/period_codes.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QLabel>
#include <QTableWidget>
#include <QWheelEvent>
#include <QWindow>
#include <QtTest>

class tst_line_selectors : public QObject {
    Q_OBJECT
  private slots:
    // Each row gives a period code, the combo index it maps to and the name at that index. Codes 0
    // to 7 land on the same index, while codes 8 to 12 are reordered: code 8 goes to index 10, and
    // code 9 goes to index 12.
    void period_code_and_index_data();
    void period_code_and_index();
    void unknown_codes_and_positions_map_to_themselves();
    void reported_period_is_selected();
    void choosing_another_period_turns_red();
    void unknown_period_without_choice_marks_nothing();
    void unticking_a_channel_turns_red();
    void short_channel_title_is_left_out();
    void check_boxes_follow_the_reported_mask();
    void ticked_option_protects_the_operators_choice();
    void wheel_changes_nothing();
    void click_in_popup_ticks_and_keeps_it_open();
    void opening_click_changes_nothing();
    void values_label_shows_four_channels_at_most();
    void init_color_keeps_a_red_battery();
};

void tst_line_selectors::period_code_and_index_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("name");
    QTest::newRow("1 sec") << 0 << 0 << "1 sec";
    QTest::newRow("30 secs") << 6 << 6 << "30 secs";
    QTest::newRow("1 min") << 7 << 7 << "1 min";
    QTest::newRow("10 mins") << 8 << 10 << "10 mins";
    QTest::newRow("1 hour") << 9 << 12 << "1 hour";
    QTest::newRow("2 mins") << 10 << 8 << "2 mins";
    QTest::newRow("5 mins") << 11 << 9 << "5 mins";
    QTest::newRow("15 mins") << 12 << 11 << "15 mins";
}

// Checks the mapping in both directions for each row, so the two lookups must stay inverse to each
// other and agree with the order of the name list.
void tst_line_selectors::period_code_and_index() {
    QFETCH(int, code);
    QFETCH(int, index);
    QFETCH(QString, name);
    QCOMPARE(period_index_of_code(code), index);
    QCOMPARE(period_code_of_index(index), code);
    QCOMPARE(make_period_names().at(index), name);
}

// Anything outside the table passes through unchanged in both directions, including 13 (one past
// the last of the 13 names), -1 and 0xFF.
void tst_line_selectors::unknown_codes_and_positions_map_to_themselves() {
    QCOMPARE(make_period_names().size(), 13);
    QCOMPARE(period_index_of_code(0xFF), 0xFF);
    QCOMPARE(period_index_of_code(13), 13);
    QCOMPARE(period_code_of_index(-1), -1);
    QCOMPARE(period_code_of_index(13), 13);
}

// A reported code 9 selects index 12, "1 hour". The line keeps the raw code, and
// selected_period_code reads the code back from the box.
void tst_line_selectors::reported_period_is_selected() {
    window_fixture f;
    report_fields r = fields_for(POWER_A);
    r.period_code = 9;
    f.list_reported(r);
    sensor_line& line = f.line(POWER_A);
    QCOMPARE(line.period_box->currentText(), QString("1 hour"));
    QCOMPARE(f.window->selected_period_code(line), 9);
    QCOMPARE(line.period_code, uint8_t(9));
    // Choosing "1 hour" again is no change.
    line.period_box->setCurrentIndex(12);
    f.window->periode_changed();
    QVERIFY(!f.window->change_period_box->isChecked());
    QCOMPARE(line.period_box->styleSheet(), SELECTOR_NEUTRAL_STYLE);
}

void tst_line_selectors::choosing_another_period_turns_red() {
    window_fixture f;
    report_fields r = fields_for(POWER_A);
    r.period_code = 9;
    f.list_reported(r);
    f.list_reported(fields_for(POWER_B));
    sensor_line& line = f.line(POWER_A);
    // No explicit call is needed here because the text really changes and the box's signal runs
    // the check. Only the edited line turns red; POWER_B stays neutral.
    line.period_box->setCurrentText("5 mins");
    QVERIFY(f.window->change_period_box->isChecked());
    QCOMPARE(line.period_box->styleSheet(), QString("QComboBox:enabled   {  color:   red;   }"));
    // "5 mins" sits at index 9, which maps back to code 11.
    QCOMPARE(f.window->selected_period_code(line), 11);
    QCOMPARE(f.line(POWER_B).period_box->styleSheet(), SELECTOR_NEUTRAL_STYLE);
}

void tst_line_selectors::unknown_period_without_choice_marks_nothing() {
    window_fixture f;
    // A line only listed by type has no reported period. It keeps code 0xFF, shows no selection,
    // and reads back as -1.
    f.list(POWER_A); // typed, no status yet
    f.list_reported(fields_for(POWER_B));
    sensor_line& silent = f.line(POWER_A);
    QCOMPARE(silent.period_code, uint8_t(0xFF));
    QCOMPARE(silent.period_box->currentIndex(), -1);
    QCOMPARE(f.window->selected_period_code(silent), -1);
    // Another line's change runs the check over every line; the silent one stays unmarked.
    f.line(POWER_B).period_box->setCurrentIndex(f.line(POWER_B).period_box->currentIndex());
    f.window->periode_changed();
    QVERIFY(!f.window->change_period_box->isChecked());
    // The comparison has nothing to compare against for a box with no current entry, so it must
    // neither mark the line nor tick the change option.
    QVERIFY(silent.period_box->styleSheet() != SELECTOR_CHANGED_STYLE);
}

void tst_line_selectors::unticking_a_channel_turns_red() {
    window_fixture f;
    report_fields r = fields_for(POWER_A);
    r.channel_mask = 0x0003;
    f.list_reported(r);
    sensor_line& line = f.line(POWER_A);
    // Mask 0x0003 sets bits 0 and 1, which tick the first two entries.
    QCOMPARE(line.channels_box->checkedItems(), (QStringList{"Voltage", "Current"}));
    line.channels_box->setItemCheckState(1, Qt::Unchecked);
    QCOMPARE(line.channels_box->styleSheet(), QString("QComboBox:enabled   {  color:   red;   }"));
    QVERIFY(f.window->select_channels_box->isChecked());
    // Unticking Current clears bit 1, leaving 0x0001, and ticks the select-channels option.
    QCOMPARE(f.window->selected_channel_mask(line), uint16_t(0x0001));
    line.channels_box->setItemCheckState(1, Qt::Checked);
    // Re-ticking back to the reported mask gives blue, not the neutral style, so a restored choice
    // looks different from one never touched.
    QCOMPARE(line.channels_box->styleSheet(), QString("QComboBox:enabled   {  color:   blue;   }"));
}

void tst_line_selectors::short_channel_title_is_left_out() {
    window_fixture f;
    report_fields r = fields_for(POWER_A);
    r.channel_mask = 0x000B; // Voltage, Current, Energy (bit 2 is the two-character "PF")
    f.list_reported(r);
    sensor_line& line = f.line(POWER_A);
    // Only three entries exist because the two-character title is skipped. Entry positions
    // therefore differ from bit numbers: entry 2, Energy, stands for bit 3.
    QCOMPARE(line.channels_box->count(), 3);
    QCOMPARE(line.channels_box->itemText(2), QString("Energy"));
    QCOMPARE(f.window->selected_channel_mask(line), uint16_t(0x000B));
    line.channels_box->setItemCheckState(2, Qt::Unchecked);
    // Unticking entry 2 clears bit 3, so 0x000B becomes 0x0003. The display text joins the
    // remaining ticked titles with ", ".
    QCOMPARE(f.window->selected_channel_mask(line), uint16_t(0x0003));
    QCOMPARE(line.channels_box->displayText(), QString("Voltage, Current"));
}

void tst_line_selectors::check_boxes_follow_the_reported_mask() {
    window_fixture f;
    // Typed: every channel ticked until the sensor reports its mask.
    f.list(THERMO_A);
    sensor_line& line = f.line(THERMO_A);
    // The thermo type has five channel entries, and all are ticked while no mask has been
    // reported.
    QCOMPARE(line.channels_box->checkedItems().size(), 5);
    report_fields r = fields_for(THERMO_A);
    r.channel_mask = 0x0012; // Temp2, Humidity
    f.report(r);
    // The report also fills the type column of the first table row.
    QCOMPARE(f.window->table->item(0, COL_TYPE)->text(), QString("Thermo"));
    QCOMPARE(line.channels_box->checkedItems(), (QStringList{"Temp2", "Humidity"}));
    QCOMPARE(line.channel_mask, uint16_t(0x0012));
    QCOMPARE(line.channels_box->styleSheet(), SELECTOR_NEUTRAL_STYLE);
}

void tst_line_selectors::ticked_option_protects_the_operators_choice() {
    window_fixture f;
    report_fields r = fields_for(THERMO_A);
    r.channel_mask = 0x0001;
    r.period_code = 3;
    f.list_reported(r);
    sensor_line& line = f.line(THERMO_A);
    // Entry 4 is Humidity, and index 12 is "1 hour". Both differ from the reported mask 0x0001 and
    // code 3, so both options become ticked.
    line.channels_box->setItemCheckState(4, Qt::Checked);
    line.period_box->setCurrentIndex(12);
    QVERIFY(f.window->select_channels_box->isChecked());
    QVERIFY(f.window->change_period_box->isChecked());
    // The next report leaves both selectors as the operator set them, while the line learns the sensor's
    // state.
    f.report(r);
    // Each box keeps the operator's state, and the period box stays red against the newly learnt
    // code.
    QCOMPARE(line.channels_box->checkedItems(), (QStringList{"Temp1", "Humidity"}));
    QCOMPARE(line.period_box->currentIndex(), 12);
    QCOMPARE(line.period_box->styleSheet(), QString("QComboBox:enabled   {  color:   red;   }"));
    // Once unticked, reports rule again.
    f.window->select_channels_box->setChecked(false);
    f.window->change_period_box->setChecked(false);
    f.report(r);
    // With both options unticked, the same report overwrites the boxes with mask 0x0001 and code 3
    // and clears the red.
    QCOMPARE(line.channels_box->checkedItems(), QStringList{"Temp1"});
    QCOMPARE(line.period_box->currentIndex(), 3);
    QCOMPARE(line.period_box->styleSheet(), SELECTOR_NEUTRAL_STYLE);
}

void tst_line_selectors::wheel_changes_nothing() {
    window_fixture f;
    f.list_reported(fields_for(POWER_A));
    sensor_line& line = f.line(POWER_A);
    // The boxes are enabled first so the wheel events reach widgets that could react to them.
    line.period_box->setEnabled(true);
    line.channels_box->setEnabled(true);
    const int period = line.period_box->currentIndex();
    const QStringList channels = line.channels_box->checkedItems();
    const int channel_index = line.channels_box->currentIndex();
    for (QWidget* box : {static_cast<QWidget*>(line.period_box), static_cast<QWidget*>(line.channels_box)}) {
        // Both single-notch steps up and down are sent, plus a three-notch step down, as the angle
        // delta of a vertical wheel.
        for (int delta : {120, -120, -360}) {
            QWheelEvent wheel(QPointF(5, 5), box->mapToGlobal(QPoint(5, 5)), QPoint(), QPoint(0, delta),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(box, &wheel);
        }
    }
    QCOMPARE(line.period_box->currentIndex(), period);
    QCOMPARE(line.channels_box->currentIndex(), channel_index);
    QCOMPARE(line.channels_box->checkedItems(), channels);
    // Nothing may move, and no period change may be recorded.
    QVERIFY(!f.window->change_period_box->isChecked());
}

void tst_line_selectors::click_in_popup_ticks_and_keeps_it_open() {
    // The combo is used on its own, outside the window, to check its ticking behaviour directly.
    CustomCombo box;
    box.addItems({"Voltage", "Current", "Energy"});
    QSignalSpy changed(&box, &CustomCombo::checkedItemsChanged);
    QCOMPARE(box.itemCheckState(0), Qt::Unchecked);
    // Entries start unticked, and addItems emits no checkedItemsChanged.
    QCOMPARE(changed.count(), 0); // adding entries is no change of the ticked ones
    box.show();
    box.showPopup();
    QAbstractItemView* view = box.view();
    QVERIFY(QTest::qWaitForWindowExposed(view->window()));
    // Clicks the centre of entry 1 in the open popup. This must tick it, keep the popup visible
    // and emit one signal carrying the new ticked list.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->visualRect(box.model()->index(1, 0)).center());
    QCOMPARE(box.checkedItems(), QStringList{"Current"});
    QVERIFY(view->isVisible());
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.last().at(0).toStringList(), QStringList{"Current"});
    // A second click on the same entry unticks it.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->visualRect(box.model()->index(1, 0)).center());
    QCOMPARE(box.checkedItems(), QStringList());
    // The display text follows the entry order, not the order in which the names were given to
    // setCheckedItems.
    box.setCheckedItems({"Energy", "Voltage"});
    QCOMPARE(box.displayText(), QString("Voltage, Energy"));
    box.hidePopup();
}

// The operator opens a closed selector with one click: the release of that click lands on the entry that
// the popup shows under the pointer, and must not pass for a click on it.
void tst_line_selectors::opening_click_changes_nothing() {
    window_fixture f;
    report_fields r = fields_for(THERMO_A);
    r.channel_mask = 0x0012; // Temp2, Humidity
    f.list_reported(r);
    sensor_line& line = f.line(THERMO_A);
    line.channels_box->setEnabled(true);
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    const QStringList before = line.channels_box->checkedItems();
    const QString style = line.channels_box->styleSheet();
    QSignalSpy changed(line.channels_box, &CustomCombo::checkedItemsChanged);
    // Through the window system, as a real click arrives: the release goes to the popup once it is open.
    QWindow* window = f.window->windowHandle();
    // QTest events sent to a QWindow take window-local positions, so the box centre is mapped into
    // the top-level widget.
    const QPoint centre = line.channels_box->mapTo(f.window.get(), line.channels_box->rect().center());
    QTest::mousePress(window, Qt::LeftButton, {}, centre);
    QAbstractItemView* view = line.channels_box->view();
    QVERIFY(QTest::qWaitForWindowExposed(view->window()));
    // The release is sent only after the popup is exposed, so it reaches the popup as a real
    // release would.
    QTest::mouseRelease(window, Qt::LeftButton, {}, centre);
    QVERIFY(view->isVisible());
    QCOMPARE(line.channels_box->checkedItems(), before);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(line.channels_box->styleSheet(), style);
    QVERIFY(!f.window->select_channels_box->isChecked());
    // A click on an entry of the open list still ticks it.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->visualRect(line.channels_box->model()->index(0, 0)).center());
    // Entry 0, Temp1, joins the two reported entries, and the change option becomes ticked.
    QCOMPARE(line.channels_box->checkedItems(), (QStringList{"Temp1", "Temp2", "Humidity"}));
    QVERIFY(f.window->select_channels_box->isChecked());
    line.channels_box->hidePopup();
}

void tst_line_selectors::values_label_shows_four_channels_at_most() {
    window_fixture f;
    report_fields r = fields_for(THERMO_A);
    // Mask 0x001F ticks all five thermo channels, but the label stops after four values. The fifth
    // value, 55, is not shown.
    r.channel_mask = 0x001F;
    r.values = {{215, -12, 300, 7, 55, 0, 0, 0}};
    f.list_reported(r);
    QLabel* label = f.line(THERMO_A).values_label;
    // Raw values are tenths, with a suffix and "; " after each value. For example, 215 gives 21.5C
    // and -12 gives -1.2C.
    QCOMPARE(label->text(), QString("21.5C; -1.2C; 30.0C; 0.7C; "));
    QCOMPARE(label->toolTip(), QString("05/03/24 07:08:09"));
    // A counter channel shows its 32-bit value, read from the first extension word.
    report_fields p = fields_for(POWER_A);
    // Mask 0x0009 sets bits 0 and 3, Voltage and Energy. Voltage 2300 shows as 230.0V.
    p.channel_mask = 0x0009;
    p.values = {{2300, 0, 0, 5, 0, 0, 0, 0}};
    p.extension = {{2, 0}};
    f.list_reported(p);
    // Energy puts extension word 2 above its value word 5: 2 × 65536 + 5 = 131077.
    QCOMPARE(f.line(POWER_A).values_label->text(), QString("230.0V; 131077Wh; "));
}

void tst_line_selectors::init_color_keeps_a_red_battery() {
    window_fixture f;
    f.list_reported(fields_for(POWER_A));
    sensor_line& line = f.line(POWER_A);
    // Both cells are red before the reset, so the test shows which colour survives init_color.
    line.items[COL_VBAT]->setForeground(Qt::red);
    line.items[COL_MEM]->setForeground(Qt::red);
    line.period_box->setStyleSheet(SELECTOR_CHANGED_STYLE);
    f.window->init_color();
    QCOMPARE(line.items[COL_VBAT]->foreground().color(), QColor(Qt::red));
    // init_color resets the memory cell to black but leaves the battery cell red. It also returns
    // changed selectors to the neutral style.
    QCOMPARE(line.items[COL_MEM]->foreground().color(), QColor(Qt::black));
    QCOMPARE(line.period_box->styleSheet(), SELECTOR_NEUTRAL_STYLE);
}

QTEST_MAIN(tst_line_selectors)
#include "tst_line_selectors.moc"
