/*
 * Turns the tool's command-line words into a cli_options value and gives the help text of each
 * command. parse_cli reads the command as the first word, then each option, refusing those the
 * command does not take, then checks the dates and the sensor choice together; it writes the
 * result only on success and otherwise sets the error text and returns false. Dates are read by
 * parse_cli_datetime, which accepts three formats, and cli_help returns a command's text or, for
 * none, the program's.
 */
#include "cli/cli_options.h"

#include "data/sensor_list.h"

namespace {

// Maps a command word to its enum value; parse_cli scans the whole table and keeps the match,
// leaving none when no word matches.
struct command_name {
    const char* name;
    cli_command command;
};
constexpr command_name COMMANDS[] = {{"ports", cli_command::ports},
                                     {"detect", cli_command::detect},
                                     {"download", cli_command::download},
                                     {"set-time", cli_command::set_time}};

// Returned by help_of for cli_command::none, which is what a bare --help or -h leaves as the
// command.
const char* const PROGRAM_HELP =
    "Usage: korvana-cli COMMAND [OPTIONS]\n"
    "Runs the sensors of a Korvana installation through its USB dongle, without a window.\n"
    "\n"
    "Commands:\n"
    "  ports      list the serial ports and the stored one\n"
    "  detect     list the sensors that answer\n"
    "  download   download sensors' memories into .tsv (and .pdc) files\n"
    "  set-time   set sensors' clocks from this PC\n"
    "\n"
    "korvana-cli COMMAND --help describes a command.\n"
    "Exit status: 0 every sensor completed, 1 a download incomplete or a sensor failed (named in the\n"
    "summary), 2 usage error, 3 no dongle answers.\n"
    "The engine's trace goes to the standard error when KORVANA_CLI_DEBUG is set.\n";

// Appended to the help of every command except ports, which takes only --catalogue.
const char* const COMMON_OPTIONS =
    "  --port NAME        the dongle's serial port (default: the port stored in the catalogue file)\n"
    "  --catalogue FILE   sensor catalogue (default: sensor.ini in the working directory)\n";

// Appended only to download and set-time, the commands whose sensors parse_cli requires to come
// from exactly one of these three sources.
const char* const SENSOR_CHOICE =
    "Sensors, exactly one of:\n"
    "  SERIAL...          serial numbers (up to 8 hexadecimal digits)\n"
    "  --list FILE        a sensor list file as the window exports it\n"
    "  --detect           the sensors that answer a detection (see --seconds)\n";

QString help_of(cli_command command) {
    switch (command) {
    case cli_command::ports:
        return QStringLiteral("Usage: korvana-cli ports [--catalogue FILE]\n"
                              "Lists the serial ports (name, tab, description), then the port stored in the "
                              "catalogue file.\n");
    case cli_command::detect:
        return QStringLiteral("Usage: korvana-cli detect [--seconds N] [--port NAME] [--catalogue FILE]\n"
                              "Prints the sensors that answer within N seconds (default 5), one a line, "
                              "tab-separated:\nserial, type, version, battery, memory used, clock drift "
                              "(sensor minus PC).\n\nOptions:\n  --seconds N        how long to listen\n") +
               COMMON_OPTIONS;
    case cli_command::download:
        return QStringLiteral(
                   "Usage: korvana-cli download [--out DIR] [--from DATE --to DATE] "
                   "(SERIAL... | --list FILE | --detect)\n"
                   "Downloads every sensor's memory, or the records between two dates, into the files the "
                   "window writes.\nProgress goes to the standard error when it is a terminal; a summary "
                   "line per sensor to the standard output.\n\nOptions:\n"
                   "  --out DIR          output folder (default: the window's output folder)\n"
                   "  --from DATE        first record time, yyyy-MM-dd[ hh:mm[:ss]], local time\n"
                   "  --to DATE          last record time (with --from)\n"
                   "  --seconds N        with --detect: how long to listen (default 5)\n") +
               COMMON_OPTIONS + SENSOR_CHOICE;
    case cli_command::set_time:
        return QStringLiteral("Usage: korvana-cli set-time (SERIAL... | --list FILE | --detect)\n"
                              "Sets each sensor's clock from this PC's clock.\n\nOptions:\n"
                              "  --seconds N        with --detect: how long to listen (default 5)\n") +
               COMMON_OPTIONS + SENSOR_CHOICE;
    case cli_command::none:
        break;
    }
    return QString::fromLatin1(PROGRAM_HELP);
}

} // namespace

QString cli_help(cli_command command) {
    return help_of(command);
}

// Trims and turns every 'T' into a space, then tries the longest format first; a date alone parses
// to that day at midnight, and text matching no format yields an invalid QDateTime that parse_cli
// reports as an error.
QDateTime parse_cli_datetime(const QString& text) {
    QString t = text.trimmed();
    t.replace(QLatin1Char('T'), QLatin1Char(' '));
    for (const char* format : {"yyyy-MM-dd hh:mm:ss", "yyyy-MM-dd hh:mm", "yyyy-MM-dd"}) {
        const QDateTime d = QDateTime::fromString(t, QString::fromLatin1(format));
        if (d.isValid()) return d;
    }
    return {};
}

