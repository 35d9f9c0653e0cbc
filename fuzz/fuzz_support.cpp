#include "fuzz/fuzz_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>

namespace {

// Types 12 and 41 of listed_serials. The counter type has a third counter (its wraps are counted without a
// high word from the page) and a channel whose coefficient and decimals take the text off the fast path.
const char catalogue[] = R"([12]
TITLE=Thermo-hygro
TITLE_DATA="Temperature;Humidity"
NB_DATA=2
COEFF="0.01;0.1"
FORMAT="2;1"
UNIT="C;%RH"
SIZE="0;0"

[41]
TITLE=Pulse counter
TITLE_DATA="Pulses;Flow;Pulses 2;Pulses 3;Energy"
NB_DATA=5
COEFF="1;0.1;1;1;1e30"
FORMAT="0;1;0;0;25"
UNIT="imp;l/h;imp;imp;J"
SIZE="1;0;1;1;0"
)";

void discard_message(QtMsgType, const QMessageLogContext&, const QString&) {}

QTemporaryDir* working_dir = nullptr;

} // namespace

void enter_fuzz_environment() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "korvana-fuzz";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
    qInstallMessageHandler(discard_message);
    working_dir = new QTemporaryDir;
    if (!working_dir->isValid()) std::abort();
    // The folder goes with the process, also when a fuzzer stops it by exit().
    std::atexit([] { delete working_dir; });
    QFile file(working_dir->filePath(QStringLiteral("sensor.ini")));
    if (!file.open(QIODevice::WriteOnly) || file.write(catalogue) != qint64(sizeof catalogue - 1))
        std::abort();
}

fuzz_working_dir::fuzz_working_dir() : previous(QDir::currentPath()) {
    if (!working_dir || !QDir::setCurrent(working_dir->path())) std::abort();
}

fuzz_working_dir::~fuzz_working_dir() {
    QDir::setCurrent(previous);
}

QString fuzz_working_dir::fresh_output_folder() const {
    QDir folder(working_dir->filePath(QStringLiteral("out")));
    folder.removeRecursively();
    if (!folder.mkpath(QStringLiteral("."))) std::abort();
    return folder.absolutePath();
}
