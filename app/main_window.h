#pragma once
// The program's only main window: connection bar, action panel and sensor table. Its implementation is
// split by concern: main_window.cpp (shell: menus, geometry, password, child windows), sensor_table.cpp,
// line_selectors.cpp, list_operations.cpp, action_panel.cpp and action_progress.cpp.
#include "link/wireless_system.h"

#include <QDir>
#include <QMainWindow>
#include <QMetaObject>
#include <QStringList>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <unordered_map>
#include <vector>

class AdvancedConfigWindow;
class advanced_window;
class plug_waveform;
class plotwindow;
class ConnectionDialog;
class CustomCombo;
class CustomCombo2;
class QCheckBox;
class QColor;
class QComboBox;
class QDateTimeEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSettings;
class QTableWidget;
class QTableWidgetItem;
class QTimer;
class QVBoxLayout;

constexpr int TABLE_COLUMNS = 15;
enum table_column {
    COL_SN = 0,
    COL_TYPE = 1,
    COL_VER = 2,
    COL_CURRENT_TIME = 3,
    COL_START_TIME = 4,
    COL_CHANNELS = 5,
    COL_PERIOD = 6,
    COL_MEM = 7,
    COL_VBAT = 8,
    COL_RSSI = 9,
    COL_STATUS = 10,
    COL_ADD = 11,
    COL_READVAL = 12,
    COL_WVAL = 13,
    COL_SORT = 14,
};

// The record behind one row of the sensor table.
struct sensor_line {
    uint32_t serial = 0;
    CustomCombo* channels_box = nullptr;
    CustomCombo2* period_box = nullptr;
    std::array<QTableWidgetItem*, TABLE_COLUMNS> items{};
    QLabel* values_label = nullptr;
    QLabel* line_status_label = nullptr;
    uint16_t channel_mask = 0;
    uint8_t period_code = 0xFF;
    bool line_done = true;
    uint8_t sensor_index = 0;
    // The channels selector has shown the sensor's reported channels since the line got its serial; only
    // then does a ticked "Select Channels to record" keep reports from changing it.
    bool channels_reported = false;
};

