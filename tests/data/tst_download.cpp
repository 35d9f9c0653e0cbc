// The engine's download: data pages through the dispatcher into the sensor's files, the progress, the
// waveform pages, and the failures that must reach the operator's line.
#include "link/wireless_system.h"
#include "tests/data/data_page.h"
#include "tests/support/memory_port.h"
#include "tests/support/working_dir.h"

#include <QDirIterator>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>
#include <csignal>
#include <ctime>
#include <memory>
#include <sys/resource.h>

namespace {

const QByteArray ACTION_END = QByteArray::fromHex("2634AB1200");
// Sensor 0012AB34 of an unknown type: 8 data columns, no titles.
const QByteArray HEADER =
    "0012AB34\tSN 0012AB34\tSN 0012AB34\tSN 0012AB34\tSN 0012AB34\tSN 0012AB34\tSN 0012AB34"
    "\tSN 0012AB34\tSN 0012AB34\r\nTime";

// A page of the ring that holds no records: its content is all 0xFF.
QByteArray erased_page() {
    QByteArray p(538, '\xFF');
    p.replace(0, 6, QByteArray::fromHex("7434AB120040"));
    return p;
}

QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class tst_download : public QObject {
    Q_OBJECT

    std::unique_ptr<temp_working_dir> dir;
    QDir output_dir;
    std::unique_ptr<wireless_system> engine;
    std::unique_ptr<QSignalSpy> changes;

    // Files written in the output folder, by extension.
    QStringList files(const QString& extension) const {
        return QDir(output_dir.path()).entryList({"*" + extension}, QDir::Files, QDir::Name);
    }
    QString only_file(const QString& extension) const {
        const QStringList names = files(extension);
        return names.size() == 1 ? output_dir.filePath(names.first()) : QString();
    }
    sensor_record& sensor() { return engine->sensors[0]; }
    QList<int> change_codes() const {
        QList<int> codes;
        for (const QList<QVariant>& args : *changes)
            codes << (args.at(0).value<uint8_t>() == 0 ? args.at(1).value<uint8_t>() : -1);
        return codes;
    }

  private slots:
    void init() {
        dir = std::make_unique<temp_working_dir>();
        QVERIFY(dir->isValid());
        QVERIFY(QDir(dir->path()).mkdir("out"));
        output_dir.setPath(dir->filePath("out"));
        engine = std::make_unique<wireless_system>(&output_dir, nullptr, new memory_port);
        QVERIFY(engine->add_sensor(SIXTEEN_CHANNEL_SERIAL));
        changes = std::make_unique<QSignalSpy>(engine.get(), &wireless_system::sensor_changed);
    }
    void cleanup() {
        changes.reset();
        engine.reset();
        dir.reset();
    }

    void download_writes_tsv_and_pdc() {
        engine->pdc_enabled = true;
        const QByteArray pages[] = {
            numbered(page16(3, 0x0001, 2, {1, 2}), 100, 102),
            numbered(page16(3, 0x0001, 1, {3, 0xA004}, 0, 0, QByteArray::fromHex("240305070829")), 101, 102),
            numbered(erased_page(), 102, 102)};
        for (const QByteArray& p : pages)
            engine->handle_frame(p);
        QVERIFY(sensor().files_open);
        engine->handle_frame(ACTION_END);
        QVERIFY(!sensor().files_open);

        const QString tsv = only_file(".tsv");
        const QString pdc = only_file(".pdc");
        QVERIFY(QFileInfo(tsv).fileName().contains(QRegularExpression("^0012AB34_\\d{6}_\\d{6}\\.tsv$")));
        QCOMPARE(QFileInfo(pdc).completeBaseName(), QFileInfo(tsv).completeBaseName());
        QCOMPARE(read_all(tsv), HEADER + "\r\n05/03/24 07:08:09\t1\t"
                                         "\r\n05/03/24 07:08:19\t2\t"
                                         "\r\n05/03/24 07:08:29\t3\t"
                                         "\r\n05/03/24 07:08:33\t-1\t");
        // One block per page, the erased one too, and nothing else.
        const QByteArray blocks = read_all(pdc);
        QCOMPARE(blocks.size(), 3 * 548);
        for (int k = 0; k < 3; ++k) {
            const QByteArray block = blocks.mid(548 * k, 548);
            QCOMPARE(block.left(10).toHex(), QByteArray("80011002001134ab0000"));
            QCOMPARE(block.mid(18, 528), pages[k].mid(10, 528));
            QCOMPARE(block.right(2).toHex(), QByteArray("7ffd"));
        }
        QCOMPARE(sensor().dl_record_count, 3);
        QVERIFY(sensor().dl_error.isEmpty());
        QCOMPARE(change_codes(), (QList<int>{0x74, 0x74, 0x74, 0x26}));
    }

    void no_pdc_when_disabled() {
        engine->pdc_enabled = false;
        engine->handle_frame(numbered(page16(3, 0x0001, 1, {1}), 0, 0));
        engine->handle_frame(ACTION_END);
        QCOMPARE(files(".tsv").size(), 1);
        QVERIFY(files(".pdc").isEmpty());
        QVERIFY(sensor().dl_error.isEmpty());
    }

    void progress_across_the_ring_end() {
        engine->handle_frame(numbered(page16(3, 0x0001, 1, {1}), 3960, 10));
        QCOMPARE(sensor().dl_start_page, uint16_t(3960));
        QCOMPARE(sensor().dl_end_page, uint16_t(3978));
        QCOMPARE(sensor().dl_percent, 0.0f);
        // The end page of later pages is not read again.
        engine->handle_frame(numbered(page16(3, 0x0001, 1, {1}), 5, 3));
        QCOMPARE(sensor().dl_percent, 72.0f);
        QCOMPARE(sensor().dl_end_page, uint16_t(3978));
    }

    // A date that is none (month 13, day 40) is no erased page: the page cannot be right and is refused
    // whole, .pdc block included, and counted missing.
    void invalid_page_date() {
        engine->pdc_enabled = true;
        engine->handle_frame(numbered(page16(3, 0x0001, 1, {1}), 0, 2));
        engine->handle_frame(
            numbered(page16(3, 0x0001, 1, {2}, 0, 0, QByteArray::fromHex("241340000000")), 1, 2));
        engine->handle_frame(numbered(erased_page(), 2, 2));
        QCOMPARE(sensor().dl_percent, 100.0f);
        QCOMPARE(change_codes(), (QList<int>{0x74, 0x74}));
        engine->handle_frame(ACTION_END);
        QCOMPARE(read_all(only_file(".tsv")), HEADER + "\r\n05/03/24 07:08:09\t1\t");
        QCOMPARE(QFileInfo(only_file(".pdc")).size(), 2 * 548);
        QCOMPARE(sensor().dl_missing_pages, 1);
        QCOMPARE(sensor().dl_error, QString("1 page missing"));
    }

    // Page 0xFF00 fills the low bytes and 0xFF01 the high bytes of a capture; the capture replaces the
    // previous one, and is announced, only when its halves arrived in order from one sensor.
    void waveform_pages_data() {
        QTest::addColumn<QString>("pages"); // L, H: halves of sensor 0012AB34; l, h: of sensor 0012AB35
        QTest::addColumn<bool>("complete");
        QTest::newRow("in order") << "LH" << true;
        QTest::newRow("first half lost") << "H" << false;
        QTest::newRow("second half lost, then the next capture's first") << "LLH" << true;
        QTest::newRow("second half repeated") << "LHH" << true;
        QTest::newRow("another sensor's first half in between") << "LlH" << false;
        QTest::newRow("another sensor's second half") << "Lh" << false;
        QTest::newRow("second half before the first") << "HL" << false;
    }
    void waveform_pages() {
        QFETCH(QString, pages);
        QFETCH(bool, complete);
        constexpr uint32_t OTHER = SIXTEEN_CHANNEL_SERIAL + 1;
        QVERIFY(engine->add_sensor(OTHER));
        engine->waveform_samples.fill(0x5555);
        auto half = [](uint32_t serial, bool high, uint8_t first, uint8_t last) {
            QByteArray p = numbered(QByteArray(538, '\0'), high ? 0xFF01 : 0xFF00, 0);
            p[0] = 0x74;
            for (int k = 0; k < 4; ++k)
                p[1 + k] = static_cast<char>(serial >> (8 * k));
            p[10] = static_cast<char>(first);
            p[537] = static_cast<char>(last);
            return p;
        };
        for (QChar c : pages) {
            const bool high = c.toLower() == 'h';
            engine->handle_frame(half(c.isUpper() ? SIXTEEN_CHANNEL_SERIAL : OTHER, high, high ? 0x56 : 0x12,
                                      high ? 0x78 : 0x34));
        }
        if (complete) {
            QCOMPARE(engine->waveform_samples[0], uint16_t(0x5612));
            QCOMPARE(engine->waveform_samples[527], uint16_t(0x7834));
            QCOMPARE(engine->waveform_samples[1], uint16_t(0x0000));
            QCOMPARE(engine->waveform_serial, SIXTEEN_CHANNEL_SERIAL);
            QCOMPARE(change_codes(), QList<int>{0x74});
        } else {
            QCOMPARE(engine->waveform_samples[0], uint16_t(0x5555));
            QCOMPARE(engine->waveform_serial, uint32_t(0));
            QVERIFY(changes->isEmpty());
        }
        // A capture is no download.
        QVERIFY(!sensor().files_open);
        QVERIFY(files(".tsv").isEmpty());
    }

    void between_dates() {
        engine->dl_between_dates = true;
        engine->dl_from = QDateTime(QDate(2024, 3, 5), QTime(7, 8, 19));
        engine->dl_to = QDateTime(QDate(2024, 3, 5), QTime(7, 8, 29));
        engine->handle_frame(numbered(page16(3, 0x0001, 4, {1, 2, 3, 4, 0xA001}), 0, 1));
        engine->stop_action();
        QCOMPARE(read_all(only_file(".tsv")), HEADER + "\r\n05/03/24 07:08:19\t2\t"
                                                       "\r\n05/03/24 07:08:29\t3\t"
                                                       "\r\n05/03/24 07:08:40\t-1\t");
        QCOMPARE(sensor().dl_record_count, 2);
    }

    // The sensor's clock knows no daylight saving: a page dated in the hour a local zone skips is kept.
    void page_in_a_skipped_hour() {
        const QByteArray zone = qgetenv("TZ");
        qputenv("TZ", "Europe/Paris");
        tzset();
        engine->handle_frame(
            numbered(page16(7, 0x0001, 2, {1, 2}, 0, 0, QByteArray::fromHex("210328023000")), 0, 1));
        engine->stop_action();
        if (zone.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", zone);
        tzset();
        QCOMPARE(read_all(only_file(".tsv")), HEADER + "\r\n28/03/21 02:30:00\t1\t"
                                                       "\r\n28/03/21 02:31:00\t2\t");
    }

    // When the line hears of a page, the page is in the file and pending events have run.
    void page_is_written_before_the_line_is_told() {
        bool pumped = false;
        QTimer::singleShot(0, engine.get(), [&] { pumped = true; });
        QByteArray seen;
        bool pumped_when_told = false;
        connect(engine.get(), &wireless_system::sensor_changed, this, [&](uint8_t, uint8_t) {
            seen = read_all(only_file(".tsv"));
            pumped_when_told = pumped;
        });
        engine->handle_frame(numbered(page16(3, 0x0001, 1, {7}), 0, 1));
        QCOMPARE(seen, HEADER + "\r\n05/03/24 07:08:09\t7\t");
        QVERIFY(pumped_when_told);
    }

    void interruption_closes_files() {
        engine->pdc_enabled = true;
        engine->handle_frame(numbered(page16(3, 0x0001, 1, {7}), 0, 9));
        engine->stop_action();
        QVERIFY(!sensor().files_open);
        QVERIFY(sensor().dl_error.isEmpty());
        QCOMPARE(read_all(only_file(".tsv")), HEADER + "\r\n05/03/24 07:08:09\t7\t");
        QCOMPARE(QFileInfo(only_file(".pdc")).size(), 548);

        // A page still on its way after the stop neither reopens nor truncates the interrupted files.
        engine->handle_frame(numbered(page16(3, 0x0001, 1, {8}), 1, 9));
        QVERIFY(!sensor().files_open);
        QCOMPARE(read_all(only_file(".tsv")), HEADER + "\r\n05/03/24 07:08:09\t7\t");
        QCOMPARE(QFileInfo(only_file(".pdc")).size(), 548);

        // The next action takes pages again.
        action download;
        download.bytes[8] = 0x34;
        download.bytes[9] = 0xAB;
        download.bytes[10] = 0x12;
        download.bytes[12] = 0x55;
        engine->set_action(download);
        engine->handle_frame(numbered(page16(3, 0x0001, 1, {9}), 0, 9));
        QVERIFY(sensor().files_open);
    }

    // The page that found no folder is lost: the line is told, and the download is never clean again.
    void unwritable_folder_is_reported() {
        output_dir.setPath(dir->filePath("missing"));
        engine->answer = numbered(page16(3, 0x0001, 1, {1}), 0, 3);
        QVERIFY(!engine->process_data_page(0));
        QVERIFY(!sensor().files_open);
        QCOMPARE(sensor().dl_error, QString("Download failed: can't open file"));
        QCOMPARE(change_codes(), QList<int>{0x74});

        // The folder appears: the next page opens a file, which holds only that page.
        QVERIFY(QDir(dir->path()).mkdir("missing"));
        engine->handle_frame(numbered(page16(3, 0x0001, 1, {2}), 1, 3));
        QVERIFY(sensor().files_open);
        engine->handle_frame(ACTION_END);
        QCOMPARE(read_all(only_file(".tsv")), HEADER + "\r\n05/03/24 07:08:09\t2\t");
        QCOMPARE(sensor().dl_error, QString("Download failed: can't open file"));
        QVERIFY(sensor().action_done);
    }

    // A folder with no path at all is the working directory, as for any relative path (not the root).
    void empty_folder_path_is_the_working_directory() {
        output_dir.setPath(QString());
        engine->handle_frame(numbered(page16(3, 0x0001, 1, {1}), 0, 0));
        engine->handle_frame(ACTION_END);
        const QStringList written = QDir(dir->path()).entryList({"0012AB34_*.tsv"}, QDir::Files);
        for (const QString& stray : QDir::root().entryList({"0012AB34_*"}, QDir::Files))
            QDir::root().remove(stray);
        QCOMPARE(written.size(), 1);
        QVERIFY(sensor().dl_error.isEmpty());
    }

    // The .tsv opens, the .pdc does not: the .tsv is complete, header included, and the line says what is
    // missing.
    void pdc_that_cannot_open() {
        engine->pdc_enabled = true;
        // Directories in the way of every .pdc name of the next seconds.
        const QDateTime now = QDateTime::currentDateTime();
        for (int s = -1; s <= 10; ++s)
            QVERIFY(QDir(output_dir).mkdir("0012AB34_" + now.addSecs(s).toString("ddMMyy_hhmmss") + ".pdc"));
        engine->handle_frame(numbered(page16(3, 0x0001, 1, {1}), 0, 1));
        engine->handle_frame(numbered(page16(3, 0x0001, 1, {2}), 1, 1));
        engine->handle_frame(ACTION_END);
        QCOMPARE(read_all(only_file(".tsv")),
                 HEADER + "\r\n05/03/24 07:08:09\t1\t\r\n05/03/24 07:08:09\t2\t");
        QCOMPARE(sensor().dl_error, QString("Download failed: can't write .pdc file"));
    }

    // The disk fills up in the middle of a download (here: a file size limit).
    void write_failure_is_reported() {
        engine->handle_frame(numbered(page16(3, 0x0001, 1, {1}), 0, 9));
        const QString tsv = only_file(".tsv");
        const qint64 before = QFileInfo(tsv).size();
        QVERIFY(sensor().dl_error.isEmpty());

        rlimit saved;
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        small.rlim_cur = static_cast<rlim_t>(before + 10);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        engine->handle_frame(numbered(page16(0, 0x0001, 200, {}), 1, 9));
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &saved), 0);
        std::signal(SIGXFSZ, previous_handler);

        QCOMPARE(sensor().dl_error, QString("Download failed: can't write file"));
        // The page's rows that did not all fit are cut off again, and nothing lands after the hole, even
        // with room again.
        QCOMPARE(QFileInfo(tsv).size(), before);
        engine->handle_frame(numbered(page16(3, 0x0001, 1, {3}), 2, 9));
        QCOMPARE(QFileInfo(tsv).size(), before);
        engine->handle_frame(ACTION_END);
        QVERIFY(!sensor().files_open);
        QCOMPARE(sensor().dl_error, QString("Download failed: can't write file"));
        QCOMPARE(change_codes(), (QList<int>{0x74, 0x74, 0x74, 0x26}));
    }

