// The action panel: options composing an action, the three activity buttons, the destination folder and the
// read/write box.
#include "app/custom_combo.h"
#include "app/main_window.h"
#include "codec/frame_codec.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDebug>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// Period of tick_timer. each_sec flips blink_phase on every tick and does its engine and table
// work only on every other tick, so with 500 ms that work runs once a second and busy texts blink
// at the tick rate.
constexpr int TICK_MS = 500;
// One shared width, so the four left buttons line up in their column whatever their texts.
constexpr int LEFT_BUTTON_WIDTH = 300;
// Pause after each sensor's action is sent and after a stop on ending. During it,
// wireless_system::wait lets reports be handled.
constexpr int PAUSE_MS = 5;
// How long a new action waits for the dongle to confirm the stop sent before it.
constexpr int STOP_CONFIRM_MS = 300;
// Settings key holding the destination folder across runs. It is read once while the panel is
// built and written by the folder chooser and by every edit typed into the folder field.
const QString DEST_FOLDER_KEY = QStringLiteral("W_DATA/DEST_FOLDER");
// Style of a button while its activity runs. The matching end handler swaps it back to IDLE_STYLE.
const QString BUSY_STYLE = QStringLiteral("font-weight: bold;color: red");
// Black only while enabled, so that a button disabled by another activity keeps the style's disabled look.
const QString IDLE_STYLE = QStringLiteral("QPushButton:enabled { color: black; }");
// Format of the PC clock label when the panel is built. each_sec keeps rewriting the label with
// the same pattern.
const QString DATE_TIME_FORMAT = QStringLiteral("dd/MM/yyyy hh:mm:ss");

// The range runs from ten years before creation to two days after it. each_sec pushes the maximum
// forward every DATE_LIMIT_TICKS ticks, so a long session can still pick recent times.
QDateTimeEdit* make_date_editor(const QDateTime& value, const QString& format) {
    const QDateTime now = QDateTime::currentDateTime();
    auto* editor = new QDateTimeEdit(value);
    editor->setCalendarPopup(true);
    editor->setMinimumDateTime(now.addYears(-10));
    editor->setMaximumDateTime(now.addDays(2));
    editor->setDisplayFormat(format);
    return editor;
}

void set_editable(QTableWidgetItem* item, bool editable) {
    // Only the ItemIsEditable bit is switched; the item's other flags stay as they were.
    item->setFlags(editable ? item->flags() | Qt::ItemIsEditable : item->flags() & ~Qt::ItemIsEditable);
}

// Writes value most significant byte first into offset to offset+3. For example, 0x12345678 at
// offset 14 gives bytes 14..17 = 0x12, 0x34, 0x56, 0x78. The offset is not checked, so the caller
// keeps offset+3 below 26.
void put_be32(std::array<uint8_t, 26>& bytes, int offset, uint32_t value) {
    for (int k = 0; k < 4; ++k)
        bytes[offset + k] = static_cast<uint8_t>(value >> (8 * (3 - k)));
}
} // namespace

// Kept as members so each_sec can blink exactly these texts. The idle texts are set again through
// tr when each activity ends.
const QString MainWindow::ACTION_BUSY_TEXT = QStringLiteral("Processing action, Press to interrupt");
const QString MainWindow::DETECT_BUSY_TEXT = QStringLiteral("Ongoing Detection, Press to interrupt");
const QString MainWindow::REFRESH_BUSY_TEXT = QStringLiteral("Refresh values, Press to interrupt");

