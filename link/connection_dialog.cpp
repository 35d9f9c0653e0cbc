/*
 * Builds the connection bar and drives the connection to the dongle. refreshComList rebuilds the
 * port list from the system's ports plus the port stored in sensor.ini, selects the stored one and
 * ends with tryToOpenConnection, which opens the port through the engine, lets check_channel find
 * or set the radio channel, and only then stores the port and sets the dongle clock. The
 * `refreshing` flag and connecting the port combo's signal last keep list rebuilding from starting
 * extra attempts. setchan sends the channel chosen in the combo, and confirmed_channel decides
 * whether a channel shown again counts as a change.
 */
#include "link/connection_dialog.h"

#include "codec/ini_text.h"
#include "link/wireless_system.h"

#include <QComboBox>
#include <QDebug>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>

namespace {
const QString SETTINGS_FILE = QStringLiteral("sensor.ini");
const QString PORT_GROUP = QStringLiteral("COM");
const QString PORT_NAME_KEY = QStringLiteral("COM_PORT");
const QString PORT_KEY = PORT_GROUP + QLatin1Char('/') + PORT_NAME_KEY;
constexpr int MESSAGE_CLEAR_MS = 2000;
constexpr uint8_t DEFAULT_CHANNEL = 22;
constexpr int V1_DONGLE = -2;

QLabel* right_label(const QString& text) {
    auto* label = new QLabel(text);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}
} // namespace

ConnectionDialog::ConnectionDialog(wireless_system* engine) : engine(engine) {
    message_timer.setSingleShot(true);
    connect(&message_timer, &QTimer::timeout, this, &ConnectionDialog::clear_message);

    port_box = new QComboBox;
    port_box->setMinimumWidth(140);
    refresh_list_button = new QPushButton(tr("Refresh List"));
    channel_box = new QComboBox;
    // Sixteen items, channels 11 to 26, each shown in decimal and hex, e.g. "15 (0xf)"; the "~"
    // item after them sits at UNKNOWN_CHANNEL_ITEM.
    for (int ch = FIRST_CHANNEL; ch < FIRST_CHANNEL + UNKNOWN_CHANNEL_ITEM; ++ch)
        channel_box->addItem(QString("%1 (0x%2)").arg(ch).arg(ch, 0, 16));
    channel_box->addItem("~");
    message_label = new QLabel;
    message_label->setTextFormat(Qt::RichText);

    auto* row = new QHBoxLayout;
    row->addWidget(right_label(tr("Com Port :")));
    row->addWidget(port_box);
    row->addWidget(refresh_list_button);
    row->addWidget(right_label(tr("Channel :")));
    row->addWidget(channel_box);
    row->addWidget(message_label, 1);
    auto* column = new QVBoxLayout(this);
    column->addLayout(row);

    channel_box->setCurrentIndex(UNKNOWN_CHANNEL_ITEM);
    connect(refresh_list_button, &QPushButton::clicked, this, &ConnectionDialog::refreshComList);
    connect(channel_box, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ConnectionDialog::setchan);

    connect(engine, &wireless_system::link_lost, this, [this] {
        show_message(tr("<font color=red>Dongle disconnected. Plug it in and press Refresh List.</font>"));
    });

    if (refreshComList()) tryToOpenConnection();
    // Connected last, so building the list above makes no attempts of its own.
    connect(port_box, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ConnectionDialog::tryToOpenConnection);
}

QString ConnectionDialog::message() const {
    return message_label->text();
}

void ConnectionDialog::show_message(const QString& text) {
    message_timer.stop();
    message_label->setText(text);
}

bool ConnectionDialog::refreshComList() {
    if (refreshing) return false;
    refreshing = true;
    ports.clear();
    port_box->clear();

    ports = enumerate_ports();
    // sensor.ini is the hand-edited sensor catalogue too: read and write it as text (see ini_text.h).
    const QHash<QString, QString> settings = read_ini_values(SETTINGS_FILE);
    const bool has_stored = settings.contains(PORT_KEY);
    const QString stored = settings.value(PORT_KEY);
    // The system does not list pseudo-terminals or by-id links; a stored one that exists is still offered.
    const bool listed =
        std::any_of(ports.cbegin(), ports.cend(), [&](const port_info& p) { return p.port_name == stored; });
    // A stored path missing from the system list is appended with its path as both display and
    // port name, so the match loop below can select it.
    if (has_stored && !listed && QFileInfo::exists(stored)) ports.append({stored, stored});

    for (const port_info& p : qAsConst(ports))
        port_box->addItem(p.friend_name);
    // With several ports nothing is selected (-1) until the stored one is found, so no port is
    // tried at random; with one port it is selected and tried.
    port_box->setCurrentIndex(ports.size() > 1 ? -1 : 0);

    bool found = false;
    if (has_stored) {
        // If the stored name appears more than once, the last match stays selected.
        for (int i = 0; i < ports.size(); ++i) {
            if (ports[i].port_name != stored) continue;
            port_box->setCurrentIndex(i);
            found = true;
        }
    }
    refreshing = false;
    tryToOpenConnection();
    return found;
}

