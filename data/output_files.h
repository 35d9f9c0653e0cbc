#pragma once
// The .tsv and .pdc files of one sensor's download. Every write is checked: a download whose bytes did not
// all reach the disk must be reported, never shown as finished.
#include <QByteArray>
#include <QFile>
#include <QString>

// One output file, written without a buffer of its own so that each write's outcome is known at once and
// nothing is left pending when the program stops. A failed write is cut back off the file, which then takes
// no more: what it holds is an unbroken beginning of the download, ending with a whole write.
class output_file {
  public:
    // Opens for writing, truncating a file of that name; closes a previous file first.
    bool open(const QString& path);
    bool is_open() const { return file.isOpen(); }
    // False when the file is not open or not every byte was written, now or before. The caller writes whole
    // rows or blocks at a time: a write that fails leaves the file as it was before it.
    bool write(const QByteArray& bytes);
    // False when bytes were lost since the opening or the closing failed; true for a file never opened.
    bool close();

  private:
    QFile file;
    bool failed = false;
};

class output_files {
  public:
    output_file tsv;
    output_file pdc;
};