// Creates every panel widget, assigns the members the handlers use, and connects them. config must
// already be set, because the stored folder is read here. The timer starts last, so the first tick
// finds all widgets in place.
void MainWindow::build_action_panel(QVBoxLayout* layout) {
    auto* top_row = new QHBoxLayout;

    auto* left = new QVBoxLayout;
    export_button = new QPushButton(tr("Export Sensor List"));
    import_button = new QPushButton(tr("Import Sensor List"));
    refresh_button = new QPushButton(tr("Refresh values"));
    detect_button = new QPushButton(tr("Auto-detect and add sensors to list"));
    for (QPushButton* button : {export_button, import_button, refresh_button, detect_button})
        button->setFixedWidth(LEFT_BUTTON_WIDTH);
    left->addWidget(export_button);
    left->addWidget(import_button);
    left->addWidget(refresh_button);
    left->addWidget(detect_button, 0, Qt::AlignVCenter);
    top_row->addLayout(left);

    auto* middle = new QVBoxLayout;
    auto* clock_row = new QHBoxLayout;
    clock_row->addWidget(new QLabel(tr("      Current PC Time : ")));
    clock_label = new QLabel(QDateTime::currentDateTime().toString(DATE_TIME_FORMAT));
    clock_row->addWidget(clock_label);
    clock_row->addStretch();
    middle->addLayout(clock_row);

    action_group = new QGroupBox(tr("Action for all sensors in the list below"));
    auto* group_layout = new QVBoxLayout(action_group);
    auto* options_row = new QHBoxLayout;
    set_time_box = new QCheckBox(tr("Set Time"));
    select_channels_box = new QCheckBox(tr("Select Channels to record"));
    change_period_box = new QCheckBox(tr("Change Recording Period"));
    clear_data_box = new QCheckBox(tr("Clear all data"));
    for (QCheckBox* box : {set_time_box, select_channels_box, change_period_box, clear_data_box})
        options_row->addWidget(box);
    options_row->addStretch();
    auto* download_row = new QHBoxLayout;
    download_all_box = new QCheckBox(tr("Download All Data"));
    download_between_box = new QCheckBox(tr("Download data from : "));
    const QDateTime now = QDateTime::currentDateTime();
    // By default the download window covers the last day: From is one day back and To is one
    // minute ahead of now.
    from_editor = make_date_editor(now.addDays(-1), QStringLiteral("dd.MM.yyyy   hh:mm"));
    to_editor = make_date_editor(now.addSecs(60), QStringLiteral("dd.MM.yyyy  hh:mm"));
    download_row->addWidget(download_all_box);
    download_row->addWidget(download_between_box);
    download_row->addWidget(from_editor);
    download_row->addWidget(new QLabel(tr(" to ")));
    download_row->addWidget(to_editor);
    download_row->addStretch();
    // adjustSize gives the download box its real width before layout. Set Time is then made at
    // least that wide, so the first columns of the two option rows line up.
    download_all_box->adjustSize();
    set_time_box->setMinimumWidth(download_all_box->width());
    group_layout->addLayout(options_row);
    group_layout->addLayout(download_row);
    middle->addWidget(action_group);

    auto* folder_row = new QHBoxLayout;
    folder_button = new QPushButton(tr("Select files output folder"));
    // An empty stored folder makes dest_dir ".". The field then shows that folder's absolute path,
    // while a stored path is shown as it was saved.
    const QString stored_folder = config->value(DEST_FOLDER_KEY).toString();
    use_dest_folder(stored_folder);
    folder_edit = new QLineEdit(stored_folder.isEmpty() ? dest_dir.absolutePath() : stored_folder);
    folder_row->addWidget(folder_button);
    folder_row->addWidget(folder_edit);
    middle->addLayout(folder_row);

    auto* send_row = new QHBoxLayout;
    send_button = new QPushButton(tr("Send Action"));
    send_row->addWidget(send_button);
    middle->addLayout(send_row);
    top_row->addLayout(middle);
    top_row->addStretch();
    layout->addLayout(top_row);

    status_label = new QLabel;
    layout->addWidget(status_label);

    read_write_box = new QGroupBox(tr("Read /Write Data"));
    auto* rw_row = new QHBoxLayout(read_write_box);
    auto* address_column = new QVBoxLayout;
    address_column->addWidget(new QLabel(tr("Address :")));
    address_edit = new QLineEdit(QStringLiteral("00000000"));
    address_column->addWidget(address_edit);
    auto* value_column = new QVBoxLayout;
    value_column->addWidget(new QLabel(tr("Value to write :")));
    value_edit = new QLineEdit(QStringLiteral("00"));
    value_column->addWidget(value_edit);
    rw_combo = new QComboBox;
    rw_combo->addItems({tr("Read"), tr("Write"), tr("Write & reset")});
    // The default list draws entries as menu items, which takes the "&" for a shortcut mark and cuts the
    // text.
    rw_combo->setItemDelegate(new QStyledItemDelegate(rw_combo));
    rw_switch = new QCheckBox(tr("Send Read/Write instead of the action"));
    rw_row->addLayout(address_column);
    rw_row->addLayout(value_column);
    rw_row->addWidget(rw_combo);
    rw_row->addWidget(rw_switch);
    // Starts hidden. Elsewhere in this panel only its enabled state changes.
    read_write_box->hide();
    layout->addWidget(read_write_box);

    table = new QTableWidget;
    layout->addWidget(table);

    // Every option's handler goes through untick_others, so ticking one option can untick the
    // others that conflict with it.
    connect(set_time_box, &QCheckBox::stateChanged, this, &MainWindow::state_change_set_time);
    connect(select_channels_box, &QCheckBox::stateChanged, this, &MainWindow::state_change_set_data);
    connect(change_period_box, &QCheckBox::stateChanged, this, &MainWindow::state_change_setperiode);
    connect(clear_data_box, &QCheckBox::stateChanged, this, &MainWindow::state_change_clrdata);
    connect(download_all_box, &QCheckBox::stateChanged, this, &MainWindow::state_change_dl_all_data);
    connect(download_between_box, &QCheckBox::stateChanged, this, &MainWindow::state_change_dl_data_between);
    connect(folder_button, &QPushButton::clicked, this, &MainWindow::button_select_folder_clicked);
    // textEdited fires only on typing, not on the setText done by the chooser. The chooser stores
    // its own choice, so nothing is saved twice.
    connect(folder_edit, &QLineEdit::textEdited, this, &MainWindow::folder_changed);
    connect(send_button, &QPushButton::clicked, this, &MainWindow::button_send_action_clicked);
    connect(export_button, &QPushButton::clicked, this, &MainWindow::export_sensor_list);
    connect(import_button, &QPushButton::clicked, this, &MainWindow::import_sensor_list);
    connect(refresh_button, &QPushButton::clicked, this, &MainWindow::refresh_data_clicked);
    connect(detect_button, &QPushButton::clicked, this, &MainWindow::button_detect_sensor_clicked);

    // Drives each_sec for the clock, the status timeout, the blinking and the engine's per-second
    // work. Each activity restarts it when it begins.
    tick_timer = new QTimer(this);
    connect(tick_timer, &QTimer::timeout, this, &MainWindow::each_sec);
    tick_timer->start(TICK_MS);
}

