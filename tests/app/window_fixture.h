#pragma once
// A MainWindow in a temporary working directory, its engine talking to an in-memory port, with helpers to
// list sensors, feed the dongle's reports and answer modal dialogs.
#include "app/main_window.h"
#include "tests/link/status_report.h"
#include "tests/support/working_dir.h"
#include "tests/support/memory_port.h"

#include <QList>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

// Serials of the test catalogue: bits 16..23 carry the type in BCD.
constexpr uint32_t POWER_A = 0x00121A2B;  // type 12: Voltage;Current;PF;Energy (PF too short to list)
constexpr uint32_t POWER_B = 0x00123C4D;  // type 12
constexpr uint32_t THERMO_A = 0x00150101; // type 15: Temp1;Temp2;Temp3;Temp4;Humidity
constexpr uint32_t WAVE_A = 0x00260202;   // type 26: a waveform capable type

struct window_fixture {
    window_fixture();
    ~window_fixture();

    temp_working_dir dir;
    std::unique_ptr<MainWindow> window;
    memory_port* port = nullptr;
    // Answer the dongle gives to a stop (B3): the interruption report (57).
    bool answer_stop = true;
    // Further answers to what the program writes: called with each payload sent.
    std::function<void(const QByteArray&)> on_payload;

    // Types the serial's text into the new line, as the operator finishing an edit does.
    void type_serial(int row, const QString& text);
    // Lists the serial through the new line; returns its line index.
    int list(uint32_t serial);
    // Lists the serial and applies a status report for it.
    int list_reported(const report_fields& fields);
    void report(const report_fields& fields);
    void action_end(uint32_t serial);
    // Payloads written to the port since the last clear, in order.
    QList<QByteArray> sent();
    void clear_sent() { port->clear_written(); }
    sensor_record& sensor(uint32_t serial);
    sensor_line& line(uint32_t serial);
    // Pumps events until the condition holds, at most a generous bound.
    static bool pump_until(const std::function<bool()>& condition, int max_ms = 5000);
};

// Answers every modal dialog that appears while it lives, recording "title|text" of each message box.
class modal_answer : public QObject {
  public:
    // answer: what to do with a dialog; by default a message box is closed with OK, any other dialog
    // rejected.
    explicit modal_answer(std::function<void(QWidget*)> answer = {});
    QStringList seen;

  private:
    void poll();
    std::function<void(QWidget*)> answer;
    QTimer timer;
};

report_fields fields_for(uint32_t serial);

// Chooses an entry of the next popup menu by its text, or closes it when `choice` is empty; records the
// entries the menu offered.
class menu_answer : public QObject {
  public:
    explicit menu_answer(QString choice = {});
    QStringList entries;
    bool shown = false;

  private:
    void poll();
    QString choice;
    QTimer timer;
};

// A point of the row in main window coordinates, as the row context menu receives it.
QPoint row_point(MainWindow& w, int row);
// Right-clicks the row and picks the entry; returns what the menu offered.
QStringList right_click(MainWindow& w, int row, const QString& choice = {});