void ConnectionDialog::tryToOpenConnection() {
    if (refreshing) return;
    show_message(tr("Trying to open connection..."));
    const int index = port_box->currentIndex();
    // With no selection the attempt stops here, and the "trying" text stays shown.
    if (index < 0) return;

    const QString name = ports[index].port_name;
    if (!engine->open_port(name)) {
        show_message(tr("<font color=red>Unable to open connection.</font>"));
        return;
    }
    if (check_channel()) {
        // check_channel has just moved the combo to the dongle's channel, so the index maps back
        // to it: index 4 gives channel 15.
        confirmed_channel = channel_box->currentIndex() + FIRST_CHANNEL;
        show_message(tr("<font color=green>Connection OK</font>"));
        // Only a confirmed dongle replaces the remembered port.
        write_ini_value(SETTINGS_FILE, PORT_GROUP, PORT_NAME_KEY, name);
        engine->set_dongle_clock();
    } else if (engine->get_dongle_version() == V1_DONGLE) {
        show_message(tr("<font color=red>Dongle V1 detected, please use  first version of Korvana software "
                        "(not V2).</font>"));
    } else {
        show_message(tr("<font color=red>No dongle on this COM.</font>"));
    }
}

bool ConnectionDialog::check_channel() {
    const uint8_t ch = engine->get_channel();
    // A dongle that does not answer gives 0, which falls outside 11..26 and leads to the default
    // channel being set.
    if (ch >= FIRST_CHANNEL && ch < FIRST_CHANNEL + UNKNOWN_CHANNEL_ITEM) {
        // Back on the channel the list was heard on (e.g. after trying a port without a dongle, which left
        // the combo on "~"): nothing changes on the radio, so the channel is not sent again nor the list
        // emptied.
        std::optional<QSignalBlocker> unchanged;
        // Blocking the combo keeps setchan from firing, so the channel is not sent again and the
        // sensor list is not emptied; the blocker ends with this scope.
        if (ch == confirmed_channel) unchanged.emplace(channel_box);
        channel_box->setCurrentIndex(ch - FIRST_CHANNEL);
        return true;
    }
    // Channel 22 maps to combo item 11; the dongle is asked again rather than trusting
    // set_channel's result.
    engine->set_channel(DEFAULT_CHANNEL, true);
    if (engine->get_channel() == DEFAULT_CHANNEL) {
        channel_box->setCurrentIndex(DEFAULT_CHANNEL - FIRST_CHANNEL);
        return true;
    }
    // Showing "~" fires setchan, which returns at once for that item.
    channel_box->setCurrentIndex(UNKNOWN_CHANNEL_ITEM);
    return false;
}

void ConnectionDialog::setchan() {
    // The "unknown" item names no channel: the dongle stays where it is and the sensor list is kept.
    if (channel_box->currentIndex() == UNKNOWN_CHANNEL_ITEM) return;
    const auto ch = static_cast<uint8_t>(channel_box->currentIndex() + FIRST_CHANNEL);
    qDebug() << "channel: " << int(ch);
    const int8_t result = engine->set_channel(ch, true);
    // A failed change stores -1, so no channel counts as confirmed on the next check_channel.
    confirmed_channel = result;
    if (result >= 0) {
        show_message(tr("<font color=green>Channel successfully changed."));
        // The success text clears after 2000 ms unless show_message replaces it first and stops
        // the timer.
        message_timer.start(MESSAGE_CLEAR_MS);
    } else {
        show_message(tr("<font color=red>Unable to set new channel."));
    }
}

void ConnectionDialog::clear_message() {
    message_label->setText(QString());
}
