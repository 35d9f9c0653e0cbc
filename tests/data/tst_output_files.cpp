// One download's files: truncation, exact bytes, and every lost byte reported.
#include "data/output_files.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <sys/resource.h>

class tst_output_files : public QObject {
    Q_OBJECT

    static QByteArray contents(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }

  private slots:
    void writes_exact_bytes_and_truncates() {
        QTemporaryDir dir;
        const QString path = dir.filePath("0012AB34_061226_143005.tsv");
        {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("an earlier download, longer than the new one");
        }
        output_file f;
        QVERIFY(f.open(path));
        QVERIFY(f.is_open());
        QVERIFY(f.write("0012AB34\r\nTime"));
        // Written through at once: nothing waits in a buffer of ours.
        QCOMPARE(contents(path), QByteArray("0012AB34\r\nTime"));
        QVERIFY(f.write(QByteArray("\r\n05/03/24 07:08:09\t\xe9\t", 22)));
        QVERIFY(f.close());
        QVERIFY(!f.is_open());
        QCOMPARE(contents(path), QByteArray("0012AB34\r\nTime\r\n05/03/24 07:08:09\t\xe9\t", 36));
    }

    void missing_folder_refuses_to_open() {
        QTemporaryDir dir;
        output_file f;
        QVERIFY(!f.open(dir.filePath("gone/0012AB34_061226_143005.tsv")));
        QVERIFY(!f.is_open());
        QVERIFY(!f.write("row"));
        // Nothing was opened, so closing loses nothing.
        QVERIFY(f.close());
    }

    // A full disk: the failed write, every later one and the closing all say so.
    void full_device_is_reported() {
        if (!QFile::exists("/dev/full")) QSKIP("no /dev/full here");
        output_file f;
        QVERIFY(f.open("/dev/full"));
        QVERIFY(!f.write(QByteArray(100, 'x')));
        QVERIFY(!f.write("more"));
        QVERIFY(!f.close());
    }

    void disk_full_cuts_back_to_the_last_whole_write_data() {
        QTest::addColumn<int>("room"); // bytes the disk takes before it is full
        QTest::addColumn<int>("kept");
        // Three writes of 10 bytes, like three rows (or three .pdc blocks).
        QTest::newRow("full inside the third") << 25 << 20;
        QTest::newRow("full right after the first byte of the second") << 11 << 10;
        QTest::newRow("full at the end of the second") << 20 << 20;
        QTest::newRow("full from the start") << 0 << 0;
        QTest::newRow("room for all") << 30 << 30;
    }

    // The disk fills up (here: a file size limit, the signal it raises ignored); what it took of a failed
    // write is cut off again.
    void disk_full_cuts_back_to_the_last_whole_write() {
        QFETCH(int, room);
        QFETCH(int, kept);
        QTemporaryDir dir;
        const QString path = dir.filePath("rows.tsv");
        output_file f;
        QVERIFY(f.open(path));
        rlimit saved;
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        small.rlim_cur = static_cast<rlim_t>(room);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        const QByteArray rows = "\r\nrow 1\t1\t\r\nrow 2\t2\t\r\nrow 3\t3\t";
        bool all = true;
        for (int k = 0; k < 3; ++k)
            all = f.write(rows.mid(10 * k, 10)) && all;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &saved), 0);
        std::signal(SIGXFSZ, previous_handler);
        QCOMPARE(all, kept == 30);
        // Room again: nothing more lands after the hole.
        QCOMPARE(f.write("\r\nrow 4\t4\t"), kept == 30);
        QCOMPARE(f.close(), kept == 30);
        QCOMPARE(contents(path),
                 rows.left(kept) + (kept == 30 ? QByteArray("\r\nrow 4\t4\t") : QByteArray()));
    }

    // After a failure, a new opening starts clean.
    void reopening_clears_a_failure() {
        if (!QFile::exists("/dev/full")) QSKIP("no /dev/full here");
        QTemporaryDir dir;
        output_file f;
        QVERIFY(f.open("/dev/full"));
        QVERIFY(!f.write("x"));
        QVERIFY(f.open(dir.filePath("next.pdc")));
        QVERIFY(f.write("block"));
        QVERIFY(f.close());
        QCOMPARE(contents(dir.filePath("next.pdc")), QByteArray("block"));
    }
};

QTEST_APPLESS_MAIN(tst_output_files)
#include "tst_output_files.moc"
