#pragma once
// The dongle's maintenance window: its firmware version and the dongle firmware upload from an S-record
// file. A thin view over the engine's upload, which it starts and watches through signals.
#include <QPoint>
#include <QSize>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QSettings;
class wireless_system;

// Where the window goes at construction: the stored position when both keys are there and it leaves the
// window's 400 x 100 on a desktop of the given size, then (0, 0) for a negative or off-screen position.
QPoint place_advanced_config_window(std::optional<QPoint> stored, QPoint current, QSize desktop);

class AdvancedConfigWindow : public QWidget {
    Q_OBJECT
  public:
    AdvancedConfigWindow(wireless_system* engine, QWidget* parent = nullptr);
    ~AdvancedConfigWindow() override;

    // Reads and checks the file, then runs the upload; a refused file never puts the dongle in update mode.
    void start_upload(const QString& path);
    bool uploading() const { return upload_running; }

    // The file dialog; tests put their own chooser here. Takes the start path, returns the choice or "".
    std::function<QString(const QString&)> choose_file;

    wireless_system* engine;
    QSettings* settings;
    QPushButton* upload_button;
    QLabel* fw_status_label;
    QProgressBar* progress_bar;

  signals:
    void closingWindow();

  public slots:
    void sendFirm();
    void update_status_line(const QString& text);

  protected:
    // Refused during an upload: the dongle would be left in its update mode with the port at 38400 baud.
    void closeEvent(QCloseEvent* event) override;

  private:
    void upload_progress(int lines_done, int lines_total);
    void upload_finished(int result);
    void show_status(const QString& text);

    bool upload_running = false;
    QString last_status;
};
