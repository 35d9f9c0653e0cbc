#pragma once
// The working directory of a window on korvana-sim: the scenario as scenario.ini, the sample catalogue as
// sensor.ini with the simulator's link stored as the port, so that a MainWindow built next connects to it.
#include "tests/support/sim_process.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

// Starts the simulator with args and "--scenario scenario.ini" into sim. Empty on success, else what failed.
QString start_sim_for_window(const QByteArray& scenario, const QStringList& args,
                             std::unique_ptr<sim_process>& sim);
