// The waveform window over an engine on an in-memory port: its requests, the captures it shows, pause,
// the two-step close with its saved position, placement and the image export.
#include "codec/frame_codec.h"
#include "link/wireless_system.h"
#include "plots/plug_waveform.h"
#include "plots/waveform_plot.h"
#include "tests/support/memory_port.h"
#include "tests/support/working_dir.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QFileDialog>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QtTest>
#include <functional>
#include <memory>
#include <qwt_plot_curve.h>
#include <qwt_scale_div.h>

namespace {

constexpr uint32_t SENSOR = 0x0026A1B2;

// The two data pages of a capture whose words are given.
std::array<QByteArray, 2> capture_pages(uint32_t serial, const waveform_words& words) {
    // Each capture travels as two 538-byte pages that share one layout and differ only in byte 7
    // and in which byte of each word they carry.
    std::array<QByteArray, 2> pages;
    for (int half = 0; half < 2; ++half) {
        // 538 bytes: a 10-byte head, then 528 data bytes, one for each word of the capture.
        QByteArray p(538, '\0');
        p[0] = 0x74;
        // The serial is stored little-endian at bytes 1 to 4, so 0x0026A1B2 becomes B2 A1 26 00.
        for (int k = 0; k < 4; ++k)
            p[1 + k] = char(serial >> (8 * k));
        p[6] = char(0xFF);
        // Byte 7 holds the page's half, 0 or 1, which is how the pair is told apart.
        p[7] = char(half);
        for (int k = 0; k < 528; ++k)
            p[10 + k] = char(half ? words[k] >> 8 : words[k] & 0xFF);
        pages[half] = p;
    }
    return pages;
}

// A capture: 230 V RMS figures, a voltage step rising at sample 20, 36800 raw current steps an ampere.
waveform_words test_capture(int cal_u = 5888, double amps = 12) {
    waveform_words w{};
    // low writes a 16-bit value little-endian into the low bytes of words k and k+1. It leaves
    // their high bytes untouched, so the two halves can be filled independently.
    const auto low = [&w](int k, int v) {
        w[k] = uint16_t((w[k] & 0xFF00) | (v & 0xFF));
        w[k + 1] = uint16_t((w[k + 1] & 0xFF00) | ((v >> 8) & 0xFF));
    };
    // high writes the given number of bytes of v, least significant first, into the high bytes of
    // consecutive words, keeping their low bytes.
    const auto high = [&w](int k, uint32_t v, int bytes) {
        for (int b = 0; b < bytes; ++b)
            w[k + b] = uint16_t((w[k + b] & 0x00FF) | ((v >> (8 * b)) & 0xFF) << 8);
    };
    low(0, cal_u);
    low(2, 5888);
    // The 143 voltage samples fill the low bytes from word 4 to word 289. The first 20 are
    // negative and the rest positive, so the only rising crossing is at sample 20.
    for (int j = 0; j < 143; ++j)
        low(4 + 2 * j, j >= 20 ? 5000 : -5000);
    high(0, 1200, 2);
    high(2, 23000, 2);
    high(4, 9000, 2);
    high(6, 11500, 2);
    // The 142 three-byte current samples fill high bytes 8 to 433, alternating -amps and +amps. A
    // negative value is masked to 24 bits: -12 A is -441600, stored as 0xF94300.
    for (int m = 0; m < 142; ++m)
        high(8 + 3 * m, uint32_t(int32_t(std::lround(amps * 36800 * (m % 2 ? 1 : -1)))) & 0xFFFFFF, 3);
    return w;
}

// Splits everything written to the port into frame payloads with extract_frame, consuming a copy
// from the front.
QList<QByteArray> payloads(const QByteArray& written) {
    QList<QByteArray> found;
    QByteArray rest = written;
    bool in_frame = false;
    for (;;) {
        const int before = rest.size();
        const QByteArray p = extract_frame(rest, in_frame);
        if (!p.isEmpty()) found << p;
        // The loop stops only when a call returns nothing and also consumed nothing. An empty
        // result that still shortened the buffer lets it go on.
        if (p.isEmpty() && rest.size() == before) break;
    }
    return found;
}

} // namespace

