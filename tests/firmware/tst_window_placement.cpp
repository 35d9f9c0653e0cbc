// Where the dongle's advanced configuration window opens, from its stored position and the desktop size.
#include "firmware/advanced_config_window.h"

#include <QtTest>
#include <optional>

class tst_window_placement : public QObject {
    Q_OBJECT
  private slots:
    void placement_data();
    void placement();
};

// Each row gives a stored position (used only when stored is true), the window's current position
// and the expected result on the 1920x1080 desktop that placement passes.
void tst_window_placement::placement_data() {
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QPoint>("position");
    QTest::addColumn<QPoint>("current");
    QTest::addColumn<QPoint>("placed");
    const QPoint here(50, 60);
    // 1920 - 1500 leaves 420 pixels to the right, enough to keep the stored position; 1530 in the
    // next row leaves 390 and falls back to the current position.
    QTest::newRow("stored, room enough") << true << QPoint(1500, 300) << here << QPoint(1500, 300);
    QTest::newRow("stored, 390 wide left: ignored") << true << QPoint(1530, 300) << here << here;
    // A negative stored coordinate gives the origin, not the current position, as do the
    // off-screen and negative current positions below.
    QTest::newRow("stored x negative") << true << QPoint(-5, 300) << here << QPoint(0, 0);
    QTest::newRow("stored, 100 high left: ignored") << true << QPoint(100, 980) << here << here;
    QTest::newRow("nothing stored") << false << QPoint() << here << here;
    QTest::newRow("current position off screen") << false << QPoint() << QPoint(1600, 60) << QPoint(0, 0);
    QTest::newRow("current position negative") << false << QPoint() << QPoint(-1, 60) << QPoint(0, 0);
}

void tst_window_placement::placement() {
    QFETCH(bool, stored);
    QFETCH(QPoint, position);
    QFETCH(QPoint, current);
    QFETCH(QPoint, placed);
    // With stored false the position column is ignored and nullopt is passed.
    const std::optional<QPoint> saved = stored ? std::optional<QPoint>(position) : std::nullopt;
    QCOMPARE(place_advanced_config_window(saved, current, QSize(1920, 1080)), placed);
}

QTEST_APPLESS_MAIN(tst_window_placement)
#include "tst_window_placement.moc"
