// sensor.ini as the operator may leave it: read as the catalogue of every sensor type, then the stored port
// written into it and read back. Input: the file's bytes.
#include "codec/ini_text.h"
#include "fuzz/fuzz_support.h"
#include "link/sensor_catalogue.h"

#include <QFile>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    enter_fuzz_environment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz_working_dir working_dir;
    const QString path = QStringLiteral("fuzz.ini");
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    const QHash<QString, QString> values = read_ini_values(path);
    for (int code = 0; code < 256; ++code)
        read_sensor_type(values, static_cast<uint8_t>(code));

    const QString port = QStringLiteral("/dev/ttyUSB0");
    if (!write_ini_value(path, QStringLiteral("COM"), QStringLiteral("COM_PORT"), port)) std::abort();
    // Whatever else the file holds, the next start finds the port just stored, not another definition.
    if (read_ini_values(path).value(QStringLiteral("COM/COM_PORT")) != port) std::abort();
    return 0;
}