class tst_plug_waveform : public QObject {
    Q_OBJECT

    std::unique_ptr<temp_working_dir> dir;
    QDir output_dir;
    std::unique_ptr<wireless_system> engine;
    memory_port* port = nullptr;

    // Keeps only the 26-byte payloads whose byte 0 is 0xB2 and byte 12 is 0x56, the shape of the
    // requests this window sends. Any other traffic on the port is ignored.
    QList<QByteArray> requests() {
        QList<QByteArray> found;
        for (const QByteArray& p : payloads(port->written()))
            if (p.size() == 26 && uint8_t(p[0]) == 0xB2 && uint8_t(p[12]) == 0x56) found << p;
        return found;
    }
    // Feeds both pages straight to the engine's frame handler, page 0 first, as if they had
    // arrived from the port.
    void send_capture(const waveform_words& words, uint32_t serial = SENSOR) {
        for (const QByteArray& page : capture_pages(serial, words))
            engine->handle_frame(page);
    }
    // The window is given the sensor's index in the engine, not its serial. The caller owns the
    // window through the returned pointer.
    std::unique_ptr<plug_waveform> open(uint32_t serial = SENSOR) {
        const int16_t index = engine->get_index(serial);
        return std::make_unique<plug_waveform>(engine.get(), uint8_t(index));
    }

  private slots:
    // Each test gets a fresh working directory and engine, so settings written by one test stay in
    // that test's own folder.
    void init() {
        dir = std::make_unique<temp_working_dir>();
        QVERIFY(dir->isValid());
        port = new memory_port;
        engine = std::make_unique<wireless_system>(&output_dir, nullptr, port);
        QVERIFY(engine->open_port("memory"));
        QVERIFY(engine->add_sensor(SENSOR));
        // All the sensor's coefficients are set to 1 except entry 5, which is 0.1. These are the
        // same two values the simulator's waveform tests pass to sim_sensor.
        sensor_record& s = engine->sensors[engine->get_index(SENSOR)];
        s.coeffs.fill(1.0f);
        s.coeffs[5] = 0.1f;
    }
    void cleanup() {
        engine.reset();
        dir.reset();
    }

    void title_and_layout_data() {
        QTest::addColumn<uint32_t>("serial");
        QTest::addColumn<QString>("title");
        QTest::newRow("A1B2") << 0x0026A1B2u << "Waveforms Module A1B2";
        // The title shows the low 16 bits of the serial as four hex digits, keeping leading zeros.
        QTest::newRow("leading zeros") << 0x002600F3u << "Waveforms Module 00F3";
    }
    void title_and_layout() {
        QFETCH(uint32_t, serial);
        QFETCH(QString, title);
        engine->add_sensor(serial);
        const auto w = open(serial);
        QCOMPARE(w->plot->title().text(), title);
        QCOMPARE(w->windowTitle(), QString("Waveforms"));
        QCOMPARE(w->windowModality(), Qt::ApplicationModal);
        QCOMPARE(w->minimumSize(), QSize(600, 400));
        QVERIFY(w->isVisible());
        QCOMPARE(w->export_button->text(), QString("Export as image file"));
        QCOMPARE(w->pause_button->text(), QString("&Pause Refresh"));
        QCOMPARE(w->plot->axisTitle(QwtPlot::xBottom).text(), QString("Time (ms)"));
        // updateAxes brings the scale divisions up to date before they are read.
        w->plot->updateAxes();
        QCOMPARE(w->plot->axisScaleDiv(QwtPlot::yLeft).upperBound(), 400.0);
        QCOMPARE(w->plot->axisScaleDiv(QwtPlot::yRight).upperBound(), 100.0);
        QVERIFY(w->plot->axisEnabled(QwtPlot::yRight));
    }

