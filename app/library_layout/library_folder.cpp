/*
 * Decides where a library folder goes and checks how paths inside it are written. The
 * default-folder logic is pure: localDefaultFolderInputs gathers the machine's facts into
 * DefaultFolderInputs, and defaultLibraryFolder turns them into one proposal without touching the
 * disk, so drive-letter rules can be worked through anywhere. The relative-path helpers work on
 * text alone, always with "/" as separator. LibraryWorker joins such paths to the open store's
 * root, first checking the spelling and then, in libraryFile, the folders on disk.
 */
#include "app/library_layout/library_folder.h"

#include "app/core/app_log.h"
#include "app/database/library_database.h"
#include "app/database/store/library_path.h"
#include "app/database/store/library_store.h"
#include "app/database/store/safe_folder_name.h"
#include "app/database/store/state_error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QStringList>

#include <system_error>

namespace tl {
namespace {

// The drive root that begins a drive-letter path ("E:\"), the share that begins a UNC path
// ("\\server\share\"), or nothing.
QString windowsRootOf(const QString& path) {
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:\\\\"));
    if (drive.match(path).hasMatch()) return path.left(3);
    if (!path.startsWith(QStringLiteral("\\\\"))) return QString();
    // Starting at 1 puts the first search at index 2, behind the two leading backslashes. For
    // "\\srv\pics\a.exe" the first pass finds index 5 and the second index 10, so the first 11
    // characters, "\\srv\pics\", are the root.
    qsizetype at = 1;
    for (int separators = 0; separators < 2; ++separators) {
        at = path.indexOf(QLatin1Char('\\'), at + 1);
        // A path that ends within the server or share name has no closing separator, so all of it
        // becomes the root: "\\srv\pics" gives "\\srv\pics\".
        if (at < 0) return path + QLatin1Char('\\');
    }
    return path.left(at + 1);
}

// A drive root such as "E:\" already ends with the separator, which must not be doubled.
QString joinPath(const QString& folder, const QString& name, QChar separator) {
    return folder.endsWith(separator) ? folder + name : folder + separator + name;
}

// Whether `path` lies strictly inside `root`.
bool isStrictlyInside(const QString& path, const QString& root, QChar separator, Qt::CaseSensitivity cs) {
    // The closing separator keeps siblings apart: "/home/a/OneDriveOld" is not inside
    // "/home/a/OneDrive". The second comparison excludes the root itself when it is written with
    // its separator.
    const QString prefix = root.endsWith(separator) ? root : root + separator;
    return path.startsWith(prefix, cs) && path.compare(prefix, cs) != 0;
}

}  // namespace

// Tries the candidates in a fixed order and returns the first that fits: the executable's own
// drive, Pictures outside OneDrive, the profile's Pictures, then the system drive or, as the last
// resort, Pictures inside OneDrive. Nothing is created or checked on disk.
QString defaultLibraryFolder(const DefaultFolderInputs& inputs) {
    const QChar separator = inputs.separator;
    const bool drives = separator == QLatin1Char('\\');
    const Qt::CaseSensitivity cs = drives ? Qt::CaseInsensitive : Qt::CaseSensitive;
    const auto variable = [&inputs](const char* key) { return inputs.environment.value(QString::fromLatin1(key)); };

    const QString systemDriveSetting = variable("SystemDrive");
    // Upper-cased for drive letters because the executable's root is upper-cased below and
    // startsWith compares case-sensitively. Mount points keep their spelling, since case matters
    // there.
    const QString systemDrive = systemDriveSetting.isEmpty()
                                    ? QStringLiteral("C:")
                                    : (drives ? systemDriveSetting.toUpper() : systemDriveSetting);
    if (drives) {
        // Only a drive letter passes. An executable started from a network share yields a root
        // such as "\\SRV\PICS\", which does not match, so the choice moves on to the Pictures
        // folder.
        static const QRegularExpression driveRoot(QStringLiteral("^[A-Z]:\\\\$"));
        const QString root = windowsRootOf(inputs.executablePath).toUpper();
        if (driveRoot.match(root).hasMatch() && !root.startsWith(systemDrive))
            return joinPath(root, kLibraryFolderName, separator);
    } else if (!inputs.executableRoot.isEmpty() && inputs.executableRoot != systemDrive) {
        return joinPath(inputs.executableRoot, kLibraryFolderName, separator);
    }

    QStringList oneDriveRoots;
    for (const char* key : {"OneDrive", "OneDriveConsumer", "OneDriveCommercial"})
        if (!variable(key).isEmpty()) oneDriveRoots << variable(key);

    std::optional<QString> pictures = inputs.picturesFolder;
    // An empty path counts as no Pictures folder; otherwise the library name would be joined to
    // nothing and land at the root.
    if (pictures && pictures->isEmpty()) pictures.reset();

    if (pictures) {
        bool inOneDrive = false;
        for (const QString& root : oneDriveRoots)
            inOneDrive = inOneDrive || isStrictlyInside(*pictures, root, separator, cs);
        if (!inOneDrive) return joinPath(*pictures, kLibraryFolderName, separator);
    }
    const QString profile = variable("USERPROFILE");
    if (inputs.environment.contains(QStringLiteral("USERPROFILE")))
        return joinPath(joinPath(profile, QStringLiteral("Pictures"), separator), kLibraryFolderName, separator);
    // Reached only without USERPROFILE. With no Pictures folder either, the library goes to the
    // root of the system drive, for example "C:\brindel_glimmer_hold".
    if (!pictures) {
        const QString drive = systemDriveSetting.isEmpty() ? QStringLiteral("C:") : systemDriveSetting;
        return drive + separator + kLibraryFolderName;
    }
    // Pictures lies inside OneDrive here and no profile is known, so the synchronised folder is
    // still preferred to giving no proposal.
    return joinPath(*pictures, kLibraryFolderName, separator);
}

DefaultFolderInputs localDefaultFolderInputs() {
    DefaultFolderInputs inputs;
    inputs.separator = QLatin1Char('/');
    const QString home = QDir::homePath();
    inputs.environment.insert(QStringLiteral("SystemDrive"), QStorageInfo(home).rootPath());
    inputs.environment.insert(QStringLiteral("USERPROFILE"), home);
    // canonicalFilePath follows links to the real file, so the drive is the one that holds the
    // program and not the one that holds a link to it. It is empty when the file cannot be found;
    // executableRoot then stays empty and the executable's drive plays no part in the proposal.
    inputs.executablePath = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    if (!inputs.executablePath.isEmpty()) inputs.executableRoot = QStorageInfo(inputs.executablePath).rootPath();
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty()) inputs.picturesFolder = pictures;
    return inputs;
}

