// One download's files: truncation, exact bytes, and every lost byte reported.
#include "data/output_files.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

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
