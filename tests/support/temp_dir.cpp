#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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
    tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
    qputenv("TZ", previous_);
    tzset();
}

}  // namespace tl::test
