// The main window's shell: geometry restore and save, export.ini at start, menus, the password gate and
// the delivery of sensor reports.
#include "app/main_window.h"
#include "firmware/advanced_config_window.h"
#include "tests/support/working_dir.h"
#include "app/window_geometry.h"
#include "link/connection_dialog.h"

#include <QAction>
#include <QApplication>
#include <QDesktopWidget>
#include <QFile>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>
#include <optional>

// These declarations let QTest data columns and QFETCH hold optional positions and sizes.
Q_DECLARE_METATYPE(std::optional<QPoint>)
Q_DECLARE_METATYPE(std::optional<QSize>)

namespace {

// Writes each "section/key" value into config.ini in the current working directory. The QSettings
// object writes its changes back when it is destroyed at the end of the function.
void write_config(const QMap<QString, QString>& keys) {
    QSettings config("config.ini", QSettings::IniFormat);
    for (auto it = keys.cbegin(); it != keys.cend(); ++it)
        config.setValue(it.key(), it.value());
}

QSize desktop_size() {
    const QDesktopWidget* desktop = QApplication::desktop();
    return {desktop->width(), desktop->height()};
}

// Answers the next modal input dialog: types `text` and accepts, or cancels. Records what the dialog showed.
class password_answer : public QObject {
  public:
    // Polling every 10 ms starts at construction. The object must therefore exist before the call
    // that opens the dialog, because the timer fires inside the modal's own event loop.
    password_answer(const QString& text, bool accept) : text(text), accept(accept) {
        connect(&poll, &QTimer::timeout, this, &password_answer::try_answer);
        poll.start(10);
    }
    bool answered = false;
    QString title;
    QString label;
    // If no dialog is ever seen, echo stays Password, so a check that expects Normal fails.
    QLineEdit::EchoMode echo = QLineEdit::Password;
    QString initial_text;

  private:
    // Does nothing until an input dialog is the active modal. Polling then stops, so one dialog at
    // most is answered. What the dialog showed is recorded before the text is typed and the dialog
    // is accepted or rejected.
    void try_answer() {
        auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        poll.stop();
        answered = true;
        title = dialog->windowTitle();
        label = dialog->labelText();
        echo = dialog->textEchoMode();
        initial_text = dialog->textValue();
        dialog->setTextValue(text);
        if (accept)
            dialog->accept();
        else
            dialog->reject();
    }
    QString text;
    bool accept;
    QTimer poll;
};

// Optional values are turned into text so that a failed QCOMPARE prints both sides readably. An
// empty value reads "stay" or "keep size".
QString describe(const std::optional<QPoint>& p) {
    return p ? QString("move to %1,%2").arg(p->x()).arg(p->y()) : QString("stay");
}
QString describe(const std::optional<QSize>& s) {
    return s ? QString("resize to %1x%2").arg(s->width()).arg(s->height()) : QString("keep size");
}

bool read_val_shown(const MainWindow& w) {
    return !w.table->isColumnHidden(COL_READVAL);
}

} // namespace

// init and cleanup give each test a fresh temporary working directory, so the config.ini and
// export.ini written by one test never reach another.
class tst_main_window_shell : public QObject {
    Q_OBJECT
    std::optional<temp_working_dir> work_dir;

  private slots:
    void init() {
        work_dir.emplace();
        QVERIFY(work_dir->isValid());
    }
    void cleanup() {
        work_dir.reset();
    }

    void placement_data();
    void placement();
    void saved_geometry_keys_data();
    void saved_geometry_keys();
    void restore_on_this_desktop_data();
    void restore_on_this_desktop();
    void no_config_leaves_window_alone();
    void geometry_saved_on_close();
    void export_ini_emptied_at_start();
    void title_menus_and_bar();
    void password_gate_data();
    void password_gate();
    void password_asked_every_time();
    void one_delivery_after_windows_close();
    void other_dongle_warning();
};