// A ticked option unticks those it excludes; unticking changes nothing else.
void MainWindow::untick_others(QCheckBox* ticked, std::initializer_list<QCheckBox*> excluded) {
    // The excluded boxes unticked below re-enter their own handlers, which stop here because those
    // boxes are now unticked. The cascade therefore ends after one level.
    if (!ticked->isChecked()) return;
    for (QCheckBox* box : excluded)
        box->setChecked(false);
}

void MainWindow::state_change_set_time() {
    // The four configuration options exclude only the two download options, so they can be
    // combined with each other. Each download option excludes the other download option and all
    // configuration options.
    untick_others(set_time_box, {download_all_box, download_between_box});
}

void MainWindow::state_change_set_data() {
    untick_others(select_channels_box, {download_all_box, download_between_box});
}

void MainWindow::state_change_setperiode() {
    untick_others(change_period_box, {download_all_box, download_between_box});
}

void MainWindow::state_change_clrdata() {
    untick_others(clear_data_box, {download_all_box, download_between_box});
}

void MainWindow::state_change_dl_all_data() {
    untick_others(download_all_box, {download_between_box, clear_data_box, set_time_box, select_channels_box,
                                     change_period_box});
}

void MainWindow::state_change_dl_data_between() {
    untick_others(download_between_box,
                  {download_all_box, clear_data_box, set_time_box, select_channels_box, change_period_box});
}

