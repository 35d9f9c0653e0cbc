// korvana-sim: a simulated dongle with its sensors on a pseudo-terminal. Runs until SIGTERM or SIGINT;
// SIGUSR1 makes the dongle report another dongle's traffic, SIGUSR2 unplugs and plugs it back.
#include "codec/frame_codec.h"
#include "codec/protocol.h"
#include "sim/pty_link.h"
#include "sim/scenario.h"
#include "sim/sim_dongle.h"
#include "sim/truth.h"
#include "sim/waveform.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <poll.h>

namespace {

// Set only by on_signal and cleared only by the main loop, which also reads them; volatile
// sig_atomic_t makes a write from the handler visible to that loop.
volatile sig_atomic_t stop_requested = 0;
volatile sig_atomic_t other_dongle_requested = 0;
volatile sig_atomic_t replug_requested = 0;

// Installed for SIGTERM, SIGINT, SIGUSR1 and SIGUSR2; any signal other than the two user signals
// requests a stop.
void on_signal(int sig) {
    if (sig == SIGUSR1)
        other_dongle_requested = 1;
    else if (sig == SIGUSR2)
        replug_requested = 1;
    else
        stop_requested = 1;
}

// Wall-clock milliseconds, the time the dongle schedules against; next_due is compared with this
// clock.
int64_t wall_ms() {
    return QDateTime::currentMSecsSinceEpoch();
}

// Steady-clock microseconds for pacing the line, unaffected when the wall clock is changed.
int64_t monotonic_us() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// Every setup error ends the process with status 2 after one message on stderr.
int fail(const QString& message) {
    std::fprintf(stderr, "korvana-sim: %s\n", qPrintable(message));
    return 2;
}

const char* const DESCRIPTION =
    "Simulated dongle and sensors on a pseudo-terminal reachable at --link.\n"
    "Without --scenario the dongle has no sensors. The dongle starts on channel 15, version 2.\n"
    "Dongle behaviours: v1, silent, first_frame_lost, bad_checksum, noisy, stray_byte, byte_errors:RATE[:SEED]; in its\n"
    "  firmware update mode update_no_handshake, update_handshake_from:N, update_handshake_split,\n"
    "  update_handshake_stray, update_ack_late:K[:MS], update_ack_missing:K, update_ack_stray:K.\n"
    "Sensor behaviours (comma-separated): normal, slow, slow:MS, silent, drop_page:N, corrupt_page:N,\n"
    "  lose_end; in the firmware update mode fw_frame_lost:K, fw_ack_lost:K, fw_ack_late:K[:MS],\n"
    "  fw_false_ack:K, fw_ack_delay:MS, fw_restart:MS.\n"
    "SIGUSR1: the dongle reports another dongle (58). SIGUSR2: the dongle is unplugged and plugged back\n"
    "(out of its update mode, with --new-version after a complete update). SIGTERM, SIGINT: clean exit.";

// Captures described in DIR/<SERIAL>_waveform.tsv.
constexpr int WAVEFORM_TRUTH_CAPTURES = 64;

// True only when the file opened and every byte was written; an existing file is truncated first.
bool write_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

// Setup runs in a fixed order: options, scenario, overrides, sensors, truth files, log, signals,
// terminal. The loop then runs until a stop signal, and the dongle's firmware truth is written on
// the way out.
int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("korvana-sim"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(DESCRIPTION));
    parser.addHelpOption();
    const QCommandLineOption link_option(
        QStringLiteral("link"), QStringLiteral("Path of the port (required)."), QStringLiteral("PATH"));
    const QCommandLineOption unpaced_option(QStringLiteral("unpaced"),
                                            QStringLiteral("Send as fast as the terminal takes it."));
    const QCommandLineOption v1_option(QStringLiteral("v1"), QStringLiteral("First-generation dongle."));
    const QCommandLineOption silent_option(QStringLiteral("silent"),
                                           QStringLiteral("The dongle answers nothing."));
    const QCommandLineOption channel_option(QStringLiteral("channel"),
                                            QStringLiteral("Initial radio channel."), QStringLiteral("N"));
    const QCommandLineOption version_option(
        QStringLiteral("dongle-version"), QStringLiteral("Version the dongle reports."), QStringLiteral("N"));
    const QCommandLineOption new_version_option(
        QStringLiteral("new-version"),
        QStringLiteral("Version the dongle reports after an update and a replug."), QStringLiteral("N"));
    const QCommandLineOption dongle_behaviour_option(QStringLiteral("dongle-behaviour"),
                                                     QStringLiteral("Comma-separated dongle behaviours."),
                                                     QStringLiteral("LIST"));
    const QCommandLineOption sensor_behaviour_option(QStringLiteral("sensor-behaviour"),
                                                     QStringLiteral("Behaviour of one sensor (repeatable)."),
                                                     QStringLiteral("SERIAL=BEHAVIOUR"));
    const QCommandLineOption log_option(QStringLiteral("log"),
                                        QStringLiteral("Log every frame received and sent, in hex."),
                                        QStringLiteral("FILE"));
    const QCommandLineOption scenario_option(QStringLiteral("scenario"), QStringLiteral("Scenario (INI)."),
                                             QStringLiteral("FILE"));
    const QCommandLineOption catalogue_option(QStringLiteral("catalogue"),
                                              QStringLiteral("Sensor type catalogue (sensor.ini)."),
                                              QStringLiteral("FILE"));
    const QCommandLineOption truth_option(
        QStringLiteral("truth"),
        QStringLiteral(
            "Write DIR/<SERIAL>.tsv, the rows \"Download All Data\" must give, for a sensor with a "
            "waveform DIR/<SERIAL>_waveform.tsv, the figures of its first captures, and the firmware images "
            "the devices assembled (DIR/dongle_firmware.*, DIR/<SERIAL>_firmware.*)."),
        QStringLiteral("DIR"));
    const QCommandLineOption truth_from_option(
        QStringLiteral("truth-from"),
        QStringLiteral(
            "With --truth-to: also write DIR/<SERIAL>_range.tsv for a download between two dates."),
        QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    const QCommandLineOption truth_to_option(QStringLiteral("truth-to"), QStringLiteral("End of that range."),
                                             QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    parser.addOptions({link_option, unpaced_option, v1_option, silent_option, channel_option, version_option,
                       new_version_option, dongle_behaviour_option, sensor_behaviour_option, log_option,
                       scenario_option, catalogue_option, truth_option, truth_from_option, truth_to_option});
    parser.process(app);
    // Checked first, before any scenario or truth work is done.
    if (!parser.isSet(link_option)) return fail(QStringLiteral("--link PATH is required (see --help)"));

    // With no --scenario, the default scenario is used: a dongle and no sensors.
    scenario world;
    if (parser.isSet(scenario_option)) {
        QStringList errors;
        if (!load_scenario(parser.value(scenario_option), &world, &errors))
            return fail(errors.join(QLatin1Char('\n')));
    }
    QString error;
    // The command-line dongle options come after the scenario file, so they override its [dongle]
    // values.
    if (parser.isSet(v1_option)) world.dongle.first_generation = true;
    if (parser.isSet(silent_option)) world.dongle.silent = true;
    if (parser.isSet(channel_option)) {
        bool ok = false;
        // toUInt rejects negative and non-numeric text, and the limit of 255 keeps the cast to
        // uint8_t from wrapping.
        const uint channel = parser.value(channel_option).toUInt(&ok);
        if (!ok || channel > 255) return fail(QStringLiteral("--channel takes 0..255"));
        world.dongle.channel = static_cast<uint8_t>(channel);
    }
    if (parser.isSet(version_option)) {
        bool ok = false;
        const uint version = parser.value(version_option).toUInt(&ok);
        if (!ok || version > 255) return fail(QStringLiteral("--dongle-version takes 0..255"));
        world.dongle.version = static_cast<uint8_t>(version);
    }
    if (parser.isSet(new_version_option)) {
        bool ok = false;
        const uint version = parser.value(new_version_option).toUInt(&ok);
        if (!ok || version > 255) return fail(QStringLiteral("--new-version takes 0..255"));
        world.dongle.new_version = static_cast<int>(version);
    }
    if (parser.isSet(dongle_behaviour_option) &&
        !parse_dongle_behaviours(parser.value(dongle_behaviour_option), &world.dongle, &error))
        return fail(error);
    // Each item is SERIAL=BEHAVIOUR with SERIAL in hex, for example "0A010203=slow:500"; the last
    // scenario sensor with that serial receives it.
    for (const QString& item : parser.values(sensor_behaviour_option)) {
        const int eq = item.indexOf(QLatin1Char('='));
        bool ok = false;
        const uint32_t serial = item.left(eq).toUInt(&ok, 16);
        sensor_config* target = nullptr;
        for (sensor_config& s : world.sensors)
            if (ok && s.serial == serial) target = &s;
        // Fails on an item without '=', or on a serial that matches no scenario sensor.
        if (eq < 0 || !target)
            return fail(
                QStringLiteral("--sensor-behaviour \"%1\": no such sensor in the scenario").arg(item));
        if (!parse_sensor_behaviour(item.mid(eq + 1), target, &error)) return fail(error);
    }

    const QString catalogue = parser.value(catalogue_option);
    std::vector<sim_sensor> sensors;
    for (const sensor_config& s : world.sensors) {
        // Without a catalogue every type is unknown, its coefficients 1: the waveform is scaled for those.
        const catalogue_type type = read_catalogue_type(catalogue, s.type);
        // Coefficients 4 and 5 go to each simulated sensor; the truth below passes the same pair
        // to waveform_truth, so truth and simulated captures are scaled alike.
        sensors.emplace_back(s, type.coeffs[4], type.coeffs[5]);
    }

    if (parser.isSet(truth_option)) {
        // The truth rows are built from each type's catalogue entry, so they cannot be produced
        // without a catalogue.
        if (catalogue.isEmpty()) return fail(QStringLiteral("--truth needs --catalogue"));
        const QDir dir(parser.value(truth_option));
        // mkpath creates every missing directory and also succeeds when the directory already
        // exists.
        if (!QDir().mkpath(dir.path())) return fail(QStringLiteral("cannot create %1").arg(dir.path()));
        const QDateTime from = parse_sim_datetime(parser.value(truth_from_option));
        const QDateTime to = parse_sim_datetime(parser.value(truth_to_option));
        // An unset date option parses to an invalid date, so giving only one of the two options
        // fails here.
        if ((parser.isSet(truth_from_option) || parser.isSet(truth_to_option)) &&
            (!from.isValid() || !to.isValid()))
            return fail(QStringLiteral("--truth-from and --truth-to take two dates yyyy-MM-dd hh:mm:ss"));
        QStringList warnings;
        for (const sim_sensor& s : sensors) {
            const catalogue_type type = read_catalogue_type(catalogue, s.config().type);
            const sensor_memory& memory = s.memory();
            // Indexes of every page, so the plain .tsv covers the whole memory without date
            // limits.
            std::vector<size_t> all(memory.pages().size());
            for (size_t i = 0; i < all.size(); ++i)
                all[i] = i;
            const QString base = dir.filePath(serial_text(s.serial()));
            bool written = write_file(base + QLatin1String(".tsv"),
                                      truth_tsv(s.serial(), memory, type, all, {}, {}, &warnings));
            // Written only when --truth-from is valid, which after the check above means
            // --truth-to is valid as well.
            if (from.isValid())
                written =
                    written && write_file(base + QLatin1String("_range.tsv"),
                                          truth_tsv(s.serial(), memory, type, memory.pages_between(from, to),
                                                    from, to, &warnings));
            if (s.config().waveform.enabled) {
                written = written && write_file(base + QLatin1String("_waveform.tsv"),
                                                waveform_truth(s.config(), type.coeffs[4], type.coeffs[5],
                                                               WAVEFORM_TRUTH_CAPTURES));
            }
            // Stops at the first sensor whose files cannot be written; files already written are
            // kept.
            if (!written)
                return fail(QStringLiteral("cannot write the truth of %1").arg(serial_text(s.serial())));
        }
        // Warnings from every sensor are printed after all the files are written, and they do not
        // change the exit status.
        for (const QString& warning : warnings)
            std::fprintf(stderr, "korvana-sim: warning: %s\n", qPrintable(warning));
    }

    QFile log;
    if (parser.isSet(log_option)) {
        log.setFileName(parser.value(log_option));
        if (!log.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
            return fail(QStringLiteral("cannot open the log %1").arg(log.fileName()));
    }
    // Each line is flushed at once, so the log is complete up to the moment the process stops;
    // without --log it writes nothing.
    const auto write_log = [&log](const QString& line) {
        if (!log.isOpen()) return;
        log.write(line.toLatin1() + '\n');
        log.flush();
    };

    // The sensors are moved into the dongle, and the local vector is not used after this.
    sim_dongle dongle(world.dongle, std::move(sensors));
    dongle.log = write_log;
    // Gives the dongle the truth directory for write_firmware_truth at exit.
    if (parser.isSet(truth_option)) dongle.set_truth_dir(parser.value(truth_option));

    // A single action with an empty mask serves all four signals; the handler only sets flags.
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigset_t handled;
    sigemptyset(&handled);
    for (int sig : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2}) {
        sigaction(sig, &action, nullptr);
        sigaddset(&handled, sig);
    }
    // With SIGPIPE ignored, a write the other side cannot take returns an error instead of ending
    // the process.
    std::signal(SIGPIPE, SIG_IGN);
    // The signals are only let in while waiting, so none is lost between a check and the wait.
    sigset_t waiting;
    // The four signals are blocked from here on. waiting is the previous mask without them, and it
    // is passed only to ppoll, which lets them in for the length of the wait. A signal that
    // arrives while the loop runs is held and ends the next wait at once.
    sigprocmask(SIG_BLOCK, &handled, &waiting);
    sigdelset(&waiting, SIGTERM);
    sigdelset(&waiting, SIGINT);
    sigdelset(&waiting, SIGUSR1);
    sigdelset(&waiting, SIGUSR2);

    pty_link line;
    // Paced unless --unpaced is given.
    if (!line.open(parser.value(link_option), !parser.isSet(unpaced_option), &error)) return fail(error);
    // The link and the terminal behind it are printed and flushed at once, so a reader of stdout
    // sees them before any traffic.
    std::fprintf(stdout, "korvana-sim: %s -> %s\n", qPrintable(parser.value(link_option)),
                 qPrintable(line.slave_name()));
    std::fflush(stdout);

    // Upper bound of one wait, so the flags and any pending output are looked at again at least
    // every 200 ms.
    constexpr int64_t IDLE_WAIT_US = 200000;
    while (!stop_requested) {
        if (other_dongle_requested) {
            other_dongle_requested = 0;
            dongle.report_other_dongle();
        }
        if (replug_requested) {
            replug_requested = 0;
            dongle.replug();
            // After a replug the terminal returns to the rate a freshly plugged port shows.
            line.reset_rate();
        }
        // Both clocks are read once per pass: the steady one drives the line and the wall one
        // drives the dongle.
        const int64_t now_us = monotonic_us();
        const int64_t now_ms = wall_ms();
        // Bytes the terminal refused on an earlier pass go out before anything new is queued.
        line.flush();
        // In the update mode the pace is the update baud divided by ten bits a byte; otherwise it
        // is the normal line rate of 25000 bytes per second.
        line.set_pace(dongle.in_update_mode() ? DONGLE_UPDATE_BAUD / 10 : LINE_BYTES_PER_SECOND);
        // Raw bytes go before frames. Each send keeps the line busy for the transmission time, so
        // the inner loop ends when the line is busy or both queues are empty.
        while (line.line_free(now_us)) {
            const QByteArray raw = dongle.take_raw(now_ms);
            if (!raw.isEmpty()) {
                write_log(log_line("TX-RAW", raw));
                line.send(raw, now_us);
                continue;
            }
            const QByteArray frame = dongle.take_frame(now_ms);
            if (frame.isEmpty()) break;
            write_log(log_line("TX", frame));
            line.send(frame, now_us);
        }
        // The wait is at most 200 ms. When nothing is pending and the dongle has something due, it
        // is the later of the due time and the moment the line frees, capped at 200 ms. Example:
        // due in 30 ms and line free in 5 ms gives 30 ms; due already past and line free in 8 ms
        // gives 8 ms.
        int64_t wait_us = IDLE_WAIT_US;
        const int64_t due = dongle.next_due();
        if (!line.has_pending_output() && due >= 0) {
            const int64_t until_due = std::max<int64_t>(0, (due - now_ms) * 1000);
            wait_us = std::min(wait_us, std::max(until_due, line.free_at(now_us) - now_us));
        }
        // Input is always watched, and room for output only while queued bytes wait, so a full
        // terminal wakes the loop as soon as it drains.
        pollfd fd{line.fd(), static_cast<short>(POLLIN | (line.has_pending_output() ? POLLOUT : 0)), 0};
        const timespec timeout{static_cast<time_t>(wait_us / 1000000),
                               static_cast<long>(wait_us % 1000000) * 1000};
        // ppoll returns on input, room for output, timeout or a signal (then -1); only input leads
        // to a receive, and the client's rate is read each time in case it changed.
        if (ppoll(&fd, 1, &timeout, &waiting) > 0 && (fd.revents & POLLIN)) {
            dongle.set_line_rate(line.client_rate());
            // A fresh wall time, since the wait may have taken up to 200 ms.
            dongle.receive(line.read_available(), wall_ms());
        }
    }
    // Runs only after a stop signal ends the loop, so the firmware the devices assembled is
    // written at exit.
    dongle.write_firmware_truth();
    return 0;
}