    // The dongle goes away in the middle of a download: the files keep their rows and close, the record
    // says why, and pages of that download can no longer open new files.
    void unplugged_port_ends_the_download() {
        auto* port = static_cast<memory_port*>(engine->port);
        QVERIFY(engine->open_port("ttyUSB0"));
        QSignalSpy lost(engine.get(), &wireless_system::link_lost);
        engine->handle_frame(numbered(page16(3, 0x0001, 1, {1}), 0, 3));
        engine->handle_frame(numbered(page16(3, 0x0001, 1, {2}), 1, 3));
        port->unplug();
        QCOMPARE(lost.count(), 1);
        QVERIFY(!sensor().files_open);
        QCOMPARE(sensor().dl_error, QString("2 pages missing: dongle disconnected"));
        QCOMPARE(sensor().dl_missing_pages, 2);
        engine->handle_frame(numbered(page16(3, 0x0001, 1, {3}), 2, 3));
        QCOMPARE(files(".tsv").size(), 1);
        QCOMPARE(read_all(only_file(".tsv")),
                 HEADER + "\r\n05/03/24 07:08:09\t1\t\r\n05/03/24 07:08:09\t2\t");
    }

    // A download that stops sending is given up after the quiet time; one still sending is not.
    void quiet_download_is_given_up() {
        QVERIFY(engine->add_sensor(0x0012AB35));
        QByteArray other = numbered(page16(3, 0x0001, 1, {5}), 0, 9);
        other[1] = 0x35;
        engine->handle_frame(numbered(page16(3, 0x0001, 1, {1}), 0, 9));
        engine->handle_frame(other);
        QVERIFY(engine->quiet_timer->isActive());
        changes->clear();
        // Sensor 0 last heard just over the quiet time ago, sensor 1 just under.
        sensor().dl_heard_ms = engine->uptime.elapsed() - engine->download_quiet_ms - 1;
        engine->sensors[1].dl_heard_ms = engine->uptime.elapsed() - engine->download_quiet_ms + 5000;
        engine->check_quiet_downloads();
        QVERIFY(!sensor().files_open);
        QVERIFY(sensor().action_done);
        QCOMPARE(sensor().dl_error, QString("9 pages missing: no data for 15 s"));
        QCOMPARE(change_codes(), QList<int>{0x26});
        QVERIFY(engine->sensors[1].files_open);
        QVERIFY(engine->sensors[1].dl_error.isEmpty());
        QVERIFY(engine->quiet_timer->isActive());
        // A late page of the download given up opens nothing.
        engine->handle_frame(numbered(page16(3, 0x0001, 1, {2}), 1, 9));
        QVERIFY(!sensor().files_open);
        QCOMPARE(files(".tsv").size(), 2);
        // With no download left open, the timer stops.
        engine->handle_frame(QByteArray::fromHex("2635AB1200"));
        engine->check_quiet_downloads();
        QVERIFY(!engine->quiet_timer->isActive());
    }

    // A failed .pdc does not hide a later failure of the .tsv, the file the operator downloads for.
    void tsv_failure_outranks_pdc_failure() {
        engine->pdc_enabled = true;
        const QDateTime now = QDateTime::currentDateTime();
        for (int s = -1; s <= 10; ++s)
            QVERIFY(QDir(output_dir).mkdir("0012AB34_" + now.addSecs(s).toString("ddMMyy_hhmmss") + ".pdc"));
        engine->handle_frame(numbered(page16(3, 0x0001, 1, {1}), 0, 3));
        QCOMPARE(sensor().dl_error, QString("Download failed: can't write .pdc file"));
        rlimit saved;
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit none = saved;
        none.rlim_cur = 0;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &none), 0);
        engine->handle_frame(numbered(page16(3, 0x0001, 1, {2}), 1, 3));
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &saved), 0);
        std::signal(SIGXFSZ, previous_handler);
        QCOMPARE(sensor().dl_error, QString("Download failed: can't write file"));
    }
};

QTEST_GUILESS_MAIN(tst_download)
#include "tst_download.moc"