void MainWindow::button_select_folder_clicked() {
    // The chooser opens on the current destination. Its result is shown and stored as an absolute
    // path.
    const QString chosen = QFileDialog::getExistingDirectory(
        this, tr("Choose Destination folder"), dest_dir.absolutePath(), QFileDialog::ShowDirsOnly);
    // Cancelled: the folder stays the one the operator had.
    if (chosen.isEmpty()) return;
    use_dest_folder(chosen);
    folder_edit->setText(dest_dir.absolutePath());
    config->setValue(DEST_FOLDER_KEY, dest_dir.absolutePath());
    config->sync();
}

void MainWindow::use_dest_folder(const QString& path) {
    // An empty path would make every output file a file of the root folder.
    dest_dir.setPath(path.isEmpty() ? QStringLiteral(".") : path);
}

void MainWindow::folder_changed(const QString& text) {
    // Every keystroke is applied and saved, even a partial path. Whether the folder exists is
    // checked only by ensure_dest_folder when an action starts.
    use_dest_folder(text);
    config->setValue(DEST_FOLDER_KEY, text);
    config->sync();
}

// Accepts the folder if it exists or can be created. Otherwise it offers the chooser once. If the
// operator cancels, the same path is tried again and fails, and the running action is ended before
// the error box, so callers only need to stop on false.
bool MainWindow::ensure_dest_folder() {
    // mkpath creates any missing parent folders as well.
    auto usable = [](const QString& path) { return QDir(path).exists() || QDir().mkpath(path); };
    if (usable(dest_dir.absolutePath())) return true;
    button_select_folder_clicked();
    const QString path = dest_dir.absolutePath();
    if (usable(path)) return true;
    end_action();
    QMessageBox::critical(this, tr("Folder Creation Failed"),
                          tr("The folder ") + path + tr(" can't be created"), QMessageBox::Ok);
    return false;
}

bool MainWindow::dongle_present() {
    // Every activity start checks this. A closed port means a warning and nothing is sent.
    if (engine->port->is_open()) return true;
    QMessageBox::warning(this, tr("No Dongle"),
                         tr("The dongle is not connected. Plug it in and press Refresh List."),
                         QMessageBox::Ok);
    return false;
}

void MainWindow::stop_before_action() {
    // The dongle answers every stop with an interruption report. Arriving once the new action runs, it would
    // interrupt that action at once; so the new action waits, for a short while, until this stop and any
    // earlier one (ending a detection, say) have been answered.
    engine->stop_action();
    QElapsedTimer elapsed;
    elapsed.start();
    // The wait ends when every stop has been answered, when the port closes, or after
    // STOP_CONFIRM_MS. The new action is therefore never held up by more than about 300 ms.
    while (engine->unanswered_stops > 0 && engine->port->is_open() && !elapsed.hasExpired(STOP_CONFIRM_MS))
        wireless_system::wait(1);
}

void MainWindow::button_send_action_clicked() {
    // Ending sends the stop itself, and is marked before it pumps events: the dongle's confirmation of the
    // stop, arriving meanwhile, must not start another interruption in turn.
    if (action_running) {
        end_action();
        return;
    }
    // The stop is sent only once a dongle is present, and before the list and channel checks. A
    // refusal by those checks still leaves the dongle stopped.
    if (!dongle_present()) return;
    stop_before_action();
    // The last line is always the empty line for entering a new serial, so fewer than two lines
    // means no sensor is listed.
    if (lines.size() < 2) {
        QMessageBox::warning(
            this, tr("Empty List"),
            tr("The sensor list is empty, please add sensor manually or launch sensor auto-detection"),
            QMessageBox::Ok);
        return;
    }
    if (!confirm_channels_recorded()) return;
    detect_button->setEnabled(false);
    refresh_button->setEnabled(false);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    row_edit_guard = true;
    // The serial column is locked on every line, including the entry line. Only listed lines have
    // selectors to disable.
    for (sensor_line& line : lines)
        set_editable(line.items[COL_SN], false);
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        lines[i].line_status_label->setText(tr("Waiting for action"));
        lines[i].channels_box->setEnabled(false);
        lines[i].period_box->setEnabled(false);
    }
    read_write_box->setEnabled(false);
    action_group->setEnabled(false);
    row_edit_guard = false;

    // Restarting aligns the blink and per-second phases with the start of the action.
    tick_timer->start(TICK_MS);
    // Set before sending, because send_action_to_all stops its loop as soon as this is cleared by
    // an interruption.
    action_running = true;
    send_button->setText(ACTION_BUSY_TEXT);
    send_button->setStyleSheet(BUSY_STYLE);
    table->clearSelection();
    send_action_to_all();
}

