/*
 * Walks a folder with its subfolders, hidden files too, and reads each file into memory under its
 * relative path, passing over `.tessaline/`.
 */
#include "tests/library_ops/library_files_on_disk.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

namespace tl::test {

QMap<QString, QByteArray> libraryFilesOnDisk(const QString& root) {
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = QDir(root).relativeFilePath(it.next());
        if (path.startsWith(QStringLiteral(".tessaline/"))) continue;
        QFile file(it.filePath());
        // A file that can't be opened fails the test but still gets an entry, with no bytes.
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        files.insert(path, file.readAll());
    }
    return files;
}

}  // namespace tl::test
