/*
 * Builds a MainWindow for GUI tests and drives it with no real dongle. The constructor writes a
 * small sensor catalogue into the working directory and swaps the engine's port for a memory_port;
 * that port decodes the first frame of each write, answers a few commands with canned frames and
 * passes every payload to on_payload. Reports and action ends skip the port and go straight to the
 * engine's handle_frame. sent() decodes what the program wrote since the last clear. modal_answer
 * and menu_answer check every 10 ms for an open modal dialog or popup menu and answer it, so tests
 * can call code that blocks on one.
 */
#include "tests/app/window_fixture.h"
#include "tests/support/working_dir.h"

#include "link/connection_dialog.h"
#include "codec/frame_codec.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QTableWidget>
#include <QTest>

namespace {
// Three types: 12 and 15 carry COEFF, FORMAT and UNIT lines, only 12 carries SIZE, and 26 has
// nothing beyond its titles and count.
const char* const CATALOGUE = "[12]\n"
                              "TITLE=Power\n"
                              "TITLE_DATA=Voltage;Current;PF;Energy\n"
                              "NB_DATA=4\n"
                              "COEFF=0.1;0.01;1;1\n"
                              "FORMAT=1;2;0;0\n"
                              "UNIT=V;A;;Wh\n"
                              "SIZE=0;0;0;1\n"
                              "[15]\n"
                              "TITLE=Thermo\n"
                              "TITLE_DATA=Temp1;Temp2;Temp3;Temp4;Humidity\n"
                              "NB_DATA=5\n"
                              "COEFF=0.1;0.1;0.1;0.1;1\n"
                              "FORMAT=1;1;1;1;0\n"
                              "UNIT=C;C;C;C;%\n"
                              "[26]\n"
                              "TITLE=Wave\n"
                              "TITLE_DATA=U1;I1;Power\n"
                              "NB_DATA=3\n";
} // namespace

window_fixture::window_fixture() {
    // The relative path lands in the temporary directory because `dir` is declared before `window`
    // and is therefore built before this body runs; the window is created only after the file
    // exists.
    QFile file("sensor.ini");
    file.open(QIODevice::WriteOnly);
    file.write(CATALOGUE);
    file.close();
    window = std::make_unique<MainWindow>();
    // The window's engine talks to an in-memory port instead of the system's serial port.
    wireless_system* engine = window->engine;
    // The engine's own port is deleted and the pointer replaced before open_port, so the engine
    // opens the memory port and never the one it built.
    delete engine->port;
    port = new memory_port(engine);
    engine->port = port;
    engine->open_port("memory");
    // Each write is decoded by itself, from a fresh buffer with in_frame false, and only its first
    // frame is looked at.
    port->on_write = [this](const QByteArray& bytes) {
        QByteArray buffer = bytes;
        bool in_frame = false;
        const QByteArray payload = extract_frame(buffer, in_frame);
        // The stop gets its reply only while answer_stop is true, so a test can set it to false to
        // leave a stop unanswered.
        if (answer_stop && payload == QByteArray(1, char(CMD_STOP)))
            port->feed(make_frame(QByteArray(1, '\x57')));
        // A dongle on channel 22, so that reconnecting (when a per-sensor window closes) keeps the list.
        if (payload == QByteArray(1, char(CMD_GET_CHANNEL)))
            port->feed(make_frame(QByteArray::fromHex("3716")));
        // on_payload sees every payload, including those already answered above, after the canned
        // replies have been fed.
        if (on_payload) on_payload(payload);
    };
    // Connected once, as at start-up, so a reconnection later finds the channel unchanged.
    window->connection_dialog->channel_combo()->setCurrentIndex(22 - FIRST_CHANNEL);
    // Ticks are driven by the tests.
    window->tick_timer->stop();
    // Lets the events queued during construction run, then drops everything start-up wrote, so
    // sent() begins empty for the test.
    QCoreApplication::processEvents();
    port->clear_written();
}

window_fixture::~window_fixture() {
    // Destroys the window in the destructor body, while on_payload and the temporary directory
    // still exist; members are destroyed only after this body.
    window.reset();
}

void window_fixture::type_serial(int row, const QString& text) {
    window->table->item(row, COL_SN)->setText(text);
}