void MainWindow::send_action_to_all() {
    // On failure ensure_dest_folder has already ended the action, so there is nothing else to undo
    // here.
    if (!ensure_dest_folder()) return;
    // Every sensor's end flag still holds the previous action's end: cleared now, a report arriving for a
    // line not yet sent cannot pass for the end of this action.
    QList<uint32_t> serials;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        sensor_line& line = lines[i];
        const int index = sensor_of_line(line);
        // A line without a registry entry never reports: it must not hold the action open.
        line.line_done = index < 0;
        if (index >= 0) engine->sensors[index].action_done = false;
        // Serials, not line indexes, are kept, because lines can be added or removed during the
        // pauses. Each serial is looked up again before its send.
        serials << line.serial;
    }
    init_color();
    // Reports are handled during the pauses: lines may finish, go, or the action may end meanwhile.
    for (uint32_t serial : serials) {
        if (!action_running) return;
        const int l = find_line(serial);
        if (l < 0) continue;
        // Red marks a line whose action has been sent. sensor_changed turns it dark green when the
        // action finishes, or red on a download error.
        set_serial_colour(lines[l], Qt::red);
        engine->set_action(compose_action(lines[l]));
        wireless_system::wait(PAUSE_MS);
    }
    // This handles lines that all finished during the sends, or that have no registry entry.
    // Otherwise the last finishing report ends the action in sensor_changed.
    if (action_running && all_lines_done()) end_action();
}

action MainWindow::compose_action(const sensor_line& line) {
    // The serial cell is parsed as hexadecimal. The option flags below are ORed into byte 13 of
    // the frame action_for builds.
    action a = action_for(line.items[COL_SN]->text().toUInt(nullptr, 16));
    auto& b = a.bytes;
    const int index = sensor_of_line(line);
    const sensor_record* sensor = index >= 0 ? &engine->sensors[index] : nullptr;

    if (set_time_box->isChecked()) b[13] |= FLAG_SET_TIME;
    if (change_period_box->isChecked()) {
        const int code = selected_period_code(line);
        // A line without a chosen period (-1) has nothing to send; 0xFF is no period a sensor knows.
        if (sensor && code >= 0 && code != sensor->period_code) {
            b[13] |= FLAG_SET_PERIOD;
            b[21] = static_cast<uint8_t>(code);
        }
    }
    if (clear_data_box->isChecked()) b[13] |= FLAG_CLEAR_DATA;
    if (download_between_box->isChecked()) {
        // The download window is also kept on the engine, converted to local time.
        engine->dl_between_dates = true;
        engine->dl_from = from_editor->dateTime().toLocalTime();
        engine->dl_to = to_editor->dateTime().toLocalTime();
        set_download(a, engine->dl_from, engine->dl_to);
    }
    if (download_all_box->isChecked()) {
        engine->dl_between_dates = false;
        set_download(a);
    }
    // Byte 22 gets the low byte of the mask and byte 23 the high byte. For example, mask 0x0105
    // gives 0x05 then 0x01.
    if (const std::optional<uint16_t> mask = channel_change(line)) {
        b[13] |= FLAG_SET_CHANNELS;
        b[22] = static_cast<uint8_t>(*mask);
        b[23] = static_cast<uint8_t>(*mask >> 8);
        qDebug() << "new data rec" << *mask;
    }
    // If nothing above has set byte 12, it becomes ACT_CONFIGURE when any flag was set, and
    // ACT_NONE otherwise. Set Time alone, for example, gives ACT_CONFIGURE with FLAG_SET_TIME.
    if (b[12] == 0) b[12] = b[13] != 0 ? ACT_CONFIGURE : ACT_NONE;
    // Read/Write replaces the flags byte outright, so every ticked option is dropped. Any
    // operation other than "Read" is sent as a write.
    if (rw_switch->isChecked()) {
        b[12] = ACT_CONFIGURE;
        // The address is parsed as hexadecimal and stored big-endian in bytes 14 to 17. Text that
        // does not parse gives 0.
        put_be32(b, 14, address_edit->text().toUInt(nullptr, 16));
        const QString operation = rw_combo->currentText();
        if (operation == QLatin1String("Read")) {
            b[13] = FLAG_READ;
        } else {
            b[13] = FLAG_WRITE;
            // Only the low byte of the parsed value is kept. For example, "1FF" sends 0xFF.
            b[18] = static_cast<uint8_t>(value_edit->text().toUInt(nullptr, 16));
            b[19] = operation == QLatin1String("Write & reset") ? RESET_AFTER_WRITE : 0;
        }
    }
    return a;
}