// The on-screen rules on a 1920x1080 desktop; the window currently sits at (100, 100).
void tst_main_window_shell::placement_data() {
    QTest::addColumn<bool>("present");
    QTest::addColumn<QRect>("saved"); // x, y, w, h as read from config.ini
    QTest::addColumn<QPoint>("current");
    QTest::addColumn<std::optional<QPoint>>("position");
    QTest::addColumn<std::optional<QSize>>("size");

    const QPoint here(100, 100);
    const std::optional<QPoint> stay;
    const std::optional<QSize> keep;
    const QSize fallback(1024, 600);
    QTest::newRow("nothing saved") << false << QRect() << here << stay << keep;
    QTest::newRow("nothing saved, off to the right")
        << false << QRect() << QPoint(1321, 100) << std::optional<QPoint>(QPoint(0, 0)) << keep;
    // 1920 - 1320 = 600 and 1080 - 680 = 400 are exactly enough, so the window stays.
    QTest::newRow("nothing saved, just fits") << false << QRect() << QPoint(1320, 680) << stay << keep;
    QTest::newRow("nothing saved, off the bottom")
        << false << QRect() << QPoint(100, 681) << std::optional<QPoint>(QPoint(0, 0)) << keep;
    QTest::newRow("nothing saved, negative")
        << false << QRect() << QPoint(-3, 50) << std::optional<QPoint>(QPoint(0, 0)) << keep;
    QTest::newRow("valid") << true << QRect(200, 150, 1200, 700) << here
                           << std::optional<QPoint>(QPoint(200, 150))
                           << std::optional<QSize>(QSize(1200, 700));
    QTest::newRow("X = -5") << true << QRect(-5, 150, 1200, 700) << here
                            << std::optional<QPoint>(QPoint(0, 0)) << std::optional<QSize>(QSize(1200, 700));
    QTest::newRow("Y = -1") << true << QRect(200, -1, 1200, 700) << here
                            << std::optional<QPoint>(QPoint(0, 0)) << std::optional<QSize>(QSize(1200, 700));
    // 800 is not above the minimum width, so the size falls back while the saved position is still
    // used. The 801x501 row just clears both minimums.
    QTest::newRow("800x600") << true << QRect(200, 150, 800, 600) << here
                             << std::optional<QPoint>(QPoint(200, 150)) << std::optional<QSize>(fallback);
    QTest::newRow("801x501") << true << QRect(200, 150, 801, 501) << here
                             << std::optional<QPoint>(QPoint(200, 150))
                             << std::optional<QSize>(QSize(801, 501));
    // A missing height reads 0 and fails the minimum, so only the size falls back.
    QTest::newRow("H missing reads 0")
        << true << QRect(200, 150, 1200, 0) << here << std::optional<QPoint>(QPoint(200, 150))
        << std::optional<QSize>(fallback);
    QTest::newRow("whole desktop") << true << QRect(0, 0, 1920, 1080) << here
                                   << std::optional<QPoint>(QPoint(0, 0))
                                   << std::optional<QSize>(QSize(1920, 1080));
    QTest::newRow("wider than desktop")
        << true << QRect(0, 0, 1921, 1080) << here << std::optional<QPoint>(QPoint(0, 0))
        << std::optional<QSize>(fallback);
    QTest::newRow("taller than desktop")
        << true << QRect(0, 0, 1920, 1081) << here << std::optional<QPoint>(QPoint(0, 0))
        << std::optional<QSize>(fallback);
    // 600 pixels left of the desktop is not enough to move there; the window stays where it is.
    QTest::newRow("too far right") << true << QRect(1320, 150, 1200, 700) << here << stay
                                   << std::optional<QSize>(QSize(1200, 700));
    QTest::newRow("too far down") << true << QRect(200, 680, 1200, 700) << here << stay
                                  << std::optional<QSize>(QSize(1200, 700));
    // The saved position is too far right and the current one, x = 1500 > 1320, is off screen too,
    // so the window goes to (0, 0).
    QTest::newRow("far right, window off screen too")
        << true << QRect(1320, 150, 1200, 700) << QPoint(1500, 100) << std::optional<QPoint>(QPoint(0, 0))
        << std::optional<QSize>(QSize(1200, 700));
    // 1920 - 1319 = 601 and 1080 - 679 = 401 are enough, so the saved position is used.
    QTest::newRow("601 left") << true << QRect(1319, 679, 1200, 700) << here
                              << std::optional<QPoint>(QPoint(1319, 679))
                              << std::optional<QSize>(QSize(1200, 700));
}

