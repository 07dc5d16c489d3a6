// Import of photos and videos from the computer into the open library.

#include "app/library/library_importer.h"

#include "app/core/app_log.h"
#include "app/core/fs/file_copy.h"
#include "app/core/fs/file_system.h"
#include "app/core/fs/fs_error.h"
#include "app/core/on_failure.h"
#include "app/core/pool_task.h"
#include "app/core/utilities.h"
#include "app/database/library_tables.h"
#include "app/database/store/library_path.h"
#include "app/database/store/library_store.h"
#include "app/database/store/library_store_lookups.h"
#include "app/database/store/library_store_resources.h"
#include "app/database/store/library_store_settings.h"
#include "app/library/motion_photo_service.h"
#include "app/library_layout/library_files.h"
#include "app/library_layout/library_folder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <system_error>

using namespace Qt::StringLiterals;

namespace tl {
namespace {

// Brings chosen photos and videos into the library as new items. Planning walks the sources and
// groups files of one folder and base name into candidates; the run then takes these in order,
// hashing the next one while the current one is imported. An item whose main file is already known
// by content is only reported, while a new one gets a date, a folder and a free name, is copied
// under a temporary name, checked, renamed and then recorded. Files placed before a failure are
// removed again. The names taken in each folder are remembered in the importer, so items of one
// run do not claim the same name.
const QString kImportComponent = u"import"_s;
// Bounds the log, not the count: the twentieth failure of a run is still logged, the twenty-first
// only raises report.failed.
constexpr int kLoggedFailures = 20;
// In bytes. A photo must be larger than this before a motion photo split is tried; one of exactly
// this size is left alone.
constexpr qint64 kSmallestMotionPhoto = 4096;

// ---- Planning ----

QString cleanAbsolute(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

// The path with links resolved, or its clean absolute form when it cannot be resolved.
QString realPath(const QString& path) {
    // Qt returns an empty string here when the path does not exist.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? cleanAbsolute(path) : canonical;
}

// The added slash keeps a sibling with the same beginning out: "/data/lib2/a.jpg" is not inside
// "/data/lib".
bool isInside(const QString& path, const QString& folder) { return path == folder || path.startsWith(folder + u'/'); }

// Collects the files of all sources first and splits them into candidates at the end, so the parts
// of one item are joined even when they were chosen separately. Call addChosen for each source,
// then candidates.
class Planner {
public:
    explicit Planner(const QString& libraryFolder) {
        // Without a library folder both paths stay empty, which turns off the check in addSource.
        if (libraryFolder.isEmpty()) return;
        library_ = realPath(libraryFolder);
        incoming_ = library_ + u'/' + kMetadataFolderName + u'/' + kIncomingFolderName;
    }

    // What was chosen directly is taken even if it is a link or a hidden file, unlike what
    // walkFolder finds by itself. A source that is neither a folder nor a media file is dropped
    // silently.
    void addChosen(const QString& source) {
        const QString path = cleanAbsolute(source);
        const QFileInfo info(path);  // follows links
        if (info.isDir())
            walkFolder(path);
        else if (info.isFile() && isMediaFile(path))
            addSource(path);
    }

    QList<ImportCandidate> candidates() const {
        QList<ImportCandidate> all;
        for (const QStringList& group : groups_) all << splitGroup(group);
        // Orders the candidates by path across all sources, whatever order those were chosen in.
        // Every candidate has at least one file, so first() is valid.
        std::stable_sort(all.begin(), all.end(), [](const ImportCandidate& a, const ImportCandidate& b) {
            return a.files.first() < b.files.first();
        });
        return all;
    }

private:
    void walkFolder(const QString& folder) {
        QStringList paths;
        const QStringList names =
            QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
        for (const QString& name : names) paths << folder + u'/' + name;
        // The directory listing is unsorted, so the paths are sorted to make the walk repeatable.
        std::sort(paths.begin(), paths.end());
        for (const QString& path : paths) {
            if (lastSegment(path).startsWith(u'.')) continue;
            const QFileInfo info(path);
            // Links are not followed inside a folder, so a link to a parent cannot make the walk
            // endless.
            if (info.isSymLink()) continue;
            if (info.isDir())
                walkFolder(path);
            else if (info.isFile() && isMediaFile(path))
                addSource(path);
        }
    }

    void addSource(const QString& path) {
        if (!library_.isEmpty()) {
            // Files already in the library are not imported again, except those in its incoming
            // folder. The real path is compared, so a link that leads into the library is
            // recognised too.
            const QString real = realPath(path);
            if (isInside(real, library_) && !isInside(real, incoming_)) return;
        }
        // Only the base name is lowered, not the folder: "/a/IMG_1.JPG" and "/a/img_1.mov" share a
        // group, while "/b/IMG_1.JPG" starts another.
        const QString key = QFileInfo(path).path() + u'/' + withoutExtension(lastSegment(path)).toLower();
        const auto found = groupOf_.constFind(key);
        if (found != groupOf_.constEnd()) {
            groups_[*found] << path;
            return;
        }
        // The map stores an index, which stays valid while the list of groups grows.
        groupOf_.insert(key, groups_.size());
        groups_ << QStringList{path};
    }

    static ImportCandidate single(const QString& path, ResourceKind kind, MediaType type) {
        return {{path}, {{path, kind}}, type};
    }

    // Makes one main candidate from a group, at most two photos and one video, and a separate item
    // from each file left over.
    static QList<ImportCandidate> splitGroup(const QStringList& files) {
        QStringList photos, videos;
        for (const QString& file : files) {
            if (isPhotoFile(file))
                photos << file;
            else if (isVideoFile(file))
                videos << file;
        }
        // Since false sorts before true, photos that are not raw come first, then the raw ones,
        // each part by path. The main photo is therefore raw only when there is no other.
        std::sort(photos.begin(), photos.end(), [](const QString& a, const QString& b) {
            return std::pair(isRawFile(a), a) < std::pair(isRawFile(b), b);
        });
        std::sort(videos.begin(), videos.end());

        ImportCandidate main{files, {}, MediaType::photo};
        QList<ImportCandidate> leftOver;
        if (!photos.isEmpty()) {
            main.parts << std::pair(photos[0], ResourceKind::photo);
            qsizetype next = 1;
            // Only one plain photo next to a raw one makes a pair. With two plain photos and one
            // raw file the first two are both plain, so the first becomes the main part and the
            // other two become items of their own.
            if (photos.size() >= 2 && isRawFile(photos[0]) != isRawFile(photos[1])) {
                main.parts << std::pair(photos[1], ResourceKind::alternatePhoto);
                next = 2;
            }
            for (qsizetype i = next; i < photos.size(); ++i)
                leftOver << single(photos[i], ResourceKind::photo, MediaType::photo);
        }
        if (!videos.isEmpty()) {
            // A video beside a photo becomes part of that photo's item; without a photo it is the
            // main part itself.
            main.parts << std::pair(videos[0], photos.isEmpty() ? ResourceKind::video : ResourceKind::pairedVideo);
            for (qsizetype i = 1; i < videos.size(); ++i)
                leftOver << single(videos[i], ResourceKind::video, MediaType::video);
        }
        // One photo and one video give livePhoto, videos alone give video, and photos alone give
        // photo, also when a raw alternate is included.
        main.mediaType = photos.isEmpty()   ? MediaType::video
                         : videos.isEmpty() ? MediaType::photo
                                            : MediaType::livePhoto;
        return QList<ImportCandidate>{main} + leftOver;
    }

    QString library_;
    QString incoming_;
    QList<QStringList> groups_;
    // Maps a group key to its position in groups_, so both must be extended together.
    QHash<QString, qsizetype> groupOf_;
};

// ---- Files ----

ImportSourceFile measure(const QString& path, ResourceKind kind) {
    struct stat status {};
    // Follows links, so size and time are those of the file itself. errno is read at once, before
    // another call can change it.
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) throw FsError(errno, "read", path);
    // Seconds and nanoseconds are joined into microseconds: 1 s and 500000000 ns give 1500000. The
    // hash taken here is what placeCopy later compares its copy with.
    return {path, kind, qint64(status.st_size), fileSha256Now(path),
            DateTime::fromMicros(qint64(status.st_mtim.tv_sec) * 1000000 + status.st_mtim.tv_nsec / 1000)};
}

// Measures every part of a candidate on the thread pool, starting at once.
QCoro::Task<QList<ImportSourceFile>> measureParts(const ImportCandidate& candidate) {
    // The parts are copied into the job, so it does not depend on the candidate reference after
    // this function has returned.
    return onThreadPool([parts = candidate.parts] {
        QList<ImportSourceFile> measured;
        for (const auto& [path, kind] : parts) measured << measure(path, kind);
        return measured;
    });
}

// The lower-case names without extension of a folder's entries, links not followed; empty when the folder
// does not exist.
QSet<QString> namesOnDisk(const QString& folder) {
    QSet<QString> names;
    const QStringList entries =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    // Lowered in the same way as in freeName, so the lookup there ignores case. "a.jpg" and
    // "A.mov" leave a single entry, "a".
    for (const QString& entry : entries) names.insert(withoutExtension(entry).toLower());
    return names;
}

void makeFolder(const QString& folder) {
    // Succeeds when the folder already exists. The failure is a system_error because run counts
    // that type against the item and goes on.
    if (!QDir().mkpath(folder))
        throw std::system_error(std::make_error_code(std::errc::io_error),
                                "Cannot create the folder " + folder.toStdString());
}

// The results are ignored: this is cleanup after a failure, and one file that cannot be removed
// does not keep the others from being tried.
void removeFiles(const QStringList& paths) {
    for (const QString& path : paths) QFile::remove(path);
}

// The absolute path of a new library file. A name that no library path can carry (a backslash in it, say)
// fails its item as a file error rather than the whole run.
QString targetPath(const LibraryWorker& worker, const QString& path) {
    try {
        return worker.absolutePath(path);
    } catch (const ArgumentError&) {
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                "Not a library path: " + path.toStdString());
    }
}

// What a log record says of an error: the operating system's error when it has one, else its message.
QString failureText(const std::exception& error) {
    if (const auto* system = dynamic_cast<const std::system_error*>(&error))
        return QString::fromStdString(system->code().message());
    return errorText(error);
}

}  // namespace

