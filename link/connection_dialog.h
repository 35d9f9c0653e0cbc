#pragma once
// The connection bar: port and channel choice, connection to the dongle, one status message. It connects
// by itself at construction to the port stored under "COM/COM_PORT" in sensor.ini.
#include "link/serial_port.h"

#include <QList>
#include <QTimer>
#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;
class wireless_system;

// Channel combo: items 0..15 are radio channels 11..26, the last item means "unknown".
constexpr int FIRST_CHANNEL = 11;
constexpr int CHANNEL_ITEMS = 17;
constexpr int UNKNOWN_CHANNEL_ITEM = 16;

class ConnectionDialog : public QWidget {
    Q_OBJECT
  public:
    // No parent: the main window places the bar in its layout.
    explicit ConnectionDialog(wireless_system* engine);

    QString message() const;
    QComboBox* port_combo() const { return port_box; }
    QComboBox* channel_combo() const { return channel_box; }
    QPushButton* refresh_button() const { return refresh_list_button; }
    const QList<port_info>& port_list() const { return ports; }
    // True while the message is one that clears itself after 2 s.
    bool message_clear_pending() const { return message_timer.isActive(); }

  public slots:
    void tryToOpenConnection();
    // True when the stored port is in the new list.
    bool refreshComList();
    void clear_message();
    void setchan();

  private:
    bool check_channel();
    // Replaces the message; a pending clear belongs to the previous message only.
    void show_message(const QString& text);

    wireless_system* engine;
    QList<port_info> ports;
    bool refreshing = false;
    // The radio channel a dongle last confirmed (-1: none yet). The sensor list was heard on it, so a
    // dongle found again on that channel keeps the list.
    int confirmed_channel = -1;
    QLabel* message_label;
    QTimer message_timer;
    QComboBox* port_box;
    QComboBox* channel_box;
    QPushButton* refresh_list_button;
};