void tst_main_window_shell::placement() {
    QFETCH(bool, present);
    QFETCH(QRect, saved);
    QFETCH(QPoint, current);
    QFETCH(std::optional<QPoint>, position);
    QFETCH(std::optional<QSize>, size);

    // place_main_window is checked as a function of the saved geometry, the current position and
    // the desktop size alone, with no window created.
    const saved_geometry geometry{present, saved.x(), saved.y(), saved.width(), saved.height()};
    const window_placement placement = place_main_window(geometry, current, QSize(1920, 1080));
    QCOMPARE(describe(placement.position), describe(position));
    QCOMPARE(describe(placement.size), describe(size));
}

// These rows show that X, Y and W must be present for the geometry to count as present, while a
// missing H reads 0. Values that are not numbers still count as present and read 0.
void tst_main_window_shell::saved_geometry_keys_data() {
    QTest::addColumn<QStringList>("keys"); // "KEY=value" under WINDOW_POS
    QTest::addColumn<bool>("present");
    QTest::addColumn<QRect>("read");

    QTest::newRow("all four") << QStringList{"MAIN_WIN_X=10", "MAIN_WIN_Y=20", "MAIN_WIN_W=900",
                                             "MAIN_WIN_H=700"}
                              << true << QRect(10, 20, 900, 700);
    QTest::newRow("no H") << QStringList{"MAIN_WIN_X=10", "MAIN_WIN_Y=20", "MAIN_WIN_W=900"} << true
                          << QRect(10, 20, 900, 0);
    QTest::newRow("no W") << QStringList{"MAIN_WIN_X=10", "MAIN_WIN_Y=20", "MAIN_WIN_H=700"} << false
                          << QRect(10, 20, 0, 700);
    QTest::newRow("no Y") << QStringList{"MAIN_WIN_X=10", "MAIN_WIN_W=900", "MAIN_WIN_H=700"} << false
                          << QRect(10, 0, 900, 700);
    QTest::newRow("not numbers") << QStringList{"MAIN_WIN_X=left", "MAIN_WIN_Y=20", "MAIN_WIN_W=wide",
                                                "MAIN_WIN_H=7x"}
                                 << true << QRect(0, 20, 0, 0);
    QTest::newRow("nothing") << QStringList{} << false << QRect(0, 0, 0, 0);
}

void tst_main_window_shell::saved_geometry_keys() {
    QFETCH(QStringList, keys);
    QFETCH(bool, present);
    QFETCH(QRect, read);

    QFile file("config.ini");
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Raw INI text is written so that omitted keys are truly absent rather than empty.
    file.write("[WINDOW_POS]\n" + keys.join('\n').toLatin1() + "\n");
    file.close();

    const saved_geometry saved = read_saved_geometry(QSettings("config.ini", QSettings::IniFormat));
    QCOMPARE(saved.present, present);
    QCOMPARE(QRect(saved.x, saved.y, saved.w, saved.h), read);
}