// Reads the file system and changes nothing. It uses no importer state, which lets run call it on
// the thread pool.
QList<ImportCandidate> planImport(const QStringList& sources, const QString& libraryFolder) {
    Planner planner(libraryFolder);
    for (const QString& source : sources) planner.addChosen(source);
    return planner.candidates();
}

// The order of phoneFolders matters: the first one receives the item itself, the others receive
// copies. An empty list is allowed.
LibraryImporter::LibraryImporter(std::shared_ptr<LibraryStore> store, QStringList phoneFolders,
                                 CaptureDateSource captureDate, std::stop_token stop)
    : store_(std::move(store)), phoneFolders_(std::move(phoneFolders)), captureDate_(std::move(captureDate)),
      stop_(std::move(stop)) {}

// Reports progress as (0, total) and then after each item, failed ones included. ImportUnverified
// and system errors cost only their item; any other exception ends the whole run. Without
// candidates the report comes back empty.
QCoro::Task<ImportReport> LibraryImporter::run(QStringList sources, ImportProgress progress) {
    QElapsedTimer watch;
    watch.start();
    // Lambdas and braced values are named before they are awaited: GCC 12 may destroy temporaries of a
    // co_await expression twice.
    auto plan = [sources, root = store_->root()] { return planImport(sources, root); };
    const QList<ImportCandidate> candidates = co_await onThreadPool(std::move(plan));
    const qint64 listMs = watch.elapsed();
    const int total = int(candidates.size());
    progress(0, total);
    const LibraryLayout layout = co_await store_->settings().readLayout();
    if (total > 1)
        AppLog::info(kImportComponent, u"started"_s,
                     {{u"sources"_s, int(sources.size())},
                      {u"items"_s, total},
                      {u"layout"_s, name(layout)},
                      {u"folders"_s, int(phoneFolders_.size())},
                      {u"listMs"_s, listMs}});
    ImportReport report;
    // The next candidate's sources are read and hashed while the current one is copied and recorded.
    std::optional<QCoro::Task<QList<ImportSourceFile>>> nextMeasuring;
    if (total > 0) nextMeasuring.emplace(measureParts(candidates.first()));
    for (int i = 0; i < total; ++i) {
        // The measuring started ahead reads the sources only; it ends on the pool by itself.
        if (stop_.stop_requested()) break;
        // Must be moved out before the next line, which puts the following candidate's task into
        // the same optional.
        QCoro::Task<QList<ImportSourceFile>> measuring = std::move(*nextMeasuring);
        if (i + 1 < total) nextMeasuring.emplace(measureParts(candidates[i + 1]));
        try {
            QCoro::Task<std::pair<bool, ItemId>> importing = importItem(candidates[i], std::move(measuring), layout);
            const auto [isNew, item] = co_await std::move(importing);
            ++(isNew ? report.imported : report.duplicates);
            // Duplicates are listed too, under the id of the item already in the library, so the
            // host queues them for the phones like new ones.
            report.items << item;
        } catch (const ImportUnverified&) {
            if (++report.failed <= kLoggedFailures)
                AppLog::warning(kImportComponent, u"item failed"_s,
                                {{u"reason"_s, u"unverified"_s}, {u"item"_s, report.failed}});
        } catch (const std::system_error& error) {
            if (++report.failed <= kLoggedFailures)
                AppLog::warning(kImportComponent, u"item failed"_s,
                                {{u"reason"_s, u"file"_s}, {u"item"_s, report.failed}}, failureText(error));
        }
        progress(i + 1, total);
    }
    co_return report;
}