std::optional<uint16_t> MainWindow::channel_change(const sensor_line& line) const {
    // There is no change when the option is unticked, the line offers no channels, the line has no
    // registry entry, or the selected mask equals the sensor's recorded mask.
    if (!select_channels_box->isChecked() || line.channels_box->count() == 0) return std::nullopt;
    const int index = sensor_of_line(line);
    const uint16_t mask = selected_channel_mask(line);
    if (index < 0 || mask == engine->sensors[index].channel_mask) return std::nullopt;
    return mask;
}

bool MainWindow::confirm_channels_recorded() {
    // With Read/Write on, the flags byte is replaced, so no channel selection is sent and none
    // needs checking.
    if (rw_switch->isChecked()) return true;
    QStringList silenced;
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        if (channel_change(lines[i]) == uint16_t(0)) silenced << serial_text(lines[i].serial);
    if (silenced.isEmpty()) return true;
    const bool one = silenced.size() == 1;
    const QString text =
        (one ? tr("The sensor %1 would record no channel: tick at least one of its channels")
             : tr("The sensors %1 would record no channel: tick at least one of their channels"))
            .arg(silenced.join(QStringLiteral(", ")));
    QMessageBox::warning(this, tr("No Channel to Record"),
                         text + tr(", or untick \"Select Channels to record\"."), QMessageBox::Ok);
    return false;
}

bool MainWindow::all_lines_done() const {
    // std::all_of gives true for an empty list.
    return std::all_of(lines.begin(), lines.end(), [](const sensor_line& line) { return line.line_done; });
}

void MainWindow::set_serial_colour(sensor_line& line, const QColor& colour) {
    // A colour is no entry of a serial: the cell-change handler must not see it.
    const QSignalBlocker blocker(table);
    line.items[COL_SN]->setForeground(colour);
}

// Serial, address and read-value are the columns an operator types into. Detection locks all
// three, while an action or a refresh locks only the serial.
void MainWindow::set_entry_columns_editable(bool editable) {
    for (sensor_line& line : lines)
        for (int c : {COL_SN, COL_ADD, COL_READVAL})
            set_editable(line.items[c], editable);
}

void MainWindow::set_selectors_enabled(bool enabled) {
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        lines[i].channels_box->setEnabled(enabled);
        lines[i].period_box->setEnabled(enabled);
    }
}

