// The two selectors of each line (channels to record, period), their colours, and the values label.
#include "app/custom_combo.h"
#include "app/main_window.h"
#include "app/period_codes.h"
#include "app/sensor_texts.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {} // namespace

void MainWindow::make_line_widgets(sensor_line& line) {
    // The line's row must already be the table's last row when this is called; the widgets go into
    // that row.
    const int row = table->rowCount() - 1;
    line.values_label = new QLabel;
    line.values_label->setStyleSheet(QStringLiteral("font: 8px;"));
    line.values_label->setFixedHeight(10);

    line.channels_box = new CustomCombo;
    line.channels_box->setFocusPolicy(Qt::StrongFocus);
    line.channels_box->setContextMenuPolicy(Qt::NoContextMenu);
    // Every tick change re-colours all lines through datarec_changed, not only this one.
    connect(line.channels_box, &CustomCombo::checkedItemsChanged, this, &MainWindow::datarec_changed);

    // The frame stacks the channels selector over the 10 px values label, with no margins or
    // spacing, so both share the one channels cell.
    auto* frame = new QFrame;
    auto* frame_layout = new QVBoxLayout(frame);
    frame_layout->setContentsMargins(0, 0, 0, 0);
    frame_layout->setSpacing(0);
    frame->setContentsMargins(0, 0, 0, 0);
    frame_layout->addWidget(line.channels_box);
    frame_layout->addWidget(line.values_label);
    table->setCellWidget(row, COL_CHANNELS, frame);

    line.period_box = new CustomCombo2;
    line.period_box->setFocusPolicy(Qt::StrongFocus);
    line.period_box->setContextMenuPolicy(Qt::NoContextMenu);
    // This also fires on refresh_line's own setCurrentIndex; periode_changed returns while
    // table_updating is set, so only the operator's choices count.
    connect(line.period_box, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &MainWindow::periode_changed);
    table->setCellWidget(row, COL_PERIOD, line.period_box);

    line.line_status_label = new QLabel;
    // Failure texts take two lines of the row rather than being cut off.
    line.line_status_label->setWordWrap(true);
    table->setCellWidget(row, COL_STATUS, line.line_status_label);

    // Both selectors start disabled; nothing in this method enables them.
    line.channels_box->setEnabled(false);
    line.period_box->setEnabled(false);
}

void MainWindow::refresh_line(sensor_line& line, bool check_all) {
    // A line with no registry sensor is left untouched, type cell included.
    const int index = sensor_of_line(line);
    if (index < 0) return;
    const sensor_record& sensor = engine->sensors[index];
    const bool was_updating = table_updating;
    // The guard makes datarec_changed and periode_changed ignore the signals that clearing, adding
    // and ticking emit below. The previous value is put back at the end rather than false, so a
    // caller that already set the guard keeps it.
    table_updating = true;
    // The operator's channel choices survive a report only after the selector once showed reported
    // channels; before that the entries are rebuilt.
    const bool keep_channels = select_channels_box->isChecked() && line.channels_reported;
    if (!keep_channels) {
        line.channels_box->clear();
        for (const QString& title : sensor.data_titles) {
            // Short titles, an empty one for example, are no channels and get no entry.
            if (title.size() < MIN_CHANNEL_TITLE_CHARS) continue;
            line.channels_box->addItem(title);
            if (check_all) line.channels_box->setItemCheckState(line.channels_box->count() - 1, Qt::Checked);
        }
    }
    // With version 0 the record's mask and period are not used and the entries stay as built
    // above.
    if (sensor.version != 0) {
        if (!keep_channels) {
            for (int c = 0; c < CHANNEL_COUNT; ++c) {
                // Matched by title because skipped titles shift entries: with titles ["", "Temp",
                // "Hum"] channel 2 is entry 1. Mask 0b101 ticks channels 0 and 2 and unticks
                // channel 1.
                const int entry = line.channels_box->findText(sensor.data_titles[c], Qt::MatchExactly);
                if (entry >= 0)
                    line.channels_box->setItemCheckState(
                        entry, (sensor.channel_mask >> c) & 1 ? Qt::Checked : Qt::Unchecked);
            }
            line.channels_reported = true;
        }
        // The reported values are stored even while the operator's ticks are kept, so
        // datarec_changed and periode_changed compare against the latest report.
        line.channel_mask = sensor.channel_mask;
        line.period_code = sensor.period_code;
        // While the period change is ticked, the operator's period and its red colour stay.
        if (!change_period_box->isChecked()) {
            // Setting a style sheet restyles the selector even when it is unchanged, at every report.
            if (line.period_box->styleSheet() != SELECTOR_NEUTRAL_STYLE)
                line.period_box->setStyleSheet(SELECTOR_NEUTRAL_STYLE);
            line.period_box->setCurrentIndex(period_index_of_code(sensor.period_code));
        }
    }
    table_updating = was_updating;
    line.items[COL_TYPE]->setText(sensor.title);
    line.items[COL_TYPE]->setToolTip(sensor.title); // the column may be too narrow for a long title
}

