/*
 * Runs one command-line session on the engine: it opens the port given or stored in the catalogue,
 * makes sure a dongle answers on a valid channel, then detects sensors or sends each listed sensor
 * a download or set-time action and waits for every one to end or fall quiet. The engine's
 * sensor_changed signal drives show_progress, which refreshes last_heard_ms and drift; the wait
 * loops read both while pump lets those signals be delivered. stop_signal, set by SIGINT or
 * SIGTERM, is checked by every wait loop, so a killed run still reaches the closing report. Before
 * any action goes out, the sensors must be in the registry with their status requested, and
 * earlier work must be stopped.
 */
#include "cli/cli_session.h"

#include "codec/frame_codec.h"
#include "codec/ini_text.h"
#include "data/sensor_list.h"
#include "link/serial_port.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSettings>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {
// Channels 11 to 26 count as valid; a dongle reporting any other channel is moved to
// DEFAULT_CHANNEL once and then checked again.
constexpr int FIRST_VALID_CHANNEL = 11;
constexpr int LAST_VALID_CHANNEL = 26;
constexpr uint8_t DEFAULT_CHANNEL = 22;
// Compared with get_dongle_version only when the channel is still invalid, to choose between two
// error messages.
constexpr int FIRST_GENERATION_DONGLE = -2;
constexpr uint8_t POLL_WINDOW = 10;
constexpr int PAUSE_MS = 5;
// Upper bound on stop_and_settle's wait for engine.unanswered_stops to reach zero.
constexpr int STOP_CONFIRM_MS = 300;
// How long the named sensors get to report their status (and so their type) before the action goes out.
constexpr int STATUS_WAIT_MS = 3000;
// A sensor that has not been heard for this long since the action went out is given up. Far longer than a
// slow sensor takes to start, or than the gap between two pages at the line rate.
constexpr int QUIET_LIMIT_MS = 30000;
// Each wait loop rechecks its deadline and stop_signal after every slice, so a signal ends a wait
// within about this long.
constexpr int PUMP_SLICE_MS = 50;

// Written only by the handler, as volatile sig_atomic_t, and read by every wait loop; it holds the
// signal number, so the closing message can name it.
volatile std::sig_atomic_t stop_signal = 0;

void on_stop_signal(int sig) {
    stop_signal = sig;
}

// Results go to stdout, flushed per call so a piped reader sees each line as soon as it is
// printed.
void out(const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

void err(const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}

// Handles events for ms, waking as soon as they come.
void pump(int ms) {
    // A nested event loop, so engine signals such as sensor_changed run show_progress during the
    // wait.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// 4 gives "+4 s", -2 gives "-2 s", and 0 gives "0 s" with no sign.
QString signed_seconds(qint64 s) {
    return (s > 0 ? QStringLiteral("+") : QString()) + QString::number(s) + QStringLiteral(" s");
}
} // namespace

// A download that did not end after 120 rows, interrupted, gives {false, "incomplete: interrupted
// after 120 rows"}; with no rows it reports a plain failure. An ended download with an empty
// dl_error and 1234 rows gives {true, "complete, 1234 rows"}.
sensor_outcome outcome_of(const sensor_record& sensor, bool ended, bool download, bool interrupted) {
    if (!ended) {
        const QString why =
            interrupted ? QStringLiteral("interrupted") : QStringLiteral("the sensor stopped sending");
        if (download && sensor.dl_record_count > 0)
            return {false,
                    QStringLiteral("incomplete: %1 after %2 rows").arg(why).arg(sensor.dl_record_count)};
        return {false, interrupted ? QStringLiteral("failed: interrupted")
                                   : QStringLiteral("failed: no answer from the sensor")};
    }
    if (!sensor.dl_error.isEmpty()) return {false, QStringLiteral("incomplete: ") + sensor.dl_error};
    if (!download) return {true, QStringLiteral("complete")};
    return {true, QStringLiteral("complete, %1 rows").arg(sensor.dl_record_count)};
}

// The engine receives the address of output_dir, whose path run_action sets before a download. The
// default catalogue name is not passed on.
cli_session::cli_session(const cli_options& options) : options(options), engine(&output_dir) {
    if (options.catalogue != QLatin1String("sensor.ini")) engine.use_catalogue(options.catalogue);
    since_start.start();
    // Killed mid-download (Ctrl-C, a cron time limit), the run still closes its files with every row received
    // and says which sensors are not complete.
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);
    // The \r and escape-sequence progress lines are written only when stderr is a terminal, so
    // logs from cron stay free of them.
    progress_to_terminal = isatty(STDERR_FILENO) != 0;
    connect(&engine, &wireless_system::sensor_changed, this, &cli_session::show_progress);
    connect(&engine, &wireless_system::other_dongle_detected, this,
            [] { err(QStringLiteral("warning: communication with another dongle detected\n")); });
}