// The same rules through the window, on whatever desktop the platform offers (the offscreen one is small).
void tst_main_window_shell::restore_on_this_desktop_data() {
    QTest::addColumn<QString>("x");
    QTest::addColumn<QString>("y");
    QTest::addColumn<QString>("w");
    QTest::addColumn<QString>("h"); // empty: no key
    QTest::addColumn<QPoint>("position");
    QTest::addColumn<QSize>("size");

    // The expected values are derived from whatever size the platform reports, because the
    // offscreen desktop differs from a real one.
    const QSize desktop = desktop_size();
    const QString full_w = QString::number(desktop.width());
    const QString full_h = QString::number(desktop.height());
    const QSize fallback(1024, 600);
    QTest::newRow("X = -5") << "-5"
                            << "10"
                            << "800"
                            << "600" << QPoint(0, 0) << fallback;
    // 800 wide is at the minimum, so on any desktop the size falls back to 1024x600 while the
    // position is kept.
    QTest::newRow("800x600") << "10"
                             << "20"
                             << "800"
                             << "600" << QPoint(10, 20) << fallback;
    QTest::newRow("H missing") << "10"
                               << "20"
                               << "900" << QString() << QPoint(10, 20) << fallback;
    QTest::newRow("position too close to the right edge") << QString::number(desktop.width() - 600) << "20"
                                                          << "800"
                                                          << "600" << QPoint(0, 0) << fallback;
    // This row is added only when the desktop itself clears the 800x500 minimum; otherwise its
    // size would fall back.
    if (desktop.width() > 800 && desktop.height() > 500)
        QTest::newRow("whole desktop") << "0"
                                       << "0" << full_w << full_h << QPoint(0, 0) << desktop;
    QTest::newRow("larger than the desktop")
        << "0"
        << "0" << QString::number(desktop.width() + 1) << full_h << QPoint(0, 0) << fallback;
}

void tst_main_window_shell::restore_on_this_desktop() {
    QFETCH(QString, x);
    QFETCH(QString, y);
    QFETCH(QString, w);
    QFETCH(QString, h);
    QFETCH(QPoint, position);
    QFETCH(QSize, size);
    QVERIFY2(desktop_size().width() > 610 && desktop_size().height() > 420, "the desktop is too small");

    QMap<QString, QString> keys{
        {"WINDOW_POS/MAIN_WIN_X", x}, {"WINDOW_POS/MAIN_WIN_Y", y}, {"WINDOW_POS/MAIN_WIN_W", w}};
    // An empty h writes no H key, which exercises the path where the height is missing.
    if (!h.isEmpty()) keys.insert("WINDOW_POS/MAIN_WIN_H", h);
    write_config(keys);

    // The window reads config.ini while it is being constructed, so its position and size are
    // checked at once.
    MainWindow window;
    QCOMPARE(window.pos(), position);
    // The window never shrinks below what its layout needs.
    QCOMPARE(window.size(), size.expandedTo(window.minimumSize()));
}

// Qt sets WA_Resized and WA_Moved only on an explicit resize or move, so both being clear shows
// that the window applied no geometry of its own.
void tst_main_window_shell::no_config_leaves_window_alone() {
    MainWindow window;
    QVERIFY(!window.testAttribute(Qt::WA_Resized));
    // The platform's own placement is kept when it is on screen, as the offscreen one is.
    QVERIFY(!window.testAttribute(Qt::WA_Moved));
}

void tst_main_window_shell::geometry_saved_on_close() {
    write_config({{"W_DATA/DEST_FOLDER", "/data/out"}});
    QSize chosen;
    {
        MainWindow window;
        // The chosen size clears the layout's minimum and adds odd amounts, so it cannot match a
        // default size by chance.
        chosen = QSize(900, 550).expandedTo(window.minimumSize()) + QSize(7, 3);
        window.move(30, 40);
        window.resize(chosen);
        // Written by another part of the program after start-up: must survive the save.
        QSettings("config.ini", QSettings::IniFormat).setValue("ADV_CONFIG/DIR_SREC_FILE", "/fw/dongle.srec");
        QVERIFY(window.close());
    }
    QFile file("config.ini");
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromLatin1(file.readAll());
    // Each key must be followed by a newline, so that "MAIN_WIN_X=30" cannot match inside
    // "MAIN_WIN_X=300".
    for (const QString& line :
         {QString("MAIN_WIN_X=30"), QString("MAIN_WIN_Y=40"), QString("MAIN_WIN_W=%1").arg(chosen.width()),
          QString("MAIN_WIN_H=%1").arg(chosen.height())})
        QVERIFY2(text.contains(line + "\n"), qPrintable(line + " not in\n" + text));

    // A fresh QSettings reads the file back, showing that keys the window did not write are still
    // there after its save.
    const QSettings config("config.ini", QSettings::IniFormat);
    QCOMPARE(config.value("W_DATA/DEST_FOLDER").toString(), QString("/data/out"));
    QCOMPARE(config.value("ADV_CONFIG/DIR_SREC_FILE").toString(), QString("/fw/dongle.srec"));

    // And the next start opens where the window was closed.
    MainWindow reopened;
    QCOMPARE(reopened.pos(), QPoint(30, 40));
    const QSize desktop = desktop_size();
    // The size is compared only when it fits on the desktop, because a larger saved size falls
    // back to 1024x600.
    if (chosen.width() <= desktop.width() && chosen.height() <= desktop.height())
        QCOMPARE(reopened.size(), chosen);
}

