#pragma once
// The command line of korvana-cli: one command and its options, checked before the dongle is touched.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>

enum class cli_command { none, ports, detect, download, set_time };

// Exit statuses.
constexpr int EXIT_ALL_COMPLETE = 0;
constexpr int EXIT_INCOMPLETE = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_NO_DONGLE = 3;

struct cli_options {
    cli_command command = cli_command::none;
    bool help = false;
    QString port; // empty: the port stored in the catalogue file
    QString catalogue = QStringLiteral("sensor.ini");
    int detect_seconds = 5;
    QString out_dir; // empty: the window's output folder, else the working directory
    bool between_dates = false;
    QDateTime from;
    QDateTime to;
    // The sensors: serials given, a list file, or detection (exactly one of them for download and set-time).
    QList<uint32_t> serials;
    QString list_file;
    bool detect = false;
};

// args without the program name. False with a message for a usage error.
bool parse_cli(const QStringList& args, cli_options* out, QString* error);
// The help of a command, or of the program for cli_command::none.
QString cli_help(cli_command command);
// "yyyy-MM-dd", "yyyy-MM-dd hh:mm", "yyyy-MM-dd hh:mm:ss" (a 'T' may stand for the blank), local time.
QDateTime parse_cli_datetime(const QString& text);