int cli_session::run() {
    // Listing ports needs no dongle, so it runs before the port is opened.
    if (options.command == cli_command::ports) return list_ports();
    if (!connect_dongle()) return EXIT_NO_DONGLE;
    switch (options.command) {
    case cli_command::detect:
        detect_sensors(options.detect_seconds);
        return print_detected();
    case cli_command::download:
        return run_action(true);
    case cli_command::set_time:
        return run_action(false);
    default:
        return EXIT_USAGE;
    }
}

int cli_session::list_ports() {
    for (const port_info& p : enumerate_ports())
        out(p.port_name + QLatin1Char('\t') + p.friend_name + QLatin1Char('\n'));
    // The key COM_PORT in section [COM] of the catalogue, shown even when --port names another
    // port.
    const QString stored = read_ini_values(options.catalogue).value(QStringLiteral("COM/COM_PORT"));
    out(QStringLiteral("stored\t") + (stored.isEmpty() ? QStringLiteral("(none)") : stored) +
        QLatin1Char('\n'));
    return EXIT_ALL_COMPLETE;
}

bool cli_session::connect_dongle() {
    QString name = options.port;
    if (name.isEmpty()) name = read_ini_values(options.catalogue).value(QStringLiteral("COM/COM_PORT"));
    if (name.isEmpty()) {
        err(QStringLiteral("no port given and none stored in %1; see korvana-cli ports\n")
                .arg(options.catalogue));
        return false;
    }
    if (!engine.open_port(name)) {
        err(QStringLiteral("cannot open the port %1\n").arg(name));
        return false;
    }
    // As the window does at connection: a dongle on no valid channel is moved to the default one.
    uint8_t channel = engine.get_channel();
    if (channel < FIRST_VALID_CHANNEL || channel > LAST_VALID_CHANNEL) {
        engine.set_channel(DEFAULT_CHANNEL, false);
        channel = engine.get_channel();
    }
    // Still invalid after set_channel means the dongle did not take the default channel, or
    // nothing answers on the port.
    if (channel < FIRST_VALID_CHANNEL || channel > LAST_VALID_CHANNEL) {
        if (engine.get_dongle_version() == FIRST_GENERATION_DONGLE)
            err(QStringLiteral("a first-generation dongle answers on %1; it is not supported\n").arg(name));
        else
            err(QStringLiteral("no dongle answers on %1\n").arg(name));
        return false;
    }
    engine.set_dongle_clock();
    return true;
}

void cli_session::detect_sensors(int seconds) {
    engine.poll(POLL_WINDOW);
    engine.request_status();
    // detect_mode is on only while the timed wait runs, and is turned off before the stop goes
    // out.
    engine.detect_mode = true;
    QElapsedTimer elapsed;
    elapsed.start();
    // With the default of 5 seconds this waits 5000 ms, unless a signal ends it sooner.
    while (!stop_signal && !elapsed.hasExpired(seconds * 1000))
        pump(PUMP_SLICE_MS);
    engine.detect_mode = false;
    stop_and_settle();
}