// Each ticked entry's text sets the bit of every channel with that title. With "Hum" ticked and
// data_titles[2] == "Hum", the mask is 0x0004. No registry sensor and nothing ticked both give 0.
uint16_t MainWindow::selected_channel_mask(const sensor_line& line) const {
    const int index = sensor_of_line(line);
    if (index < 0) return 0;
    const sensor_record& sensor = engine->sensors[index];
    uint16_t mask = 0;
    for (const QString& entry : line.channels_box->checkedItems())
        for (int c = 0; c < CHANNEL_COUNT; ++c)
            if (sensor.data_titles[c] == entry) mask |= static_cast<uint16_t>(1u << c);
    return mask;
}

int MainWindow::selected_period_code(const sensor_line& line) const {
    return period_code_of_index(line.period_box->currentIndex());
}

void MainWindow::show_values(uint8_t index) {
    // An index beyond the registry's count is ignored, as is a sensor with no listed line.
    if (index >= engine->sensor_count) return;
    const sensor_record& sensor = engine->sensors[index];
    const int l = find_line(sensor.serial);
    if (l < 0) return;
    lines[l].values_label->setText(values_text(sensor));
    // The tooltip shows when the values were taken, as day/month/two-digit year and time.
    lines[l].values_label->setToolTip(sensor.values_time.toString(QStringLiteral("dd/MM/yy hh:mm:ss")));
}

bool MainWindow::line_has_typed_sensor(const sensor_line& line) const {
    const int index = sensor_of_line(line);
    return index >= 0 && engine->sensors[index].type_code != 0;
}

void MainWindow::datarec_changed() {
    // Signals from refreshes, running actions and detection change no colours.
    if (table_updating || action_running || detecting) return;
    // Every line but the last is checked, as in all the loops over lines here, not only the line
    // whose selector changed.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        sensor_line& line = lines[i];
        if (!line_has_typed_sensor(line)) continue;
        // Blue when the ticks equal the reported mask, red otherwise; a difference also ticks
        // "select channels", which this slot never unticks.
        if (line.channel_mask == selected_channel_mask(line)) {
            line.channels_box->setStyleSheet(SELECTOR_REPORTED_STYLE);
        } else {
            line.channels_box->setStyleSheet(SELECTOR_CHANGED_STYLE);
            select_channels_box->setChecked(true);
        }
    }
}

void MainWindow::periode_changed() {
    if (table_updating || action_running || detecting) return;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        sensor_line& line = lines[i];
        if (!line_has_typed_sensor(line)) continue;
        // Compared as a byte with the stored code, which stays 0xFF until a report sets it. Only
        // the red colour is set here; the neutral one comes back through refresh_line or
        // init_color.
        if (static_cast<uint8_t>(selected_period_code(line)) != line.period_code) {
            change_period_box->setChecked(true);
            line.period_box->setStyleSheet(SELECTOR_CHANGED_STYLE);
        }
    }
}

void MainWindow::init_color() {
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        sensor_line& line = lines[i];
        // Columns COL_SN to COL_WVAL turn black, except the two selector cells and a battery cell
        // already red.
        for (int c = COL_SN; c <= COL_WVAL; ++c) {
            if (c == COL_CHANNELS || c == COL_PERIOD) continue;
            if (c == COL_VBAT && line.items[c]->foreground().color() == Qt::red) continue;
            line.items[c]->setForeground(Qt::black);
        }
        line.channels_box->setStyleSheet(SELECTOR_NEUTRAL_STYLE);
        line.period_box->setStyleSheet(SELECTOR_NEUTRAL_STYLE);
    }
}
