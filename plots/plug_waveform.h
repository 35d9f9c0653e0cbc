#pragma once
// The waveform module window: asks one power sensor for waveform captures, one after the other, and shows
// each with its RMS and power figures; can pause, export the display as a PNG image, and remembers where
// it was. Closing takes 100 ms of grace, then the window goes for good.
#include "data/waveform_decode.h"

#include <QMetaObject>
#include <QWidget>
#include <cstdint>

class Plot;
class QGroupBox;
class QLabel;
class QPushButton;
class QSettings;
class QTimer;
class wireless_system;

class plug_waveform : public QWidget {
    Q_OBJECT
  public:
    // Shows itself. index: the sensor's registry index.
    plug_waveform(wireless_system* engine, uint8_t index, QWidget* parent = nullptr);
    ~plug_waveform() override;

    // Decodes the engine's last capture and shows it.
    void show_capture();
    // Saves the plot and its figures as a PNG image, adding ".png" to a name without extension; false when
    // the file could not be written.
    bool export_image(QString file_name);
    // The same, telling the operator when the image could not be saved.
    void export_or_warn(const QString& file_name);

    wireless_system* engine;
    uint8_t sensor_index;
    uint32_t sensor_serial;
    uint16_t serial_low;
    QSettings* settings;
    Plot* plot;
    QGroupBox* plot_box;
    QLabel* voltage_label;
    QLabel* apparent_label;
    QLabel* current_label;
    QLabel* active_label;
    QPushButton* export_button;
    QPushButton* pause_button;
    QTimer* request_timer;
    QTimer* close_timer = nullptr;
    bool requests_stopped = false;
    waveform_display display;
    QMetaObject::Connection capture_delivery;

  signals:
    void waveformClosed();
    void timeout_cfg();

  public slots:
    void export_file();
    void switchPauseRefresh();
    void new_waveform_request();
    void close_window();
    void sensor_changed(uint8_t index, uint8_t cmd);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void restore_position();
};