int cli_session::print_detected() {
    for (int i = 0; i < engine.sensor_count; ++i) {
        const sensor_record& s = engine.sensors[i];
        // Columns are serial, title, version, battery with two decimals, memory, and drift;
        // drift.value gives 0 s for a sensor with no recorded status.
        out(QStringLiteral("%1\t%2\t%3\t%4 V\t%5 %\t%6\n")
                .arg(serial_text(s.serial), s.title)
                .arg(s.version)
                .arg(s.vbat, 0, 'f', 2)
                .arg(s.memory)
                .arg(signed_seconds(drift.value(s.serial))));
    }
    // No sensor is still exit status 0, because detection itself ran.
    if (engine.sensor_count == 0) err(QStringLiteral("no sensor answered\n"));
    return EXIT_ALL_COMPLETE;
}

void cli_session::stop_and_settle() {
    engine.stop_action();
    QElapsedTimer elapsed;
    elapsed.start();
    // Ends when every stop is confirmed, when the port has closed, or after STOP_CONFIRM_MS,
    // whichever comes first.
    while (engine.unanswered_stops > 0 && engine.port->is_open() && !elapsed.hasExpired(STOP_CONFIRM_MS))
        pump(PUMP_SLICE_MS);
}

bool cli_session::list_sensors(QList<uint32_t>* serials) {
    // An empty detection returns true with an empty list, so run_action exits with EXIT_INCOMPLETE
    // rather than a usage error.
    if (options.detect) {
        detect_sensors(options.detect_seconds);
        for (int i = 0; i < engine.sensor_count; ++i)
            *serials << engine.sensors[i].serial;
        if (serials->isEmpty()) err(QStringLiteral("no sensor answered the detection\n"));
        return true;
    }
    if (!options.list_file.isEmpty()) {
        QFile file(options.list_file);
        if (!file.open(QIODevice::ReadOnly)) {
            err(QStringLiteral("cannot read %1: %2\n").arg(options.list_file, file.errorString()));
            return false;
        }
        const sensor_list list = parse_sensor_list(file.readAll());
        // A list that does not say what its writer meant is not run half.
        if (!list.problems.isEmpty()) {
            err(options.list_file + QStringLiteral(":\n  ") + list.problems.join(QStringLiteral("\n  ")) +
                QLatin1Char('\n'));
            return false;
        }
        for (const sensor_list_entry& e : list.entries)
            *serials << e.serial;
    } else {
        *serials = options.serials;
    }
    // Checked before add_sensor, so an oversized list puts nothing into the registry.
    if (serials->size() > MAX_SENSORS) {
        err(QStringLiteral("%1 sensors named; at most %2 can be run at once\n")
                .arg(serials->size())
                .arg(MAX_SENSORS));
        return false;
    }
    for (uint32_t serial : *serials)
        engine.add_sensor(serial);
    // Their status reports give the types, which decide the files' columns.
    engine.request_status();
    QElapsedTimer elapsed;
    elapsed.start();
    // A sensor whose age is still below 0 is treated as not yet reported; after STATUS_WAIT_MS the
    // action goes out anyway.
    auto all_reported = [&] {
        for (uint32_t serial : *serials)
            if (engine.sensors[engine.get_index(serial)].age < 0) return false;
        return true;
    };
    while (!all_reported() && !elapsed.hasExpired(STATUS_WAIT_MS))
        pump(PUMP_SLICE_MS);
    return true;
}