QString picturesLibraryFolder() {
    const DefaultFolderInputs inputs = localDefaultFolderInputs();
    if (!inputs.picturesFolder)
        AppLog::warning(QStringLiteral("library"), QStringLiteral("pictures folder unknown"), {},
                        QStringLiteral("no pictures location"));
    return defaultLibraryFolder(inputs);
}

QByteArray libraryReadmeText() {
    static const char* const lines[] = {
        "溪岚影匣珍藏文件夹 / Brindel Glimmerhold backup folder",
        "",
        "每台手机一个文件夹，里面是原始照片和视频，文件名是拍摄时间。",
        "文件夹按手机上的相簿（不在相簿里的直接放在手机文件夹里），或按 年/月、年/月/日、年/日期 整理。",
        "Live Photo 的照片和视频同名；\"_edited\" 是编辑后的版本。",
        ".tessaline 文件夹是索引，删除后照片本身不受影响。",
        "",
        "One folder per phone holding the untouched originals, named by capture",
        "time, arranged like the phone's albums (photos in no album sit in the",
        "phone folder itself) or by year/month, year/month/day or year/date. A Live",
        "Photo is a still and a video with the same name; \"_edited\" marks",
        "edited versions. The .tessaline folder is only an index; the photos",
        "stay readable without it.",
    };
    // Every line gets a plain "\n", the last one included, whatever the platform's own line ending
    // is.
    QByteArray text;
    for (const char* line : lines) text += QByteArray(line) + '\n';
    return text;
}

void writeLibraryReadme(const QString& libraryFolder) {
    const QString path = QDir(libraryFolder).filePath(kReadmeFileName);
    if (QFileInfo::exists(path)) return;
    // QSaveFile writes to a temporary file and puts it in place on commit. A failed write
    // therefore leaves no partial README, which the existence check above would take for a
    // finished one on the next call.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(libraryReadmeText()) < 0 || !file.commit())
        throw std::system_error(
            std::make_error_code(std::errc::io_error),
            (QStringLiteral("cannot write ") + path + QStringLiteral(": ") + file.errorString()).toStdString());
}

// Pads but does not cut: 7 gives "07", while 12345 at width 4 stays "12345".
QString zeroPad(qint64 number, int width) { return QString::number(number).rightJustified(width, QLatin1Char('0')); }

