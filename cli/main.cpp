// korvana-cli: the engine without a window, for unattended downloads (from cron, say).
#include "cli/cli_options.h"
#include "cli/cli_session.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("korvana-cli"));
    // The engine's diagnostics stay out of the results unless asked for.
    if (qEnvironmentVariableIsEmpty("KORVANA_CLI_DEBUG"))
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
            if (type != QtDebugMsg && type != QtInfoMsg)
                std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        });

    cli_options options;
    QString error;
    if (!parse_cli(app.arguments().mid(1), &options, &error)) {
        std::fprintf(stderr, "korvana-cli: %s\n%s", error.toLocal8Bit().constData(),
                     "Try korvana-cli --help, or korvana-cli COMMAND --help.\n");
        return EXIT_USAGE;
    }
    if (options.help) {
        std::fputs(cli_help(options.command).toLocal8Bit().constData(), stdout);
        return EXIT_ALL_COMPLETE;
    }
    cli_session session(options);
    return session.run();
}