    // First request 100 ms after opening, then again every 2 s while nothing comes back.
    void requests_until_a_capture_comes() {
        const auto w = open();
        QCOMPARE(requests().size(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(requests().size(), 1, 2000);
        // mid(7) starts at byte 7: a zero, the serial little-endian, 0x56, then zeros to the end.
        const QByteArray request = requests().first();
        QCOMPARE(request.mid(7).toHex(' '),
                 QByteArray("00 b2 a1 26 00 56 00 00 00 00 00 00 00 00 00 00 00 00 00"));
        // The date packed from byte 1 must be the current time; the 5 s slack absorbs test timing.
        QVERIFY(qAbs(unpack_datetime(request, 1).secsTo(QDateTime::currentDateTime())) <= 5);
        QTRY_COMPARE_WITH_TIMEOUT(requests().size(), 2, 5000);

        // A capture is shown and answered with the next request at once.
        port->clear_written();
        send_capture(test_capture());
        QCOMPARE(requests().size(), 1);
        QCOMPARE(w->voltage_label->text(), QString("<b>Voltage RMS</b> :  230.00 <b>V</b>"));
        QCOMPARE(w->current_label->text(), QString("<b>Current RMS</b> : 1.200 <b>A</b>"));
        QCOMPARE(w->active_label->text(), QString("<b>Active Power</b> : 900.0 <b>W</b>"));
        QCOMPARE(w->apparent_label->text(), QString("<b>Apparent Power</b> :  1150.0 <b>VA</b>"));
        QCOMPARE(int(w->plot->voltage_curve->dataSize()), 140);
        QCOMPARE(int(w->plot->current_curve->dataSize()), 140);
        // Aligned on the crossing at sample 20: the curve starts at the rising edge.
        QCOMPARE(w->plot->voltage_curve->sample(0).y(), 200 * 2.42);
        QCOMPARE(w->plot->voltage_curve->sample(139).y(), -200 * 2.42);
        // Samples sit 1/7 ms apart on the time axis.
        QCOMPARE(w->plot->voltage_curve->sample(1).x(), 1.0 / 7);
        // A 12 A peak: the current axis comes down from 200 A to 25 A.
        QCOMPARE(w->plot->axisScaleDiv(QwtPlot::yRight).upperBound(), 25.0);
        QCOMPARE(w->plot->axisScaleDiv(QwtPlot::yRight).lowerBound(), -25.0);
    }

    // Another sensor's capture, or a download page of this one, shows nothing of another sensor.
    void only_its_own_captures() {
        constexpr uint32_t OTHER = 0x0026C3D4;
        QVERIFY(engine->add_sensor(OTHER));
        const auto w = open();
        send_capture(test_capture(), OTHER);
        QVERIFY(w->voltage_label->text().isEmpty());
        QCOMPARE(int(w->plot->voltage_curve->dataSize()), 0);
        // A change notice for this sensor carrying 0x74 must not be taken for a capture.
        emit engine->sensor_changed(uint8_t(engine->get_index(SENSOR)), 0x74);
        QVERIFY(w->voltage_label->text().isEmpty());
    }

    // cal_u 0: no current drawn, its axis keeps its range; the voltage (all 0 V) and the figures are shown.
    void capture_without_voltage_calibration() {
        const auto w = open();
        // The first capture sets the current axis to ±500 from its 220 A peak. That lets the later
        // check show that an uncalibrated capture leaves the axis where it was.
        send_capture(test_capture(5888, 220)); // 220 A: range 500
        QCOMPARE(w->plot->axisScaleDiv(QwtPlot::yRight).upperBound(), 500.0);
        send_capture(test_capture(0, 5));
        QCOMPARE(int(w->plot->current_curve->dataSize()), 0);
        QCOMPARE(int(w->plot->voltage_curve->dataSize()), 140);
        // With cal_u 0, every voltage sample comes out as zero.
        QCOMPARE(w->plot->voltage_curve->sample(70).y(), 0.0);
        QCOMPARE(w->plot->axisScaleDiv(QwtPlot::yRight).upperBound(), 500.0);
        QCOMPARE(w->voltage_label->text(), QString("<b>Voltage RMS</b> :  230.00 <b>V</b>"));
    }

    // Paused: no request, but a capture still on its way is shown. Resumed: requests again after 100 ms.
    void pause_and_resume() {
        const auto w = open();
        QTRY_COMPARE_WITH_TIMEOUT(requests().size(), 1, 2000);
        QTest::mouseClick(w->pause_button, Qt::LeftButton);
        QVERIFY(w->requests_stopped);
        QCOMPARE(w->pause_button->text(), QString("&Refresh Again"));
        port->clear_written();
        send_capture(test_capture());
        QCOMPARE(w->voltage_label->text(), QString("<b>Voltage RMS</b> :  230.00 <b>V</b>"));
        // 2.5 s is longer than the 2 s retry period, so a window that was still requesting would
        // have sent one by now.
        QTest::qWait(2500);
        QCOMPARE(requests().size(), 0);

        QTest::mouseClick(w->pause_button, Qt::LeftButton);
        QCOMPARE(w->pause_button->text(), QString("&Pause Refresh"));
        QVERIFY(!w->requests_stopped);
        QTRY_COMPARE_WITH_TIMEOUT(requests().size(), 1, 2000);
    }

    // Pause, then close: nothing more is asked; the window keeps its place in config.ini (after a backup of
    // the file as it was), and goes for good about 100 ms later.
    void pause_then_close() {
        {
            // This key is written before the window opens. It lets the test check that saving the
            // position keeps other settings and that the backup holds the file as it was.
            QSettings config("config.ini", QSettings::IniFormat);
            config.setValue("W_DATA/DEST_FOLDER", "kept");
        }
        auto owned = open();
        // The window deletes itself after closing, so ownership is released and a QPointer shows
        // when it is gone.
        QPointer<plug_waveform> w = owned.release();
        QSignalSpy closed(w.data(), &plug_waveform::waveformClosed);
        QTRY_COMPARE_WITH_TIMEOUT(requests().size(), 1, 2000);
        w->switchPauseRefresh();
        port->clear_written();
        w->move(40, 30);
        // close returns false because the first close event is refused, which keeps the window
        // visible for now.
        QVERIFY(!w->close()); // the first close is only the start
        QVERIFY(w->isVisible());
        QVERIFY(QFile::exists("config.ini.old"));
        // The pointer becomes null once the window has been deleted.
        QTRY_VERIFY_WITH_TIMEOUT(!w, 3000);
        QCOMPARE(closed.size(), 1);
        QCOMPARE(requests().size(), 0);
        QSettings config("config.ini", QSettings::IniFormat);
        // Positions are stored as the window's coordinates written as text.
        QCOMPARE(config.value("WINDOW_POS/WAVEFORM_WIN_X").toString(), QString::number(40));
        QCOMPARE(config.value("WINDOW_POS/WAVEFORM_WIN_Y").toString(), QString::number(30));
        QCOMPARE(config.value("W_DATA/DEST_FOLDER").toString(), QString("kept"));
        QSettings backup("config.ini.old", QSettings::IniFormat);
        QCOMPARE(backup.value("W_DATA/DEST_FOLDER").toString(), QString("kept"));
        // The backup holds only what was in the file before the position was saved.
        QVERIFY(!backup.contains("WINDOW_POS/WAVEFORM_WIN_X"));

        // A closed window decodes nothing more and asks for nothing.
        send_capture(test_capture());
        // Leaves time for any timer of the deleted window to fire, had one survived.
        QTest::qWait(300);
        QCOMPARE(requests().size(), 0);
    }

    // A second close while the first waits: the window goes at once.
    void closing_twice() {
        // Ownership is released at once because the window frees itself after closing.
        QPointer<plug_waveform> w = open().release();
        QSignalSpy closed(w.data(), &plug_waveform::waveformClosed);
        w->close();
        // A second close while the first is pending hides the window immediately instead of
        // waiting.
        w->close();
        QVERIFY(!w->isVisible());
        // waveformClosed fires only once for the two closes.
        QCOMPARE(closed.size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!w, 3000);
    }

    void placement_data() {
        QTest::addColumn<QString>("x");
        QTest::addColumn<QString>("y");
        QTest::addColumn<QPoint>("expected");
        // The limits follow the desktop size, and the window is at least 600 by 400.
        const QDesktopWidget* desktop = QApplication::desktop();
        const int dw = desktop->width();
        const int dh = desktop->height();
        QTest::newRow("saved") << "120"
                               << "80" << QPoint(120, 80);
        QTest::newRow("x = -5") << "-5"
                                << "80" << QPoint(0, 0);
        // x = dw - 600 is rejected while dw - 601 in the next row is accepted, so the whole
        // 600-pixel width must fit with room to spare. Any rejected position falls back to (0, 0).
        QTest::newRow("too far right") << QString::number(dw - 600) << "80" << QPoint(0, 0);
        QTest::newRow("just fits") << QString::number(dw - 601) << QString::number(dh - 401)
                                   << QPoint(dw - 601, dh - 401);
        QTest::newRow("too low") << "10" << QString::number(dh - 400) << QPoint(0, 0);
        // With no saved y, the saved x is not used either.
        QTest::newRow("only x") << "120"
                                << "" << QPoint(0, 0);
    }
    void placement() {
        QFETCH(QString, x);
        QFETCH(QString, y);
        QFETCH(QPoint, expected);
        {
            QSettings config("config.ini", QSettings::IniFormat);
            config.setValue("WINDOW_POS/WAVEFORM_WIN_X", x);
            // An empty y means the key is left out of the file entirely.
            if (!y.isEmpty()) config.setValue("WINDOW_POS/WAVEFORM_WIN_Y", y);
        }
        const auto w = open();
        QCOMPARE(w->pos(), expected);
    }

    void export_image() {
        const auto w = open();
        send_capture(test_capture());
        // When no extension is given, .png is added to the name.
        QVERIFY(w->export_image(dir->filePath("capture")));
        const QImage image(dir->filePath("capture.png"));
        QVERIFY(!image.isNull());
        QCOMPARE(image.size(), w->plot_box->grab().size());
        // A name with an upper-case extension is written as given.
        QVERIFY(w->export_image(dir->filePath("capture.PNG")));
        QVERIFY(QFile::exists(dir->filePath("capture.PNG")));
        // Saving into a folder that does not exist makes export_image return false.
        QVERIFY(!w->export_image(dir->filePath("missing/folder/capture.png")));
    }

    // The button asks for a name; cancelled, nothing is written and nothing said.
    void export_asks_for_a_name() {
        const auto w = open();
        QStringList seen;
        QTimer answer;
        // The dialog runs modally inside click(), so a 20 ms timer inspects and answers whichever
        // modal widget is active at the time.
        connect(&answer, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* chooser = qobject_cast<QFileDialog*>(modal)) {
                seen << chooser->windowTitle() << chooser->nameFilters();
                // The chooser is cast to QDialog so that reject ends it through the base class.
                static_cast<QDialog*>(chooser)->reject();
            } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                // Message boxes are recorded too, so the exact list checked below also proves that
                // no box appeared after the cancel.
                seen << box->text();
                box->done(QMessageBox::Ok);
            }
        });
        answer.start(20);
        w->export_button->click();
        QCOMPARE(seen, (QStringList{"Nom du fichier", "Graphic files (*.png )"}));
        // Nothing may be written after cancelling.
        QVERIFY(QDir(dir->path()).entryList({"*.png"}).isEmpty());
    }

    // A name that cannot be written is reported to the operator.
    void export_failure_is_shown() {
        const auto w = open();
        QStringList boxes;
        QTimer answer;
        connect(&answer, &QTimer::timeout, [&] {
            // Only message boxes are answered here. The first export fails and should raise one;
            // the second should raise none.
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                boxes << box->windowTitle() + "|" + box->text();
                box->done(QMessageBox::Ok);
            }
        });
        answer.start(20);
        w->export_or_warn(dir->filePath("missing/capture.png"));
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes.first().startsWith("Export failed|The image could not be saved as "),
                 qPrintable(boxes.first()));
        // A writable name gets .png added and raises no box, so the count stays at one.
        w->export_or_warn(dir->filePath("capture"));
        QCOMPARE(boxes.size(), 1);
        QVERIFY(QFile::exists(dir->filePath("capture.png")));
    }

    void engine_gone_window_gone() {
        // Ownership is released because destroying the engine must take the window with it. A null
        // QPointer afterwards proves the window was deleted.
        QPointer<plug_waveform> w = open().release();
        engine.reset();
        QVERIFY(!w);
    }
};

QTEST_MAIN(tst_plug_waveform)
#include "tst_plug_waveform.moc"