int window_fixture::list(uint32_t serial) {
    // The last row is the empty new line. find_line then reports where the window placed the
    // serial.
    type_serial(window->table->rowCount() - 1, serial_text(serial));
    return window->find_line(serial);
}

int window_fixture::list_reported(const report_fields& fields) {
    const int l = list(fields.serial);
    report(fields);
    return l;
}

void window_fixture::report(const report_fields& fields) {
    // Goes straight to the engine, so nothing passes through the memory port and sent() does not
    // change.
    window->engine->handle_frame(status_report(fields));
}

void window_fixture::action_end(uint32_t serial) {
    // The response code is followed by the serial, least significant byte first. For POWER_A
    // (0x00121A2B) the bytes are 2B 1A 12 00.
    QByteArray payload(1, char(RSP_ACTION_END));
    for (int k = 0; k < 4; ++k)
        payload.append(char(serial >> (8 * k)));
    window->engine->handle_frame(payload);
}

QList<QByteArray> window_fixture::sent() {
    QByteArray buffer = port->written();
    bool in_frame = false;
    QList<QByteArray> payloads;
    // Reads frames until extract_frame returns an empty payload, collecting them in the order they
    // were written.
    for (QByteArray p = extract_frame(buffer, in_frame); !p.isEmpty(); p = extract_frame(buffer, in_frame))
        payloads << p;
    return payloads;
}

sensor_record& window_fixture::sensor(uint32_t serial) {
    // Uses get_index's result as the position without checking it, so the serial must already be
    // known to the engine.
    return window->engine->sensors[window->engine->get_index(serial)];
}

sensor_line& window_fixture::line(uint32_t serial) {
    return window->lines[window->find_line(serial)];
}

// Checks the condition before waiting, so a condition that already holds returns true at once.
// Otherwise each round runs events for up to 10 ms and then waits 1 ms, until max_ms has passed.
bool window_fixture::pump_until(const std::function<bool()>& condition, int max_ms) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!condition()) {
        if (elapsed.hasExpired(max_ms)) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(1);
    }
    return true;
}

modal_answer::modal_answer(std::function<void(QWidget*)> answer) : answer(std::move(answer)) {
    connect(&timer, &QTimer::timeout, this, &modal_answer::poll);
    timer.start(10);
}

void modal_answer::poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return;
    // The title and text are recorded on every 10 ms poll while the box stays open, so an answer
    // that leaves it open records it more than once.
    if (auto* box = qobject_cast<QMessageBox*>(modal)) seen << box->windowTitle() + "|" + box->text();
    if (answer) {
        answer(modal);
    } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        box->done(QMessageBox::Ok);
    } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        dialog->reject();
    }
}

report_fields fields_for(uint32_t serial) {
    report_fields f;
    f.serial = serial;
    // Takes bits 16..23 of the serial. For POWER_A (0x00121A2B) type_bcd is 0x12.
    f.type_bcd = static_cast<uint8_t>(serial >> 16);
    return f;
}

menu_answer::menu_answer(QString choice) : choice(std::move(choice)) {
    connect(&timer, &QTimer::timeout, this, &menu_answer::poll);
    timer.start(10);
}

void menu_answer::poll() {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    // The timer stops at the first popup found, so each menu_answer handles one menu only.
    timer.stop();
    shown = true;
    for (QAction* a : menu->actions())
        entries << a->text();
    for (QAction* a : menu->actions())
        if (a->text() == choice) menu->setActiveAction(a);
    QTest::keyClick(menu, choice.isEmpty() ? Qt::Key_Escape : Qt::Key_Return);
}

QPoint row_point(MainWindow& w, int row) {
    // Centre of the row's COL_TYPE cell, mapped from the table's viewport into the window's
    // coordinates.
    const QRect cell = w.table->visualItemRect(w.table->item(row, COL_TYPE));
    return w.table->viewport()->mapTo(&w, cell.center());
}

QStringList right_click(MainWindow& w, int row, const QString& choice) {
    // Created before the call, so its timer is already running if displayContextMenu opens the
    // menu and waits on it.
    menu_answer answer(choice);
    w.displayContextMenu(row_point(w, row));
    return answer.entries;
}
