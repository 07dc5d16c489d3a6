/*
 * Pins down how library paths are joined to a root folder and how file names are split into stem,
 * extension and grouping key. The functions are called on plain strings, with no fixture or files
 * on disk. Path checks come first, then name splitting, then the stem key that lets a photo, its
 * edited version and its video meet under one value.
 */
#include "app/database/store/library_path.h"

#include "tests/database/store/print_qstring.h"

#include <gtest/gtest.h>

namespace tl {
namespace {

TEST(ResolveLibraryPath, KeepsLibraryPathsInsideTheRoot) {
    const QString root = QStringLiteral("/lib/root");
    EXPECT_EQ(resolveLibraryPath(root, QStringLiteral("Pixel/2024/a.jpg")),
              QStringLiteral("/lib/root/Pixel/2024/a.jpg"));
    // A root that already ends in a slash gives the same result, with no doubled separator.
    EXPECT_EQ(resolveLibraryPath(root + QLatin1Char('/'), QStringLiteral("a.jpg")), QStringLiteral("/lib/root/a.jpg"));
    // A leading dot or two dots within a name are ordinary characters; only a segment that is
    // exactly "." or ".." is refused.
    EXPECT_EQ(resolveLibraryPath(root, QStringLiteral(".private/a..b.jpg")),
              QStringLiteral("/lib/root/.private/a..b.jpg"));

    // Refusal goes by the text, even where the path would stay inside: "a/./b.jpg" names a file
    // under the root but is still rejected.
    const QString refused[] = {
        QString(),
        QStringLiteral("/etc/passwd"),
        QStringLiteral("../outside.txt"),
        QStringLiteral("a/../../outside.txt"),
        QStringLiteral("a/./b.jpg"),
        QStringLiteral("a//b.jpg"),
        QStringLiteral("a/"),
        QStringLiteral(".."),
        QStringLiteral("a\\..\\b.jpg"),
        QStringLiteral("a.jpg") + QChar(u'\0') + QStringLiteral("x"),
    };
    for (const QString& path : refused) EXPECT_FALSE(resolveLibraryPath(root, path).has_value()) << path.toStdString();
}

TEST(LibraryPathNames, SplitNamesAndExtensions) {
    EXPECT_EQ(lastSegment(QStringLiteral("a/b/IMG_1.JPG")), QStringLiteral("IMG_1.JPG"));
    EXPECT_EQ(lastSegment(QStringLiteral("IMG_1.JPG")), QStringLiteral("IMG_1.JPG"));
    // Extension and stem always join back to the file name; a leading dot starts no extension.
    const std::tuple<QString, QString, QString> cases[] = {
        {QStringLiteral("IMG_1.JPG"), QStringLiteral(".JPG"), QStringLiteral("IMG_1")},
        {QStringLiteral("a.tar.gz"), QStringLiteral(".gz"), QStringLiteral("a.tar")},
        {QStringLiteral("README"), QString(), QStringLiteral("README")},
        {QStringLiteral(".hidden"), QString(), QStringLiteral(".hidden")},
    };
    for (const auto& [fileName, extension, stem] : cases) {
        EXPECT_EQ(extensionOf(fileName), extension) << fileName.toStdString();
        EXPECT_EQ(withoutExtension(fileName), stem) << fileName.toStdString();
    }
}

TEST(LibraryPathNames, FilesOfOneItemShareAStemKey) {
    const std::pair<QString, QString> stems[] = {
        {QStringLiteral("20240309_142501_7F3A_edited.HEIC"), QStringLiteral("20240309_142501_7F3A")},
        {QStringLiteral("archive.tar.gz"), QStringLiteral("archive.tar")},
        {QStringLiteral("README"), QStringLiteral("README")},
        {QStringLiteral("x_edited"), QStringLiteral("x")},
    };
    for (const auto& [fileName, stem] : stems) EXPECT_EQ(stemOf(fileName), stem) << fileName.toStdString();
    // The folder stays in the key, so equal names in different folders remain apart.
    EXPECT_EQ(stemKey(QStringLiteral("P/2024/IMG_1_edited.JPG")), QStringLiteral("P/2024/IMG_1"));
    EXPECT_EQ(stemKey(QStringLiteral("P/2024/IMG_1.MOV")), QStringLiteral("P/2024/IMG_1"));
    EXPECT_EQ(stemKey(QStringLiteral("IMG_1.MOV")), QStringLiteral("./IMG_1"));
}

}  // namespace
}  // namespace tl
