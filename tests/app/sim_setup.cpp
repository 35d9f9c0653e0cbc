/*
 * Writes scenario.ini and a copy of the sample sensor.ini, starts the simulator with --scenario
 * appended to args, then stores its link path as the sensor.ini port; returns empty on success,
 * else the step that failed.
 */
#include "tests/app/sim_setup.h"

#include <QFile>
#include <QSettings>

QString start_sim_for_window(const QByteArray& scenario, const QStringList& args,
                             std::unique_ptr<sim_process>& sim) {
    QFile file("scenario.ini");
    if (!file.open(QIODevice::WriteOnly) || file.write(scenario) != scenario.size())
        return "scenario not written";
    file.close();
    if (!QFile::copy(KORVANA_SCENARIO_DIR "/sensor.ini", "sensor.ini")) return "sample sensor.ini not copied";
    // Made owner-writable so the QSettings write of the port below can succeed.
    QFile::setPermissions("sensor.ini", QFile::ReadOwner | QFile::WriteOwner);
    sim = std::make_unique<sim_process>(args + QStringList{"--scenario", "scenario.ini"});
    if (!sim->start()) return sim->error();
    QSettings("sensor.ini", QSettings::IniFormat).setValue("COM/COM_PORT", sim->link_path());
    return QString();
}