// Everything goes into the local o, and *out is assigned only where true is returned, so on
// failure the caller's options are left as they were and only *error changes.
bool parse_cli(const QStringList& args, cli_options* out, QString* error) {
    cli_options o;
    auto fail = [error](const QString& message) {
        *error = message;
        return false;
    };
    int k = 0;
    // A leading --help or -h succeeds with no command, so the caller shows the program help; any
    // words after it are not looked at.
    if (k < args.size() && (args[k] == QLatin1String("--help") || args[k] == QLatin1String("-h"))) {
        o.help = true;
        *out = o;
        return true;
    }
    if (k >= args.size()) return fail(QStringLiteral("no command given"));
    for (const command_name& c : COMMANDS)
        if (args[k] == QLatin1String(c.name)) o.command = c.command;
    // A word that matches no table entry leaves the command at none, which is reported as unknown.
    if (o.command == cli_command::none) return fail(QStringLiteral("unknown command \"%1\"").arg(args[k]));
    ++k;

    // Only download and set-time take sensors; for the other two, serials, --list and --detect are
    // refused by allowed.
    const bool takes_sensors = o.command == cli_command::download || o.command == cli_command::set_time;
    QString from_text;
    QString to_text;
    for (; k < args.size(); ++k) {
        const QString& a = args[k];
        // Takes the next word whatever it is and moves k past it, so "--port --detect" sets the
        // port to "--detect"; an option that is the last word fails instead.
        auto value = [&](QString* into) {
            if (k + 1 >= args.size()) return fail(QStringLiteral("%1 needs a value").arg(a));
            *into = args[++k];
            return true;
        };
        // Returns true when the option fits the command, else records the error; the calls are
        // chained with || so that a refused option never consumes its value.
        auto allowed = [&](bool ok) {
            return ok ? true : fail(QStringLiteral("%1 is not an option of this command").arg(a));
        };
        QString v;
        // A later --help does not stop parsing: words after it are still checked, and an unknown
        // option or bad value still fails.
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            o.help = true;
        } else if (a == QLatin1String("--port")) {
            if (!allowed(o.command != cli_command::ports) || !value(&o.port)) return false;
        } else if (a == QLatin1String("--catalogue")) {
            if (!value(&o.catalogue)) return false;
        } else if (a == QLatin1String("--seconds")) {
            if (!allowed(o.command != cli_command::ports) || !value(&v)) return false;
            bool ok = false;
            o.detect_seconds = v.toInt(&ok);
            // toInt clears ok for non-numeric text, so "abc", "0" and "3601" all give the same
            // range error.
            if (!ok || o.detect_seconds < 1 || o.detect_seconds > 3600)
                return fail(QStringLiteral("--seconds takes a number of seconds from 1 to 3600"));
        } else if (a == QLatin1String("--out")) {
            if (!allowed(o.command == cli_command::download) || !value(&o.out_dir)) return false;
        } else if (a == QLatin1String("--from")) {
            if (!allowed(o.command == cli_command::download) || !value(&from_text)) return false;
        } else if (a == QLatin1String("--to")) {
            if (!allowed(o.command == cli_command::download) || !value(&to_text)) return false;
        } else if (a == QLatin1String("--list")) {
            if (!allowed(takes_sensors) || !value(&o.list_file)) return false;
        } else if (a == QLatin1String("--detect")) {
            if (!allowed(takes_sensors)) return false;
            o.detect = true;
        } else if (a.startsWith(QLatin1Char('-'))) {
            return fail(QStringLiteral("unknown option %1").arg(a));
        } else {
            // A bare word is a serial; repeats are kept once, in the order first given.
            if (!allowed(takes_sensors)) return false;
            uint32_t serial = 0;
            if (!parse_serial(a, &serial))
                return fail(
                    QStringLiteral("\"%1\" is not a serial number (up to 8 hexadecimal digits)").arg(a));
            if (!o.serials.contains(serial)) o.serials << serial;
        }
    }
    // Help returns before the cross-checks, so "download --help" succeeds without naming any
    // sensors.
    if (o.help) {
        *out = o;
        return true;
    }

    // The dates are checked only when either is given: both are then required, each must parse,
    // and from may equal to but not come after it.
    if (!from_text.isEmpty() || !to_text.isEmpty()) {
        if (from_text.isEmpty() || to_text.isEmpty())
            return fail(QStringLiteral("--from and --to go together"));
        o.from = parse_cli_datetime(from_text);
        o.to = parse_cli_datetime(to_text);
        if (!o.from.isValid()) return fail(QStringLiteral("--from: \"%1\" is not a date").arg(from_text));
        if (!o.to.isValid()) return fail(QStringLiteral("--to: \"%1\" is not a date").arg(to_text));
        if (o.from > o.to) return fail(QStringLiteral("--from is later than --to"));
        o.between_dates = true;
    }
    // Counts the sources given: serials with --detect makes two, nothing makes zero, and both
    // fail.
    if (takes_sensors) {
        const int choices = int(!o.serials.isEmpty()) + int(!o.list_file.isEmpty()) + int(o.detect);
        if (choices != 1)
            return fail(QStringLiteral(
                "name the sensors with exactly one of: serial numbers, --list FILE, --detect"));
    }
    *out = o;
    return true;
}
