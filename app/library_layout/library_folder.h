#pragma once

#include "app/core/argument_error.h"

// What a library folder looks like on disk: the proposed default folder, the metadata folder and the README,
// date folders by layout, library-relative paths and the checks on folders that operations are given.

#include "app/core/date_time.h"
#include "app/database/library_layout.h"
#include "app/database/store/library_path.h"

#include <QHash>
#include <QString>

#include <optional>
#include <stdexcept>

namespace tl {

class LibraryStore;

// The name of the proposed library folder.
inline const QString kLibraryFolderName = QStringLiteral("brindel_glimmer_hold");
inline const QString kReadmeFileName = QStringLiteral("README.txt");
// The hidden folder of the private space's files.
inline const QString kPrivateFolderName = QStringLiteral(".private");

// Whether a library path lies in the private folder.
bool isPrivatePath(const QString& relativePath);
// The path with the private folder in front, unless it is there already.
QString toPrivatePath(const QString& relativePath);
// The path without the private folder in front, when it is there.
QString fromPrivatePath(const QString& relativePath);
// Whether a folder entry counts as content: anything but the files a file manager leaves behind (".DS_Store",
// "Thumbs.db", "desktop.ini"). A folder without such entries counts as empty.
bool isRealFolderEntry(const QString& name);

// What the proposed library folder is made from. With a backslash as separator paths are drive-letter paths,
// compared without regard to case, and the executable's drive is the root of its path; with "/" they are
// compared as they are, and the executable's drive is `executableRoot`, the mount point of the file system
// it lives on.
struct DefaultFolderInputs {
    // SystemDrive, USERPROFILE, OneDrive, OneDriveConsumer, OneDriveCommercial.
    QHash<QString, QString> environment;
    QString executablePath;
    QString executableRoot;
    std::optional<QString> picturesFolder;
    QChar separator = QLatin1Char('\\');
};
// The proposed library folder: "brindel_glimmer_hold" at the root of the executable's drive when that is not
// the system drive (a program run from a removable drive keeps its library there), else in the Pictures
// folder, unless that lies inside a OneDrive folder, then in the Pictures folder of the user's profile.
QString defaultLibraryFolder(const DefaultFolderInputs& inputs);

// The inputs this computer gives: SystemDrive is the root of the file system that holds the home folder,
// the executable's root is the mount point of the file system it lives on, USERPROFILE the home folder and
// the Pictures folder the user's pictures location. No OneDrive variables exist here.
DefaultFolderInputs localDefaultFolderInputs();
// defaultLibraryFolder of this computer's inputs. A missing Pictures location is logged as the warning
// "pictures folder unknown" and the proposal goes on without it.
QString picturesLibraryFolder();

// Writes "README.txt" into the library folder when it is absent; an existing one is never changed. Throws
// std::system_error when it cannot be written.
void writeLibraryReadme(const QString& libraryFolder);
// The README's exact bytes.
QByteArray libraryReadmeText();

// The decimal text of `number` padded on the left with "0" to `width`.
QString zeroPad(qint64 number, int width = 2);
// The library-relative folder of a capture time under a layout ("2024/2024-03-09", "2024/03", "2024/03/09"),
// below the safe form of the device folder when one is given; none for the layout `albums`.
std::optional<QString> datedFolderFor(LibraryLayout layout, const QString& deviceFolder, const DateTime& takenAt);
// The folder and the name joined with "/"; an empty folder or "." gives the name alone.
QString joinRelative(const QString& folder, const QString& name);
// The folder unchanged when it may be the target of a move or a new folder: the empty folder (the library
// root), or a relative path none of whose segments is empty or begins with ".". ArgumentError "Not a
// library folder" (name "folder") otherwise.
QString checkLibraryFolder(const QString& folder);
// The part of a library path before its last "/"; the empty text for a top-level file.
QString folderOf(const QString& relativePath);
// Whether "library.db" exists in the metadata folder of the folder.
bool libraryDbExists(const QString& libraryFolder);
// "<deviceId>/<assetId>".
QString itemKeyOf(const QString& deviceId, const QString& assetId);

// What every library worker (reconcile, import, folder moves, motion photos, private moves) finds its way
// with: the open store's folder, absolute paths of library paths and the incoming folder.
class LibraryWorker {
public:
    explicit LibraryWorker(LibraryStore& store) : store_(store) {}

    LibraryStore& store() const { return store_; }
    const QString& folderPath() const;
    // The absolute path of a library-relative path. A path that could lead outside the library (absolute,
    // with "..", "." or empty segments) is refused with ArgumentError "Not a library path" (name "path"), so
    // a path read from the index never reaches the file system unchecked.
    QString absolutePath(const QString& relativePath) const;
    // absolutePath of a path that stays inside the library on disk too (no linked folder on its way, see
    // staysInLibrary); StateError otherwise, or the failure of checkStaysInLibrary when a folder on its way
    // cannot be looked at (NameTooLongError for a name too long). What a worker reads, writes or deletes is
    // reached through here.
    QString libraryFile(const QString& relativePath) const;
    // The metadata folder's "incoming" folder.
    QString incomingFolder() const;

private:
    LibraryStore& store_;
};

}  // namespace tl
