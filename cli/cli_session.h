#pragma once
// One run of korvana-cli: connects the engine to the dongle, then detects, downloads or sets clocks, and
// reports on the standard output (results) and the standard error (progress and problems).
#include "cli/cli_options.h"
#include "link/wireless_system.h"

#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>

// What became of one sensor's action.
struct sensor_outcome {
    bool complete = false;
    QString text; // "complete, 1234 rows" or why it is not
};

// A sensor's action, judged from its record once the run is over: complete only when the sensor ended it and
// its download lost nothing (the engine puts every loss it knows of in dl_error).
sensor_outcome outcome_of(const sensor_record& sensor, bool ended, bool download, bool interrupted);

class cli_session : public QObject {
    Q_OBJECT
  public:
    explicit cli_session(const cli_options& options);
    int run();

  private:
    int list_ports();
    // Opens the port and makes sure a dongle answers on a valid channel; false after saying why.
    bool connect_dongle();
    // Listens for sensors' status reports for the given seconds; every sensor heard is in the registry.
    void detect_sensors(int seconds);
    int print_detected();
    // Sends one action to each listed sensor and follows it to its end; returns the exit status.
    int run_action(bool download);
    // The sensors the command names, added to the registry; false after a usage message.
    bool list_sensors(QList<uint32_t>* serials);
    // Stops whatever runs and lets the dongle confirm it before an action goes out.
    void stop_and_settle();
    void show_progress(uint8_t index, uint8_t cmd);

    cli_options options;
    QDir output_dir;
    wireless_system engine;
    // Clock drift of each sensor heard, sensor minus PC, in seconds, taken when its report arrived.
    QHash<uint32_t, qint64> drift;
    // When each sensor was last heard, on since_start's clock.
    QHash<uint32_t, qint64> last_heard_ms;
    QElapsedTimer since_start;
    bool progress_to_terminal = false;
};
