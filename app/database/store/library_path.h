#pragma once

#include <QString>

#include <optional>
#include <system_error>

namespace tl {

// The metadata folder inside a library folder, and its folder of files in progress.
inline const QString kMetadataFolderName = QStringLiteral(".tessaline");
inline const QString kIncomingFolderName = QStringLiteral("incoming");
// The absolute path of the incoming folder of the library at `root`.
QString incomingFolderOf(const QString& root);

// The absolute path of a library-relative path ("/"-separated) under the library root, or none when the
// path could lead elsewhere: an empty or absolute path, a backslash or NUL in it, or an empty, "." or ".."
// segment. Paths read from library.db go through here before any file is touched: the index may come from
// another computer. This looks at the text only; the two functions below also look at the disk.
std::optional<QString> resolveLibraryPath(const QString& root, const QString& relativePath);

// Whether a library path stays inside the library on disk as well: its text passes resolveLibraryPath and
// none of the folders on its way that exist is a symbolic link (which could point anywhere, outside the
// library too). Folders that do not exist yet are fine; a link as the last segment is itself the file.
bool staysInLibrary(const QString& root, const QString& relativePath);

// A library path whose way the file system refuses for its length: a name on it is longer than the file system
// takes. Such a path leads nowhere else, and trying it again does not help.
class NameTooLongError : public std::system_error {
public:
    explicit NameTooLongError(const QString& relativePath);
};

// staysInLibrary for a path about to be read or written, telling why it fails apart: true when the path stays
// inside, false when it could lead elsewhere (its text, or a link on its way). A folder on its way that cannot
// be looked at is no sign of a way out and fails: NameTooLongError when the file system refuses a name for its
// length, std::system_error with the system's error otherwise.
bool checkStaysInLibrary(const QString& root, const QString& relativePath);

// How deleting a library file ended.
struct LibraryFileRemoval {
    enum Outcome { deleted, absent, refused, failed };
    Outcome outcome = absent;
    // The operating system's error when it failed.
    std::error_code error;
};

// Deletes the file at a library path. The folders on its way are entered one by one from the root, never
// through a symbolic link, so nothing outside the library is reached (refused when a link is in the way or
// the text does not pass resolveLibraryPath); the last segment is removed itself, so a link there goes, not
// what it points to. No file there, or a folder there, is absent.
LibraryFileRemoval removeLibraryFile(const QString& root, const QString& relativePath);

// The last "/"-separated segment of a path.
QString lastSegment(const QString& path);
// The extension of a file name with its dot ("IMG_1.JPG" gives ".JPG"); empty when there is none. A dot
// that begins the name starts no extension.
QString extensionOf(const QString& fileName);
// The file name without its extension.
QString withoutExtension(const QString& fileName);
// The stem that the files of one item share: the name cut at its last ".", then without a trailing
// "_edited" ("IMG_1_edited.HEIC" and "IMG_1.MOV" both give "IMG_1").
QString stemOf(const QString& fileName);
// The folder part of a library path ("." at the top level), "/" and the stem of its file name: the files
// of one item in one folder share it.
QString stemKey(const QString& path);

}  // namespace tl
