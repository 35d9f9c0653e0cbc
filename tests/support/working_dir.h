#pragma once
// The program reads and writes its INI files in the working directory: each test runs in a fresh temporary
// one, and the previous working directory is back (and the folder gone) when this is destroyed.
#include <QDir>
#include <QString>
#include <QTemporaryDir>

class temp_working_dir {
public:
    temp_working_dir() : previous(QDir::currentPath()) { entered = dir.isValid() && QDir::setCurrent(dir.path()); }
    ~temp_working_dir() { QDir::setCurrent(previous); }
    temp_working_dir(const temp_working_dir&) = delete;
    temp_working_dir& operator=(const temp_working_dir&) = delete;

    bool isValid() const { return entered; }
    QString path() const { return dir.path(); }
    QString filePath(const QString& name) const { return dir.filePath(name); }

private:
    QString previous;
    QTemporaryDir dir;
    bool entered = false;
};