// The date is optional information: any error while reading it counts as no date, and the item is
// still imported.
QCoro::Task<std::optional<DateTime>> LibraryImporter::captureDateOf(QString path) {
    if (!captureDate_) co_return std::nullopt;
    try {
        co_return co_await captureDate_(path);
    } catch (...) {
        co_return std::nullopt;
    }
}

// Returns whether the item is new, and its id. The steps build on each other: known content ends
// the import early, the date decides the folder, and the folder decides which names are free.
QCoro::Task<std::pair<bool, ItemId>> LibraryImporter::importItem(ImportCandidate candidate,
                                                                 QCoro::Task<QList<ImportSourceFile>> measuring,
                                                                 LibraryLayout layout) {
    // An unreadable source raises its error here, inside the try block of run, and so fails this
    // item alone.
    const QList<ImportSourceFile> parts = co_await std::move(measuring);
    const ImportSourceFile& main = parts.first();
    // The main part alone decides: if its hash and size are known, the candidate counts as a
    // duplicate and none of its parts are copied.
    if (const std::optional<LibraryResource> known = co_await store_->lookups().findByContent(main.sha256, main.size))
        co_return std::pair(false, ItemId{known->deviceId, known->assetId});

    std::optional<DateTime> takenAt = co_await captureDateOf(main.path);
    if (!takenAt) takenAt = dateFromFileName(main.path);
    // The date inside the file wins, then one found in its name, and the modification time is the
    // last resort.
    const DateTime capturedAt = takenAt.value_or(main.modifiedAt);

    const QString phoneFolder = phoneFolders_.isEmpty() ? QString() : phoneFolders_.first();
    // When the layout gives no dated folder, the phone's own folder is used, or an empty path if
    // there are no phones.
    const QString folder = datedFolderFor(layout, phoneFolder, capturedAt).value_or(phoneFolder);
    const QString stem = co_await freeName(folder, withoutExtension(lastSegment(main.path)));
    const QString assetId = joinRelative(folder, stem);

    QStringList placed;
    // placeItem adds to placed while it runs, so after a failure the list names exactly the files
    // to remove. The cleanup job takes its own copy of the list for the pool.
    co_await onFailure(placeItem(parts, folder, stem, capturedAt, candidate.mediaType, placed),
                       [&placed] { return onThreadPool([placed] { removeFiles(placed); }); });

    // Live photos are left out because they already have their video. The split follows placeItem
    // since it finds the item by its recorded id.
    if (candidate.mediaType == MediaType::photo && main.size > kSmallestMotionPhoto) {
        MotionPhotoService motion(store_);
        co_await motion.splitSafely(kImportedDeviceId, assetId);
    }
    // Starts at 1 because the item itself is in folder 0: three phone folders give one item and
    // two copies. It comes after the split, so the copies are made from the files recorded by
    // then.
    for (qsizetype i = 1; i < phoneFolders_.size(); ++i) {
        const QString copyFolder = datedFolderFor(layout, phoneFolders_[i], capturedAt).value_or(phoneFolders_[i]);
        co_await copyToPhoneFolder(copyFolder, assetId);
    }
    co_return std::pair(true, ItemId{kImportedDeviceId, assetId});
}

