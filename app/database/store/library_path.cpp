/*
 * Checks library-relative paths, walks to them on disk, deletes files there and takes names apart.
 * Every disk operation starts in openParentFolder, which first passes the text through
 * resolveLibraryPath and then enters one folder after another by descriptor. Its result is either
 * an open folder with the last name, or an outcome that staysInLibrary, checkStaysInLibrary and
 * removeLibraryFile each read in their own way. The name helpers at the end work on text alone and
 * never touch the disk.
 */
#include "app/database/store/library_path.h"

#include "app/core/fs/fs_error.h"
#include "app/database/store/file_descriptor.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <utility>

namespace tl {
namespace {

// The folder that holds a library path's last segment, entered folder by folder from the root without
// following a link, and that segment's name.
struct ParentFolder {
    // Read only when `folder` is empty; after a full walk it still says absent, although nothing
    // was looked up under `name` yet.
    LibraryFileRemoval::Outcome outcome = LibraryFileRemoval::absent;  // absent, refused or failed
    std::error_code error;
    std::optional<FileDescriptor> folder;  // set when every folder on the way was entered
    QByteArray name;
};

// For "2024/05/a.jpg" this opens the root, then "2024" in it, then "05" in that, and returns the
// descriptor of "05" with the name "a.jpg". Each step starts from the descriptor already held and
// not from a full path, so renaming or replacing a folder that was already entered cannot redirect
// the later steps. The last segment is not looked at; that is left to the caller.
ParentFolder openParentFolder(const QString& root, const QString& relativePath) {
    ParentFolder parent;
    if (!resolveLibraryPath(root, relativePath)) {
        parent.outcome = LibraryFileRemoval::refused;
        return parent;
    }
    // The root itself may be a link (a library on a linked drive, say); only what lies below it is checked.
    FileDescriptor folder(::open(QFile::encodeName(root).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isOpen()) {
        if (errno != ENOENT)
            parent = {LibraryFileRemoval::failed, std::error_code(errno, std::generic_category()), std::nullopt, {}};
        return parent;
    }
    // The text check has passed, so there is at least one segment and none is empty, "." or "..":
    // last() below is valid and no step goes upwards.
    const QStringList segments = relativePath.split(QLatin1Char('/'));
    for (qsizetype i = 0; i + 1 < segments.size(); ++i) {
        const QByteArray segment = QFile::encodeName(segments[i]);
        FileDescriptor next(::openat(folder.get(), segment.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.isOpen()) {
            // Taken at once, because the fstatat below may overwrite errno.
            const std::error_code error(errno, std::generic_category());
            if (error == std::errc::no_such_file_or_directory) return parent;
            // With O_DIRECTORY and O_NOFOLLOW, a link and a plain file can both fail as "not a
            // directory", so these two errors need the second look below. Other errors, such as a
            // denied permission, say nothing about what is there and are passed on as failed.
            if (error != std::errc::not_a_directory && error != std::errc::too_many_symbolic_link_levels)
                return {LibraryFileRemoval::failed, error, std::nullopt, {}};
            // A link where a folder should be may lead anywhere; a file there means no file at the path.
            struct stat entry {};
            // When this look fails too, or finds something other than a link, the outcome stays
            // absent.
            if (::fstatat(folder.get(), segment.constData(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(entry.st_mode))
                parent.outcome = LibraryFileRemoval::refused;
            return parent;
        }
        folder = std::move(next);
    }
    parent.folder = std::move(folder);
    parent.name = QFile::encodeName(segments.last());
    return parent;
}

}  // namespace

QString incomingFolderOf(const QString& root) {
    return QDir(root).filePath(kMetadataFolderName + QLatin1Char('/') + kIncomingFolderName);
}

std::optional<QString> resolveLibraryPath(const QString& root, const QString& relativePath) {
    if (relativePath.isEmpty() || relativePath.startsWith(QLatin1Char('/')) ||
        relativePath.contains(QLatin1Char('\\')) || relativePath.contains(QChar(u'\0')))
        return std::nullopt;
    // A doubled or trailing slash gives an empty segment, so "a//b.jpg" and "a/" are turned down
    // and not tidied up.
    for (const QString& segment : relativePath.split(QLatin1Char('/')))
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String("..")) return std::nullopt;
    const QString base = QDir::cleanPath(root);
    const QString resolved = QDir::cleanPath(base + QLatin1Char('/') + relativePath);
    // The slash after the base matters: with the base "/data/lib", a bare prefix test would also
    // accept "/data/lib2/a.jpg".
    if (!resolved.startsWith(base + QLatin1Char('/'))) return std::nullopt;
    return resolved;
}

// A failed walk gives false just as a refused one does; checkStaysInLibrary is the form that tells
// them apart.
bool staysInLibrary(const QString& root, const QString& relativePath) {
    const ParentFolder parent = openParentFolder(root, relativePath);
    return parent.folder || parent.outcome == LibraryFileRemoval::absent;
}

NameTooLongError::NameTooLongError(const QString& relativePath)
    : std::system_error(std::make_error_code(std::errc::filename_too_long), relativePath.toStdString()) {}

bool checkStaysInLibrary(const QString& root, const QString& relativePath) {
    const ParentFolder parent = openParentFolder(root, relativePath);
    // Absent counts as inside: a folder that does not exist yet leads nowhere, and the caller may
    // be about to create it.
    if (parent.folder || parent.outcome == LibraryFileRemoval::absent) return true;
    if (parent.outcome == LibraryFileRemoval::refused) return false;
    if (parent.error == std::errc::filename_too_long) throw NameTooLongError(relativePath);
    throw FsError(parent.error.value(), "look at the folders of", relativePath);
}

LibraryFileRemoval removeLibraryFile(const QString& root, const QString& relativePath) {
    const ParentFolder parent = openParentFolder(root, relativePath);
    if (!parent.folder) return {parent.outcome, parent.error};
    // Borrowed from `parent`, which has to live until the unlinkat below is done.
    const int folder = parent.folder->get();
    struct stat entry {};
    // Looks at the entry itself, so a link to a folder is not taken for a folder and is removed as
    // a link.
    if (::fstatat(folder, parent.name.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        const std::error_code error(errno, std::generic_category());
        if (error == std::errc::no_such_file_or_directory) return {};
        return {LibraryFileRemoval::failed, error};
    }
    // The journal names files: a folder at the path counts as no file.
    if (S_ISDIR(entry.st_mode)) return {};
    if (::unlinkat(folder, parent.name.constData(), 0) != 0) {
        const std::error_code error(errno, std::generic_category());
        // The file can vanish between the look and the unlink; that ends as absent, the same as if
        // it had never been there.
        if (error == std::errc::no_such_file_or_directory) return {};
        return {LibraryFileRemoval::failed, error};
    }
    return {LibraryFileRemoval::deleted, {}};
}

QString lastSegment(const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

// "a.tar.gz" gives ".gz", "IMG." gives "." and ".nomedia" gives an empty string, since its only
// dot is at index 0.
QString extensionOf(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? fileName.mid(dot) : QString();
}

QString withoutExtension(const QString& fileName) {
    return fileName.left(fileName.size() - extensionOf(fileName).size());
}

// Unlike extensionOf, a leading dot counts here, so ".jpg" has an empty stem. The extension has to
// go first, or "_edited" would not be at the end; only one "_edited" is cut.
QString stemOf(const QString& fileName) {
    static const QLatin1String edited("_edited");
    const qsizetype dot = fileName.lastIndexOf(u'.');
    QString stem = dot >= 0 ? fileName.left(dot) : fileName;
    if (stem.endsWith(edited)) stem.chop(edited.size());
    return stem;
}

// "2024/IMG_1_edited.HEIC" and "2024/IMG_1.MOV" both give "2024/IMG_1", while a top-level
// "IMG_1.MOV" gives "./IMG_1".
QString stemKey(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    const QString folder = slash >= 0 ? path.left(slash) : QStringLiteral(".");
    return folder + u'/' + stemOf(path.mid(slash + 1));
}

}  // namespace tl