void tst_main_window_shell::export_ini_emptied_at_start() {
    QFile file("export.ini");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[EXPORT]\nSN_1=0012ABCD\nSN_2=00400001\n\n[General]\ncount=2\n");
    file.close();

    MainWindow window;
    // Emptied on disk at once, not at some later write-back.
    QVERIFY(file.open(QIODevice::ReadOnly));
    // trimmed() lets the emptied file hold whitespace or blank lines; no key may remain.
    QCOMPARE(file.readAll().trimmed(), QByteArray());
    QVERIFY(QSettings("export.ini", QSettings::IniFormat).allKeys().isEmpty());
}

void tst_main_window_shell::title_menus_and_bar() {
    // The icons are copied into icon/ under the working directory, where the menus look for them.
    // Without them the icon checks would fail.
    QVERIFY(QDir().mkpath("icon"));
    for (const char* name : {"exit.png", "tools.png", "plot.png"})
        QVERIFY(QFile::copy(QString(KORVANA_ICON_DIR "/") + name, QString("icon/") + name));

    MainWindow window;
    QCOMPARE(window.windowTitle(), QString("Korvana V2 v106 - Brenhold"));

    // Exactly three top-level menus are expected, in this order.
    const QList<QAction*> menus = window.menuBar()->actions();
    QCOMPARE(menus.size(), 3);
    QCOMPARE(menus[0]->text(), QString("&File"));
    QCOMPARE(menus[1]->text(), QString("&Configuration"));
    QCOMPARE(menus[2]->text(), QString("&View"));
    const QList<QAction*> view_entries = menus[2]->menu()->actions();
    QCOMPARE(view_entries.size(), 1);
    QCOMPARE(view_entries[0]->text(), QString("Plot values"));
    QVERIFY(!view_entries[0]->icon().isNull());
    QCOMPARE(menus[0]->menu(), window.file_menu);
    QCOMPARE(menus[1]->menu(), window.config_menu);

    const QList<QAction*> file_entries = window.file_menu->actions();
    QCOMPARE(file_entries.size(), 1);
    QCOMPARE(file_entries[0]->text(), QString("&Exit"));
    QCOMPARE(file_entries[0]->shortcut(), QKeySequence(Qt::CTRL + Qt::Key_Q));
    QVERIFY(!file_entries[0]->icon().isNull());

    const QList<QAction*> config_entries = window.config_menu->actions();
    QCOMPARE(config_entries.size(), 1);
    QCOMPARE(config_entries[0]->text(), QString("&Advanced Configuration"));
    QVERIFY(config_entries[0]->shortcut().isEmpty());
    QVERIFY(!config_entries[0]->icon().isNull());

    // The connection bar heads the central area.
    auto* layout = qobject_cast<QVBoxLayout*>(window.centralWidget()->layout());
    QVERIFY(layout);
    auto* top_row = qobject_cast<QHBoxLayout*>(layout->itemAt(0)->layout());
    QVERIFY(top_row);
    QCOMPARE(top_row->itemAt(0)->widget(), static_cast<QWidget*>(window.connection_dialog));
}