QCoro::Task<void> LibraryImporter::placeCopy(QString source, QString sha256, QString target, DateTime time) {
    const QString incoming = LibraryWorker(*store_).incomingFolder();
    // The random part keeps copies that run at the same time from writing to one temporary file.
    const QString temporary = incoming + u"/import-"_s + randomToken(12) + u".part"_s;
    // One job on the pool from the copy to its final name.
    auto copyAndPlace = [incoming, source, sha256, temporary, target, time] {
        try {
            makeFolder(incoming);
            // A source that changed after it was measured gives another digest and is refused
            // before anything appears under the final name.
            if (copyFileDurablyWithDigestNow(source, temporary) != sha256) throw ImportUnverified();
            setModificationTime(temporary, time);
            makeFolder(QFileInfo(target).path());
            // An existing target makes this fail instead of being overwritten. The time was set
            // before, so the file appears under its final name complete.
            renameNoReplaceDurably(temporary, target);
        } catch (...) {
            // The temporary file may not exist yet, in which case the removal does nothing. The
            // original error is passed on.
            QFile::remove(temporary);
            throw;
        }
    };
    co_await onThreadPool(std::move(copyAndPlace));
}

QCoro::Task<void> LibraryImporter::placeItem(QList<ImportSourceFile> parts, QString folder, QString stem,
                                             DateTime capturedAt, MediaType mediaType, QStringList& placed) {
    const LibraryWorker worker(*store_);
    const QString assetId = joinRelative(folder, stem);
    QList<LibraryResourcesCompanion> rows;
    for (const ImportSourceFile& part : parts) {
        // All parts share the stem and keep their own extension: with the stem "IMG_1 (2)" the
        // parts IMG_1.JPG and IMG_1.MOV become "IMG_1 (2).JPG" and "IMG_1 (2).MOV".
        const QString path = joinRelative(folder, stem + extensionOf(lastSegment(part.path)));
        const QString target = targetPath(worker, path);
        co_await placeCopy(part.path, part.sha256, target, capturedAt);
        // Noted only after the copy succeeded. If the target was already there, placeCopy throws
        // first and the cleanup does not delete a file this import did not create.
        placed << target;
        // The row keeps the source's own modification time and file name, although the file on
        // disk carries the capture time and perhaps a numbered name.
        rows << LibraryResourcesCompanion::insert({.deviceId = kImportedDeviceId,
                                                   .assetId = assetId,
                                                   .kind = dbName(part.kind),
                                                   .modifiedAt = part.modifiedAt,
                                                   .takenAt = capturedAt,
                                                   .mediaType = name(mediaType),
                                                   .path = path,
                                                   .size = part.size,
                                                   .sha256 = part.sha256,
                                                   .committedAt = store_->now(),
                                                   .originalFilename = lastSegment(part.path),
                                                   .missingSince = std::nullopt});
    }
    // The rows go in together after all files are in place. A refusal is turned into an exception
    // so that importItem removes those files.
    if (!co_await store_->resources().insertNewItem(rows)) throw ImportUnverified();
}

