#pragma once

#include <QString>
#include <QTemporaryDir>

#include <sys/types.h>

namespace tl::test {

// A temporary folder removed when the test ends.
class TempDir {
public:
    TempDir();
    QString path() const { return dir_.path(); }
    QString filePath(const QString& name) const { return dir_.filePath(name); }
    // Writes bytes to a file below the folder, making parent folders; gives its path.
    QString write(const QString& name, const QByteArray& bytes) const;
    QByteArray read(const QString& name) const;

private:
    QTemporaryDir dir_;
};

// Sets TZ for the test's lifetime and restores the previous zone afterwards.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    QByteArray previous_;
};

// Sets the process's file-creation mask for the test's lifetime and restores the previous one afterwards.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask);
    ~ScopedUmask();
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t previous_;
};

// Makes a folder refuse new files while it lives: by its mode, or by the immutable attribute when the process
// runs as root and the mode does not stop it. `isUnwritable` is false when neither works here.
class UnwritableFolder {
public:
    explicit UnwritableFolder(QString path);
    ~UnwritableFolder();
    UnwritableFolder(const UnwritableFolder&) = delete;
    UnwritableFolder& operator=(const UnwritableFolder&) = delete;

    bool isUnwritable() const;

private:
    QString path_;
    bool immutable_ = false;
};

// The permission bits (rwx for owner, group and others) of a file or folder; -1 when it does not exist.
int fileMode(const QString& path);

}  // namespace tl::test