int cli_session::run_action(bool download) {
    QList<uint32_t> serials;
    if (!list_sensors(&serials)) return EXIT_USAGE;
    // Nothing to run, for example an empty detection, counts as incomplete, exit status 1.
    if (serials.isEmpty()) return EXIT_INCOMPLETE;

    if (download) {
        QString folder = options.out_dir;
        // With no --out, DEST_FOLDER under [W_DATA] in config.ini is used, falling back to the
        // current directory.
        if (folder.isEmpty())
            folder = QSettings(QStringLiteral("config.ini"), QSettings::IniFormat)
                         .value(QStringLiteral("W_DATA/DEST_FOLDER"), QDir::currentPath())
                         .toString();
        if (!QDir().mkpath(folder)) {
            err(QStringLiteral("cannot create the output folder %1\n").arg(folder));
            return EXIT_INCOMPLETE;
        }
        output_dir.setPath(folder);
        engine.dl_between_dates = options.between_dates;
        engine.dl_from = options.from;
        engine.dl_to = options.to;
    }

    stop_and_settle();
    // Every target is reset and its quiet clock started before the first action goes out, so a
    // sensor late in the sending order has neither a stale action_done nor a stale time.
    for (uint32_t serial : serials) {
        engine.sensors[engine.get_index(serial)].action_done = false;
        last_heard_ms[serial] = since_start.elapsed();
    }
    for (uint32_t serial : serials) {
        if (stop_signal) break;
        action a = action_for(serial);
        if (download) {
            set_download(a, options.from, options.to);
        } else {
            a.bytes[12] = ACT_CONFIGURE;
            a.bytes[13] = FLAG_SET_TIME;
        }
        engine.set_action(a);
        // The quiet clock restarts when this sensor's own action is sent.
        last_heard_ms[serial] = since_start.elapsed();
        // A pause of PAUSE_MS between consecutive actions.
        wireless_system::wait(PAUSE_MS);
    }

    auto finished = [&](uint32_t serial) {
        const sensor_record& s = engine.sensors[engine.get_index(serial)];
        return s.action_done;
    };
    auto quiet_too_long = [&](uint32_t serial) {
        return since_start.elapsed() - last_heard_ms.value(serial) > QUIET_LIMIT_MS;
    };
    // Waits while at least one sensor has neither ended nor been silent for more than
    // QUIET_LIMIT_MS, or until a signal arrives.
    while (!stop_signal) {
        bool waiting = false;
        for (uint32_t serial : serials)
            if (!finished(serial) && !quiet_too_long(serial)) waiting = true;
        if (!waiting) break;
        pump(PUMP_SLICE_MS);
    }
    // As the window ends an action: what is still open is closed with every row received.
    engine.stop_action();
    wireless_system::wait(PAUSE_MS);

    int complete = 0;
    QStringList failed;
    for (uint32_t serial : serials) {
        const sensor_record& s = engine.sensors[engine.get_index(serial)];
        // The interrupted flag holds for every sensor once any signal has arrived, even for
        // sensors that had already ended.
        const sensor_outcome o = outcome_of(s, finished(serial), download, stop_signal != 0);
        out(serial_text(serial) + QLatin1Char('\t') + o.text + QLatin1Char('\n'));
        if (o.complete)
            ++complete;
        else
            failed << serial_text(serial);
    }
    // Erases the last progress line before the summary.
    if (progress_to_terminal) err(QStringLiteral("\r\033[K"));
    if (stop_signal) err(QStringLiteral("interrupted by signal %1\n").arg(int(stop_signal)));
    out(QStringLiteral("%1 of %2 sensor(s) complete").arg(complete).arg(serials.size()) +
        (failed.isEmpty() ? QString()
                          : QStringLiteral("; not complete: ") + failed.join(QStringLiteral(", "))) +
        QLatin1Char('\n'));
    // Exit status 0 only when every sensor is complete, otherwise 1.
    return failed.isEmpty() ? EXIT_ALL_COMPLETE : EXIT_INCOMPLETE;
}

void cli_session::show_progress(uint8_t index, uint8_t cmd) {
    // Indexes outside the registry are ignored.
    if (index >= engine.sensor_count) return;
    const sensor_record& s = engine.sensors[index];
    // Any event from a sensor resets its quiet clock, so a long download stays alive for as long
    // as pages keep coming.
    last_heard_ms[s.serial] = since_start.elapsed();
    // secsTo from the PC's current time to the sensor's clock: a sensor running 4 s ahead gives
    // +4.
    if (cmd == CMD_STATUS) drift[s.serial] = QDateTime::currentDateTime().secsTo(s.clock);
    // The percentage and end lines appear only for a download, and only on a terminal.
    if (!progress_to_terminal || options.command != cli_command::download) return;
    if (cmd == RSP_DATA_PAGE)
        err(QStringLiteral("\r\033[K%1  DL data : %2 %")
                .arg(serial_text(s.serial))
                .arg(s.dl_percent, 0, 'g', 6));
    else if (cmd == RSP_ACTION_END)
        err(QStringLiteral("\r\033[K%1  %2\n")
                .arg(serial_text(s.serial), s.dl_error.isEmpty() ? QStringLiteral("done") : s.dl_error));
}