// The item is already recorded at this point, so a failed copy is logged and its files are
// removed, but the import still counts as successful.
QCoro::Task<void> LibraryImporter::copyToPhoneFolder(QString folder, QString assetId) {
    const QList<ItemFile> files = co_await store_->lookups().itemFiles(kImportedDeviceId, assetId);
    if (files.isEmpty()) co_return;
    QStringList placed;
    try {
        co_await onFailure(placeCopies(folder, assetId, files, placed),
                           [&placed] { return onThreadPool([placed] { removeFiles(placed); }); });
    } catch (const std::exception& error) {
        AppLog::warning(kImportComponent, u"phone folder copy failed"_s, {{u"files"_s, int(files.size())}},
                        failureText(error));
    }
}

QCoro::Task<void> LibraryImporter::placeCopies(QString folder, QString assetId, QList<ItemFile> files,
                                               QStringList& placed) {
    const LibraryWorker worker(*store_);
    // The name is chosen anew for this folder, so a copy may carry another number than the item it
    // comes from.
    const QString stem = co_await freeName(folder, stemOf(lastSegment(files.first().path)));
    QList<ItemFile> copies;
    for (const ItemFile& file : files) {
        const QString path = joinRelative(folder, stem + extensionOf(lastSegment(file.path)));
        const QString target = targetPath(worker, path);
        // Stops before a large file is copied for nothing; the rename in placeCopy guards the same
        // target once more.
        if (pathExists(target)) throw ImportUnverified();
        // The source is now the library's own file, checked against its recorded hash, so a
        // damaged original is not spread to the copies.
        co_await placeCopy(worker.absolutePath(file.path), file.sha256, target, file.takenAt);
        placed << target;
        copies << ItemFile{file.kind, path, file.size, file.sha256, file.takenAt};
    }
    co_await store_->resources().upsertCopies(kImportedDeviceId, assetId, copies);
}