class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // --- Shell ---
    QDir dest_dir; // declared before the engine, which keeps a pointer to it
    wireless_system* engine = nullptr;
    ConnectionDialog* connection_dialog = nullptr;
    QSettings* config = nullptr;
    QSettings* export_settings = nullptr;
    QMenu* file_menu = nullptr;
    QMenu* config_menu = nullptr;
    AdvancedConfigWindow* dongle_config_window = nullptr;
    advanced_window* sensor_config_window = nullptr;
    plug_waveform* waveform_window = nullptr;
    plotwindow* plot_window = nullptr;
    QGroupBox* read_write_box = nullptr;
    QLabel* status_label = nullptr;
    uint8_t status_countdown = 0;
    bool advanced_user = false;
    QStringList period_names;
    // The one delivery of the engine's sensor_changed to this window; cut while a per-sensor window is open.
    QMetaObject::Connection sensor_changed_delivery;

    void restore_geometry();
    // Reports go to the per-sensor window that is open (advanced configuration or waveform), not to the
    // table.
    bool per_sensor_window_open() const;
    void cut_sensor_delivery();
    // Back to exactly one delivery, once no per-sensor window remains.
    void restore_sensor_delivery();

    // --- Plots ---
    void build_plot_menu();
    void open_waveform_window(uint8_t index);
    // Asks for the password; true when "5193" was typed.
    bool ask_password();
    void unlock_advanced_user();

    // --- Sensor table ---
    QTableWidget* table = nullptr;
    std::vector<sensor_line> lines;
    std::array<bool, 16> sort_state{};
    bool table_updating = false;

    void setup_table();
    void add_line();
    static QString serial_text(uint32_t serial);
    int32_t line_serial(int row) const;
    // Line of each listed serial as last read from the table; checked against the line's cell before use.
    mutable std::unordered_map<uint32_t, int> serial_lines;
    int find_line(uint32_t serial) const;
    int find_row(uint32_t serial) const;
    int line_of_row(int row) const;
    // Registry index of the line's sensor, or -1 (a listed line may lack one when the registry was full).
    int sensor_of_line(const sensor_line& line) const;
    // Column-0 colour, set without passing for an entry of a serial.
    void set_serial_colour(sensor_line& line, const QColor& colour);

    // --- Line selectors ---
    void make_line_widgets(sensor_line& line);
    void refresh_line(sensor_line& line, bool check_all);
    uint16_t selected_channel_mask(const sensor_line& line) const;
    int selected_period_code(const sensor_line& line) const;
    void show_values(uint8_t index);
    // The line's sensor is in the registry and of a known type.
    bool line_has_typed_sensor(const sensor_line& line) const;

    // --- List operations ---
    void remove_line(uint32_t serial);
    void remove_selected_lines(const QList<int>& rows);
    void keep_selected_lines(const QList<int>& rows);
    QList<int> selected_rows() const;
    void remove_serials(const QList<uint32_t>& serials);
    // The listed row under a global position for the row context menu, or -1 outside its area.
    int context_menu_row(const QPoint& global) const;
    void apply_period_to_all(int selector_index);
    void apply_channels_to_type(const sensor_line& source);
    // The sensor's advanced window (one at a time), password already given.
    void open_sensor_window(uint8_t index);
    // Sensor types that capture waveforms; an untyped serial tells by its second-lowest byte.
    static bool has_waveform(uint8_t type_code, uint32_t serial);

    // --- Action panel ---
    QPushButton* export_button = nullptr;
    QPushButton* import_button = nullptr;
    QPushButton* refresh_button = nullptr;
    QPushButton* detect_button = nullptr;
    QLabel* clock_label = nullptr;
    QGroupBox* action_group = nullptr;
    QCheckBox* set_time_box = nullptr;
    QCheckBox* select_channels_box = nullptr;
    QCheckBox* change_period_box = nullptr;
    QCheckBox* clear_data_box = nullptr;
    QCheckBox* download_all_box = nullptr;
    QCheckBox* download_between_box = nullptr;
    QDateTimeEdit* from_editor = nullptr;
    QDateTimeEdit* to_editor = nullptr;
    QPushButton* folder_button = nullptr;
    QLineEdit* folder_edit = nullptr;
    QPushButton* send_button = nullptr;
    QLineEdit* address_edit = nullptr;
    QLineEdit* value_edit = nullptr;
    QComboBox* rw_combo = nullptr;
    QCheckBox* rw_switch = nullptr;
    bool action_running = false;
    bool detecting = false;
    bool refreshing = false;
    bool row_edit_guard = false;
    uint8_t poll_countdown = 0;
    QTimer* tick_timer = nullptr;
    // Set while an action is being ended: the end pumps events, in which reports may try to end it again.
    bool action_ending = false;
    static constexpr uint8_t POLL_WINDOW = 10;
    static constexpr uint8_t POLL_RENEW_SECONDS = 4;
    static const QString ACTION_BUSY_TEXT;
    static const QString DETECT_BUSY_TEXT;
    static const QString REFRESH_BUSY_TEXT;

    void build_action_panel(QVBoxLayout* layout);
    // The action record for one listed line from the ticked options (also updates the engine's date range).
    action compose_action(const sensor_line& line);
    // The mask the action gives the line's sensor, or nothing when it leaves its channels alone (a selector
    // without entries asks for no change).
    std::optional<uint16_t> channel_change(const sensor_line& line) const;
    // Refuses, with a message naming them, an action that would leave sensors recording no channel.
    bool confirm_channels_recorded();
    // Lines not finished show why: their download's failure when there is one, else reason (by default
    // "Action Interrupted").
    void end_action(const QString& reason = QString());
    void untick_others(QCheckBox* ticked, std::initializer_list<QCheckBox*> excluded);
    // An empty or missing folder setting means the working directory.
    void use_dest_folder(const QString& path);
    // The destination folder exists or was created, if need be after asking for another one.
    bool ensure_dest_folder();
    // False, after telling the operator, when the dongle's port is closed (pulled out, or never opened):
    // nothing sent could reach a sensor.
    bool dongle_present();
    // Stops any action and lets the dongle's confirmation of the stop arrive before a new action starts.
    void stop_before_action();
    void send_action_to_all();
    bool all_lines_done() const;
    void set_entry_columns_editable(bool editable);
    void set_selectors_enabled(bool enabled);

    // --- Sensor list files ---
    // False with a message shown when the file could not be written.
    bool export_sensor_list_to(const QString& path);
    // Lists each serial of the file as if typed in; one message names every line not listed.
    void import_sensor_list_from(const QString& path);

    // --- Action progress ---
    // The text of a line whose action ended before its sensor reported the end.
    QString unfinished_text(const sensor_record& sensor, const QString& reason) const;
    bool list_full_told = false;
    // The "Mem." cell's tooltip says when the memory will be full; orange when that is less than a week away.
    void show_memory_forecast(sensor_line& line, const sensor_record& sensor);
    bool blink_phase = false;
    uint16_t date_limit_countdown = 300;

  public slots:
    // Shell
    void openAdvancedConfigWindow();
    void adv_config_menu_closed();
    void adv_config_closed();
    void waveform_closed();
    void openplot();
    void other_dongle();
    // Table
    void valueChanged(int row, int column);
    void setSerialNb(int row);
    void header_clicked(int column);
    // Selectors
    void datarec_changed();
    void periode_changed();
    void init_color();
    // List operations
    void displayContextMenu(const QPoint& pos);
    void clear_lines();
    // Panel
    void state_change_set_time();
    void state_change_set_data();
    void state_change_setperiode();
    void state_change_clrdata();
    void state_change_dl_all_data();
    void state_change_dl_data_between();
    void button_select_folder_clicked();
    void folder_changed(const QString& text);
    void button_send_action_clicked();
    void refresh_data_clicked();
    void button_detect_sensor_clicked();
    void action_interrupt();
    void export_sensor_list();
    void import_sensor_list();
    // Progress
    void each_sec();
    void sensor_changed(uint8_t index, uint8_t cmd);
    // The dongle went away: detection, refresh and action end, every unfinished line says so.
    void link_lost();
    // A sensor found no room in the list: said once on the status line until a new detection starts.
    void list_full(uint32_t serial);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};