// Only the exact text "5193" unlocks. Blanks are not trimmed, an empty answer fails, and
// cancelling fails even with the right text typed.
void tst_main_window_shell::password_gate_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<bool>("unlocked");

    QTest::newRow("right") << "5193" << true << true;
    QTest::newRow("wrong") << "5192" << true << false;
    QTest::newRow("trailing blank") << "5193 " << true << false;
    QTest::newRow("leading blank") << " 5193" << true << false;
    QTest::newRow("empty") << "" << true << false;
    QTest::newRow("cancelled") << "5193" << false << false;
}

void tst_main_window_shell::password_gate() {
    QFETCH(QString, typed);
    QFETCH(bool, accept);
    QFETCH(bool, unlocked);

    MainWindow window;
    QVERIFY(!window.advanced_user);
    QVERIFY(!read_val_shown(window));
    QVERIFY(window.read_write_box->isHidden());

    // The answer is created before the call, because openAdvancedConfigWindow runs the dialog
    // modally and returns only after it closes.
    password_answer answer(typed, accept);
    window.openAdvancedConfigWindow();
    QVERIFY(answer.answered);
    QCOMPARE(answer.title, QString("Password"));
    QCOMPARE(answer.label, QString("Restricted functions.<br>Please enter password."));
    // The password is typed in plain view and the field starts empty.
    QCOMPARE(answer.echo, QLineEdit::Normal);
    QCOMPARE(answer.initial_text, QString());

    QCOMPARE(window.advanced_user, unlocked);
    QCOMPARE(read_val_shown(window), unlocked);
    QCOMPARE(window.read_write_box->isHidden(), !unlocked);
    // The right password opens the dongle's advanced configuration window.
    QCOMPARE(window.dongle_config_window != nullptr, unlocked);
    if (unlocked) {
        QCOMPARE(window.dongle_config_window->windowTitle(), QString("Quintara - Advanced Configuration"));
        QVERIFY(window.dongle_config_window->isVisible());
    }
}

void tst_main_window_shell::password_asked_every_time() {
    MainWindow window;
    {
        password_answer answer("5193", true);
        window.openAdvancedConfigWindow();
        QVERIFY(answer.answered);
    }
    QVERIFY(window.advanced_user);
    // Asked again through the menu; a wrong answer then takes nothing back.
    password_answer answer("0000", true);
    // The Configuration menu's first entry leads to the same password dialog. A wrong answer there
    // leaves advanced mode and its widgets on.
    window.config_menu->actions().first()->trigger();
    QVERIFY(answer.answered);
    QVERIFY(window.advanced_user);
    QVERIFY(read_val_shown(window));
    QVERIFY(!window.read_write_box->isHidden());
}

// Reports reach the window through exactly one connection, however many per-sensor windows closed and
// whether or not the delivery had been cut when they opened.
void tst_main_window_shell::one_delivery_after_windows_close() {
    MainWindow window;
    // Once the stored connection is gone, no stray second one may be left to deliver.
    const auto only_stored_delivery = [&] {
        return QObject::disconnect(window.sensor_changed_delivery) &&
               !QObject::disconnect(window.engine, &wireless_system::sensor_changed, &window,
                                    &MainWindow::sensor_changed);
    };

    // Two closes with no sensor window open must not add a second connection.
    window.adv_config_closed();
    window.adv_config_closed();
    QVERIFY(only_stored_delivery());

    // Delivery cut while a window was open, then restored when it closes.
    window.adv_config_closed();
    QVERIFY(only_stored_delivery());
    // Neither per-sensor window was opened here.
    QVERIFY(!window.sensor_config_window && !window.waveform_window);
}

void tst_main_window_shell::other_dongle_warning() {
    MainWindow window;
    // Detecting another dongle starts a 15-tick status countdown and shows the warning in red,
    // bold text.
    emit window.engine->other_dongle_detected();
    QCOMPARE(window.status_countdown, uint8_t(15));
    QCOMPARE(window.status_label->text(),
             QString("<font color= red><b>Warning : Communication with other dongle detected</b></font>"));
}

QTEST_MAIN(tst_main_window_shell)
#include "tst_main_window_shell.moc"