std::optional<QString> datedFolderFor(LibraryLayout layout, const QString& deviceFolder, const DateTime& takenAt) {
    // The folder follows the local calendar day, so a photo taken shortly after local midnight is
    // filed under the new day even where UTC is still on the old one.
    const DateTime local = takenAt.toLocal();
    const QString year = zeroPad(local.year(), 4), month = zeroPad(local.month()), day = zeroPad(local.day());
    QString dated;
    switch (layout) {
        case LibraryLayout::albums:
            return std::nullopt;
        case LibraryLayout::byDate:
            dated = year + QLatin1Char('/') + year + QLatin1Char('-') + month + QLatin1Char('-') + day;
            break;
        case LibraryLayout::byMonth:
            dated = year + QLatin1Char('/') + month;
            break;
        case LibraryLayout::byDay:
            dated = year + QLatin1Char('/') + month + QLatin1Char('/') + day;
            break;
    }
    // Only the device folder goes through safeFolderName; the dated part is built from digits, "-"
    // and "/" and needs no cleaning.
    return deviceFolder.isEmpty() ? dated : safeFolderName(deviceFolder) + QLatin1Char('/') + dated;
}

QString joinRelative(const QString& folder, const QString& name) {
    if (folder.isEmpty() || folder == QLatin1String(".")) return name;
    return folder + QLatin1Char('/') + name;
}

QString checkLibraryFolder(const QString& folder) {
    if (folder.isEmpty()) return folder;
    bool refused = folder.startsWith(QLatin1Char('/'));
    // Splitting keeps empty parts, so "a//b" and "a/" are refused along with "../x" and
    // ".private/x". A segment beginning with "." covers "..", "." and the hidden folders in one
    // test.
    for (const QString& segment : folder.split(QLatin1Char('/')))
        refused = refused || segment.isEmpty() || segment.startsWith(QLatin1Char('.'));
    if (refused) throw ArgumentError(QStringLiteral("folder"), QStringLiteral("Not a library folder"), folder);
    return folder;
}

QString folderOf(const QString& relativePath) {
    const qsizetype slash = relativePath.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : relativePath.left(slash);
}

bool libraryDbExists(const QString& libraryFolder) {
    return QFileInfo(LibraryDatabase::databaseFile(libraryFolder)).isFile();
}

QString itemKeyOf(const QString& deviceId, const QString& assetId) { return deviceId + QLatin1Char('/') + assetId; }

bool isPrivatePath(const QString& relativePath) {
    // The slash is part of the test: ".private" alone and ".privateer/a.jpg" are not private
    // paths.
    return relativePath.startsWith(kPrivateFolderName + QLatin1Char('/'));
}

QString toPrivatePath(const QString& relativePath) {
    return isPrivatePath(relativePath) ? relativePath : kPrivateFolderName + QLatin1Char('/') + relativePath;
}

QString fromPrivatePath(const QString& relativePath) {
    // The extra 1 drops the slash: ".private" has 8 characters, so ".private/2024/a.jpg" is cut
    // from index 9 and gives "2024/a.jpg".
    return isPrivatePath(relativePath) ? relativePath.mid(kPrivateFolderName.size() + 1) : relativePath;
}

bool isRealFolderEntry(const QString& name) {
    static const QSet<QString> leftovers = {QStringLiteral(".DS_Store"), QStringLiteral("Thumbs.db"),
                                            QStringLiteral("desktop.ini")};
    // The names are compared exactly, so "thumbs.db" in lower case counts as content.
    return !leftovers.contains(name);
}

const QString& LibraryWorker::folderPath() const { return store_.root(); }

QString LibraryWorker::absolutePath(const QString& relativePath) const {
    const std::optional<QString> path = resolveLibraryPath(store_.root(), relativePath);
    if (!path) throw ArgumentError(QStringLiteral("path"), QStringLiteral("Not a library path"), relativePath);
    return *path;
}

QString LibraryWorker::libraryFile(const QString& relativePath) const {
    // The spelling is checked first, so the look at the disk below is only made for a path that
    // already resolves under the root.
    const QString file = absolutePath(relativePath);
    if (!checkStaysInLibrary(store_.root(), relativePath))
        throw StateError((relativePath + QStringLiteral(" leads out of the library")).toStdString());
    return file;
}

QString LibraryWorker::incomingFolder() const { return incomingFolderOf(store_.root()); }

}  // namespace tl
