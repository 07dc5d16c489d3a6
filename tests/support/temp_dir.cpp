/*
 * Gives tests scratch files and temporary changes to the time zone, the umask or a folder's
 * access. The scoped types change state in the constructor and put it back in the destructor, so
 * nested ones must end in reverse order. Zone and umask belong to the whole process, so other
 * threads see them too.
 */
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/stat.h>

#include <ctime>
#include <stdexcept>

namespace tl::test {

TempDir::TempDir() {
    if (!dir_.isValid()) throw std::runtime_error("cannot make a temporary folder");
}

QString TempDir::write(const QString& name, const QByteArray& bytes) const {
    const QString path = filePath(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A short write counts as a failure too.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write test file");
    return path;
}

QByteArray TempDir::read(const QString& name) const {
    QFile file(filePath(name));
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read test file");
    return file.readAll();
}

ScopedTimeZone::ScopedTimeZone(const char* zone) : previous_(qgetenv("TZ")) {
    qputenv("TZ", zone);
    // The C library rereads TZ here, so local times follow the new zone.
    tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
    qputenv("TZ", previous_);
    tzset();
}

ScopedUmask::ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}

ScopedUmask::~ScopedUmask() { ::umask(previous_); }

namespace {

bool changeAttributes(const QString& flag, const QString& path) {
    QProcess chattr;
    chattr.start(QStringLiteral("chattr"), {flag, path});
    // False also when chattr cannot be started or crashes.
    return chattr.waitForFinished() && chattr.exitStatus() == QProcess::NormalExit && chattr.exitCode() == 0;
}

}  // namespace

UnwritableFolder::UnwritableFolder(QString path) : path_(std::move(path)) {
    QFile::setPermissions(path_, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // Root ignores mode bits, so a real write attempt decides whether the attribute is needed.
    if (!isUnwritable()) immutable_ = changeAttributes(QStringLiteral("+i"), path_);
}

UnwritableFolder::~UnwritableFolder() {
    // Must come first: an immutable folder refuses mode changes.
    if (immutable_) changeAttributes(QStringLiteral("-i"), path_);
    QFile::setPermissions(path_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

bool UnwritableFolder::isUnwritable() const {
    QFile probe(path_ + QStringLiteral("/.probe"));
    if (!probe.open(QIODevice::WriteOnly)) return true;
    probe.remove();
    return false;
}

int fileMode(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return -1;
    // Drops the file type and the set-id and sticky bits: 0100644 gives 0644.
    return int(info.st_mode & 0777);
}

}  // namespace tl::test
