#pragma once
// The per-sensor advanced window: replaces one sensor's firmware over the radio from an S-record file. A
// thin view over sensor_update; its button starts an update and, while one runs, cancels it.
#include <QWidget>
#include <cstdint>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class sensor_update;
class wireless_system;

class advanced_window : public QWidget {
    Q_OBJECT
  public:
    // The sensor is the one at registry index `index` now; the window keeps its serial from here on.
    advanced_window(wireless_system* engine, uint8_t index, QWidget* parent = nullptr);

    // Reads and checks the file, then starts the update; a refused file sends nothing.
    void start_update(const QString& path);
    bool update_active() const;

    // The file dialog; tests put their own chooser here. Takes the start path, returns the choice or "".
    std::function<QString(const QString&)> choose_file;

    wireless_system* engine;
    uint8_t sensor_index;
    uint32_t serial;
    sensor_update* update;
    QPushButton* program_button;
    QLabel* fw_status_label;
    QProgressBar* progress_bar;

  signals:
    void closingWindow();

  public slots:
    void program_clicked();
    void sensor_changed(uint8_t index, uint8_t code);

  protected:
    // Refused while an update runs: the channel and the sensor would be left half-way.
    void closeEvent(QCloseEvent* event) override;

  private:
    void update_finished(bool completed, bool cancelled);
};
