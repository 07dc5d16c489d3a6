#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

namespace tl::test {

// Every file below the library folder but those of its metadata folder, by path, with its bytes.
QMap<QString, QByteArray> libraryFilesOnDisk(const QString& root);

}  // namespace tl::test