// Lists a folder once per importer and answers from names_ afterwards. Names that appear on disk
// later from elsewhere are not seen here; the rename that never replaces catches them.
QCoro::Task<QSet<QString>> LibraryImporter::folderNames(QString folder) {
    if (!names_.contains(folder)) {
        const QString absolute = folder.isEmpty() ? store_->root() : LibraryWorker(*store_).absolutePath(folder);
        auto listFolder = [absolute] { return namesOnDisk(absolute); };
        QSet<QString> names = co_await onThreadPool(std::move(listFolder));
        // The index may hold names whose files are not on disk; those count as taken too.
        names.unite(co_await store_->resources().indexedNamesIn(folder, kImportedDeviceId));
        names_.insert(folder, std::move(names));
    }
    co_return names_.value(folder);
}

QCoro::Task<QString> LibraryImporter::freeName(QString folder, QString stem) {
    // Awaited for its effect: it makes sure that names_ has an entry for the folder. The reference
    // below is taken after it, and no await follows while that reference is in use.
    co_await folderNames(folder);
    QSet<QString>& taken = names_[folder];
    QString candidate = stem;
    // With "img_1" and "img_1 (2)" taken, the stem "IMG_1" becomes "IMG_1 (3)". Numbering starts
    // at 2, and the case of the stem is kept.
    for (int number = 2; taken.contains(candidate.toLower()); ++number)
        candidate = stem + u" ("_s + QString::number(number) + u')';
    // Reserved before any file exists, so the next item sees the name as taken. It stays reserved
    // in this importer even when the item fails.
    taken.insert(candidate.toLower());
    co_return candidate;
}

}  // namespace tl