// action_ending stops a second entry while wait pumps events, such as a finishing report or a lost
// link. A call while idle does nothing.
void MainWindow::end_action(const QString& reason) {
    if (!action_running || action_ending) return;
    action_ending = true;
    engine->stop_action();
    wireless_system::wait(PAUSE_MS);
    action_group->setEnabled(true);
    detect_button->setEnabled(true);
    refresh_button->setEnabled(true);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    row_edit_guard = true;
    set_entry_columns_editable(true);
    set_selectors_enabled(true);
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        const int index = sensor_of_line(lines[i]);
        if (index < 0) continue;
        sensor_record& sensor = engine->sensors[index];
        // Lines that did not finish get an explanation: the download error first, then the reason
        // given, otherwise "interrupted". Every registered sensor is then marked done.
        if (!sensor.action_done) lines[i].line_status_label->setText(unfinished_text(sensor, reason));
        sensor.action_done = true;
    }
    read_write_box->setEnabled(true);
    row_edit_guard = false;
    send_button->setText(tr("Send Action"));
    send_button->setStyleSheet(IDLE_STYLE);
    // Cleared last, after the panel is restored. A handler running during the wait above still
    // sees the action as running and hits the guard.
    action_running = false;
    action_ending = false;
}

void MainWindow::refresh_data_clicked() {
    if (!refreshing) {
        if (!dongle_present()) return;
        row_edit_guard = true;
        send_button->setEnabled(false);
        detect_button->setEnabled(false);
        table->setSelectionMode(QAbstractItemView::NoSelection);
        for (sensor_line& line : lines)
            set_editable(line.items[COL_SN], false);
        set_selectors_enabled(false);
        action_group->setEnabled(false);
        row_edit_guard = false;
        // While refreshing, each_sec counts this down once a second and renews the poll window at
        // zero.
        poll_countdown = POLL_RENEW_SECONDS;
        engine->poll(POLL_WINDOW);
        tick_timer->start(TICK_MS);
        refreshing = true;
        refresh_button->setText(REFRESH_BUSY_TEXT);
        refresh_button->setStyleSheet(BUSY_STYLE);
        table->clearSelection();
    } else {
        send_button->setEnabled(true);
        detect_button->setEnabled(true);
        table->setSelectionMode(QAbstractItemView::ExtendedSelection);
        row_edit_guard = true;
        set_entry_columns_editable(true);
        set_selectors_enabled(true);
        action_group->setEnabled(true);
        row_edit_guard = false;
        // A poll window of 0 ends polling when the refresh is stopped.
        engine->poll(0);
        refreshing = false;
        refresh_button->setText(tr("Refresh values"));
        refresh_button->setStyleSheet(IDLE_STYLE);
    }
}

void MainWindow::button_detect_sensor_clicked() {
    if (!detecting) {
        if (!dongle_present()) return;
        row_edit_guard = true;
        send_button->setEnabled(false);
        refresh_button->setEnabled(false);
        table->setSelectionMode(QAbstractItemView::NoSelection);
        // Detection locks every entry column and clears the status texts, because auto-detection
        // types new serials into the table itself.
        set_entry_columns_editable(false);
        for (sensor_line& line : lines)
            line.line_status_label->clear();
        set_selectors_enabled(false);
        row_edit_guard = false;
        tick_timer->start(TICK_MS);
        engine->poll(POLL_WINDOW);
        detecting = true;
        detect_button->setText(DETECT_BUSY_TEXT);
        detect_button->setStyleSheet(BUSY_STYLE);
        table->clearSelection();
        // Reset so list_full reports a full list once in each detection.
        list_full_told = false;
        engine->request_status();
        engine->detect_mode = true;
    } else {
        // The stop's interruption report may arrive later. stop_before_action waits for it before
        // the next action.
        engine->stop_action();
        send_button->setEnabled(true);
        refresh_button->setEnabled(true);
        table->setSelectionMode(QAbstractItemView::ExtendedSelection);
        row_edit_guard = true;
        set_entry_columns_editable(true);
        for (sensor_line& line : lines)
            line.line_status_label->clear();
        set_selectors_enabled(true);
        row_edit_guard = false;
        detecting = false;
        detect_button->setText(tr("Auto-detect and add sensors to list"));
        detect_button->setStyleSheet(IDLE_STYLE);
        engine->detect_mode = false;
    }
}

void MainWindow::action_interrupt() {
    // Only while an action runs. It acts like pressing the busy send button, which ends the
    // action.
    if (action_running) button_send_action_clicked();
}
