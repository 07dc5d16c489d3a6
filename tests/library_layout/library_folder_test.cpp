/*
 * Checks where a library is placed by default and how the folders inside it are named and
 * validated. defaultLibraryFolder takes all it knows from a DefaultFolderInputs value, so Windows
 * paths can be tested on any system without changing the real environment. The readme and index
 * tests touch real files, but only inside a temporary directory. The rest compare plain strings.
 */
#include "app/library_layout/library_folder.h"

#include "tests/database/store/print_qstring.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace tl {
namespace {

// Leaves the executable's root empty, so the drive has to come from the executable's own path, and
// sets the backslash as separator.
DefaultFolderInputs windowsInputs(const char* executable, std::optional<QString> pictures,
                                  QHash<QString, QString> environment) {
    return {std::move(environment), QString::fromUtf8(executable), QString(), std::move(pictures), QLatin1Char('\\')};
}

// The choice falls in steps: the root of the program's drive if that is not the system drive, else
// the pictures folder, else Pictures under the user profile, else the system drive. Drive letters
// compare without regard to case, so "c:\app.exe" is on "C:".
TEST(DefaultLibraryFolder, FollowsTheDriveThePictureFolderAndOneDrive) {
    const QString pictures = QStringLiteral("C:\\Users\\ann\\Pictures");
    const QString oneDrivePictures = QStringLiteral("C:\\Users\\ann\\OneDrive\\Pictures");
    const QHash<QString, QString> plain{{QStringLiteral("SystemDrive"), QStringLiteral("C:")},
                                        {QStringLiteral("USERPROFILE"), QStringLiteral("C:\\Users\\ann")}};
    QHash<QString, QString> oneDrive = plain;
    // Spelled in lower case on purpose: the pictures folder must still be found inside it.
    oneDrive.insert(QStringLiteral("OneDrive"), QStringLiteral("c:\\users\\ann\\onedrive"));
    QHash<QString, QString> oneDriveNoProfile = oneDrive;
    // With no profile there is nothing to fall back on, so the pictures folder inside OneDrive is
    // used after all.
    oneDriveNoProfile.remove(QStringLiteral("USERPROFILE"));
    QHash<QString, QString> pictureIsOneDrive = plain;
    pictureIsOneDrive.insert(QStringLiteral("OneDriveConsumer"), pictures);

    struct Case {
        const char* what;
        DefaultFolderInputs inputs;
        QString expected;
    };
    // An empty pictures path and an absent one both mean no pictures folder. In the last row the
    // system drive is "d:", so "D:\app.exe" is not on another drive, and the result keeps the
    // variable's lower-case spelling.
    const Case cases[] = {
        {"program on another drive", windowsInputs("e:\\Apps\\app.exe", pictures, plain),
         QStringLiteral("E:\\brindel_glimmer_hold")},
        {"program on the system drive", windowsInputs("C:\\Program Files\\app.exe", pictures, plain),
         pictures + QStringLiteral("\\brindel_glimmer_hold")},
        {"system drive unset means C:", windowsInputs("c:\\app.exe", pictures, {}),
         pictures + QStringLiteral("\\brindel_glimmer_hold")},
        {"a network share is no drive", windowsInputs("\\\\server\\share\\app.exe", pictures, plain),
         pictures + QStringLiteral("\\brindel_glimmer_hold")},
        {"pictures inside OneDrive", windowsInputs("C:\\app.exe", oneDrivePictures, oneDrive),
         QStringLiteral("C:\\Users\\ann\\Pictures\\brindel_glimmer_hold")},
        {"pictures inside OneDrive, no profile", windowsInputs("C:\\app.exe", oneDrivePictures, oneDriveNoProfile),
         oneDrivePictures + QStringLiteral("\\brindel_glimmer_hold")},
        {"pictures equal to a OneDrive root count as outside",
         windowsInputs("C:\\app.exe", pictures, pictureIsOneDrive),
         pictures + QStringLiteral("\\brindel_glimmer_hold")},
        {"no pictures folder", windowsInputs("C:\\app.exe", QString(), plain),
         QStringLiteral("C:\\Users\\ann\\Pictures\\brindel_glimmer_hold")},
        {"nothing known",
         windowsInputs("D:\\app.exe", std::nullopt, {{QStringLiteral("SystemDrive"), QStringLiteral("d:")}}),
         QStringLiteral("d:\\brindel_glimmer_hold")},
    };
    for (const Case& c : cases) EXPECT_EQ(defaultLibraryFolder(c.inputs), c.expected) << c.what;
}

// Here the given root is compared with SystemDrive: "/media/ann/USB" differs from "/", so the
// library goes to the root of that file system.
TEST(DefaultLibraryFolder, OnMountPointsTheExecutablesFileSystemDecides) {
    DefaultFolderInputs inputs{{{QStringLiteral("SystemDrive"), QStringLiteral("/")},
                                {QStringLiteral("USERPROFILE"), QStringLiteral("/home/ann")}},
                               QStringLiteral("/media/ann/USB/app/run"),
                               QStringLiteral("/media/ann/USB"),
                               QStringLiteral("/home/ann/Pictures"),
                               QLatin1Char('/')};
    EXPECT_EQ(defaultLibraryFolder(inputs), QStringLiteral("/media/ann/USB/brindel_glimmer_hold"));
    // Now the root equals the system's, and the pictures folder wins although the executable's
    // path is unchanged.
    inputs.executableRoot = QStringLiteral("/");
    EXPECT_EQ(defaultLibraryFolder(inputs), QStringLiteral("/home/ann/Pictures/brindel_glimmer_hold"));
    // This computer's own inputs give a folder named so.
    EXPECT_TRUE(picturesLibraryFolder().endsWith(QStringLiteral("/brindel_glimmer_hold")));
}

TEST(LibraryReadme, IsWrittenOnceAndNeverChanged) {
    test::TempDir dir;
    writeLibraryReadme(dir.path());
    const QByteArray text = dir.read(QStringLiteral("README.txt"));
    EXPECT_EQ(text, libraryReadmeText());
    // The text ends with a line feed, so 13 of them mean 13 lines; index 6 below is the seventh,
    // which must be blank.
    EXPECT_EQ(text.count('\n'), 13);
    EXPECT_TRUE(text.endsWith("stay readable without it.\n"));
    EXPECT_EQ(QString::fromUtf8(text).split(QLatin1Char('\n'))[6], QString());

    // Stands for a readme the user has edited: a second call must leave it as it is.
    dir.write(QStringLiteral("README.txt"), "mine");
    writeLibraryReadme(dir.path());
    EXPECT_EQ(dir.read(QStringLiteral("README.txt")), QByteArray("mine"));

    // The library folder must exist already; it is not created on the way.
    EXPECT_THROW(writeLibraryReadme(dir.filePath(QStringLiteral("missing"))), std::system_error);
}

TEST(LibraryFolders, DateFoldersFollowTheLayout) {
    // One second before local midnight, so a folder computed from UTC would land on the next day
    // in zones behind it.
    const DateTime taken = DateTime::fromLocal(2024, 3, 9, 23, 59, 59);
    struct Case {
        LibraryLayout layout;
        const char* device;
        std::optional<QString> expected;
    };
    // An empty device name adds no segment. In "a/b:c. " the slash and colon become "_" and the
    // final dot and space are dropped, which keeps the name a single segment. Albums have no dated
    // folder.
    const Case cases[] = {
        {LibraryLayout::byDate, "Pixel", QStringLiteral("Pixel/2024/2024-03-09")},
        {LibraryLayout::byMonth, "Pixel", QStringLiteral("Pixel/2024/03")},
        {LibraryLayout::byDay, "", QStringLiteral("2024/03/09")},
        {LibraryLayout::byDate, "", QStringLiteral("2024/2024-03-09")},
        {LibraryLayout::byMonth, "a/b:c. ", QStringLiteral("a_b_c/2024/03")},
        {LibraryLayout::albums, "Pixel", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(datedFolderFor(c.layout, QString::fromUtf8(c.device), taken), c.expected) << c.device;
    EXPECT_EQ(zeroPad(7), QStringLiteral("07"));
    // The width is a minimum: longer numbers are never cut.
    EXPECT_EQ(zeroPad(12345, 4), QStringLiteral("12345"));
}

TEST(LibraryFolders, RelativePathsAndTargetFolders) {
    // Both an empty folder and "." stand for the library's root, so neither leaves a "./" or a
    // leading slash in the path.
    EXPECT_EQ(joinRelative(QString(), QStringLiteral("a.jpg")), QStringLiteral("a.jpg"));
    EXPECT_EQ(joinRelative(QStringLiteral("."), QStringLiteral("a.jpg")), QStringLiteral("a.jpg"));
    EXPECT_EQ(joinRelative(QStringLiteral("P/2024"), QStringLiteral("a.jpg")), QStringLiteral("P/2024/a.jpg"));
    EXPECT_EQ(folderOf(QStringLiteral("P/2024/a.jpg")), QStringLiteral("P/2024"));
    EXPECT_EQ(folderOf(QStringLiteral("a.jpg")), QString());
    // The asset id may hold slashes itself and is joined unchanged.
    EXPECT_EQ(itemKeyOf(QStringLiteral("phone"), QStringLiteral("a/1")), QStringLiteral("phone/a/1"));

    for (const char* good : {"", "Trips/2024", "Trips", "a..b/c"})
        EXPECT_EQ(checkLibraryFolder(QString::fromUtf8(good)), QString::fromUtf8(good));
    // No segment may be empty or begin with a dot, which also rules out "." and "..", so a folder
    // cannot lead out of the library. Dots inside a segment, as in "a..b", are fine.
    for (const char* bad : {"/Trips", "Trips//2024", "../x", ".private", "Trips/.hidden", "Trips/", "x/..", "."}) {
        SCOPED_TRACE(bad);
        try {
            checkLibraryFolder(QString::fromUtf8(bad));
            FAIL() << "accepted";
        } catch (const ArgumentError& error) {
            EXPECT_EQ(error.name(), QStringLiteral("folder"));
            EXPECT_EQ(error.message(), QStringLiteral("Not a library folder"));
            EXPECT_EQ(error.value(), QString::fromUtf8(bad));
        }
    }
}

TEST(LibraryFolders, IndexPresenceIsTheDatabaseFile) {
    test::TempDir dir;
    EXPECT_FALSE(libraryDbExists(dir.path()));
    // Makes a directory named library.db, not a file.
    QDir().mkpath(dir.filePath(QStringLiteral(".tessaline/library.db")));
    EXPECT_FALSE(libraryDbExists(dir.path()));  // a folder of that name is no index
    // The directory has to go first, or the file could not be written under the same name.
    QDir(dir.filePath(QStringLiteral(".tessaline"))).rmdir(QStringLiteral("library.db"));
    // An empty file is enough, since only its presence is asked for.
    dir.write(QStringLiteral(".tessaline/library.db"), "");
    EXPECT_TRUE(libraryDbExists(dir.path()));
}

}  // namespace
}  // namespace tl
