// The reconcile pass: the index follows the library folder.

#include "app/library/library_reconciler.h"

#include "app/core/app_log.h"
#include "app/core/fs/file_copy.h"
#include "app/core/fs/file_system.h"
#include "app/core/fs/fs_error.h"
#include "app/core/fs/unix_file.h"
#include "app/core/pool_task.h"
#include "app/database/item_file.h"
#include "app/database/media_type.h"
#include "app/database/store/file_descriptor.h"
#include "app/database/store/library_path.h"
#include "app/database/store/library_store.h"
#include "app/database/store/library_store_listings.h"
#include "app/database/store/library_store_lookups.h"
#include "app/database/store/library_store_motion.h"
#include "app/database/store/library_store_resources.h"
#include "app/database/store/library_store_uploads.h"
#include "app/library/incoming_placement.h"
#include "app/library_layout/library_files.h"
#include "app/library_layout/library_folder.h"

#include <QCoro/QCoroFuture>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QThreadPool>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <map>
#include <system_error>

using namespace Qt::StringLiterals;

namespace tl {
namespace {

const QString kReconcileComponent = u"library"_s;

// ---- Scopes ----

// The scopes of a pass; none is the whole library.
class Scopes {
public:
    // No list and a list holding the empty string both mean the whole library. An empty list is
    // different: the pass is then limited to an empty set, and holds() answers false for each
    // path.
    explicit Scopes(const std::optional<QStringList>& scopes) {
        if (!scopes) return;
        all_ = scopes->contains(QString());
        set_ = QSet<QString>(scopes->begin(), scopes->end());
        limited_ = !all_;
    }

    // Whether some scope holds the path: a scope is the library folder, the path itself or one of its folders.
    bool holds(const QString& path) const {
        if (!limited_) return true;
        if (set_.contains(path)) return true;
        // Tries the enclosing folders from the innermost outwards: for "a/b/c.jpg" the lookups are
        // "a/b/c.jpg", "a/b" and "a". Stopping at slash 0 matters, since a search from index -1
        // would start again at the end of the string.
        for (qsizetype slash = path.lastIndexOf(u'/'); slash > 0; slash = path.lastIndexOf(u'/', slash - 1))
            if (set_.contains(path.left(slash))) return true;
        return false;
    }

private:
    bool all_ = false;
    bool limited_ = false;
    QSet<QString> set_;
};

// ---- Status of library files ----

DateTime timeOf(const struct timespec& time) {
    // Nanoseconds are cut down to whole microseconds, so 1999 ns counts as 1.
    return DateTime::fromMicros(qint64(time.tv_sec) * 1000000 + time.tv_nsec / 1000);
}

// Whether a recorded file is there: a regular file of the recorded size, reached without a link on the way.
// Paths come from the index, so each is checked to stay inside the library first; the answer for a folder
// is kept, since a library has far fewer folders than files.
class PresenceProbe {
public:
    explicit PresenceProbe(QString root) : root_(std::move(root)) {}

    // Compares type and size without reading the content, so a different file of the same size at
    // the same path still counts as present. A path that does not resolve inside the library is
    // absent.
    bool isPresent(const QString& path, qint64 size) {
        const std::optional<QString> absolute = resolveLibraryPath(root_, path);
        if (!absolute) return false;
        const QString folder = folderOf(path);
        // Keyed by folder, so the link check runs once per folder for the life of the probe; the
        // file itself is still looked at on each call.
        auto inside = insideByFolder_.constFind(folder);
        if (inside == insideByFolder_.constEnd()) inside = insideByFolder_.insert(folder, staysInLibrary(root_, path));
        if (!*inside) return false;
        // lstat does not follow a link in the last place, so a link that has replaced the file
        // fails the regular-file test even when its target has the right size.
        struct stat status {};
        return ::lstat(QFile::encodeName(*absolute).constData(), &status) == 0 && S_ISREG(status.st_mode) &&
               status.st_size == size;
    }

private:
    QString root_;
    QHash<QString, bool> insideByFolder_;
};

// What the check of the known files found, to be written in one store call.
struct PresenceChanges {
    // Main rows to rewrite: marked missing, found again, or moved to the path of a copy.
    QList<ResourceChange> resources;
    QList<ResourceCopy> copies;
    // Copies whose path a main row takes over. Each has its matching entry in resources, which is
    // why isEmpty() can do without this list.
    QList<ResourceCopy> promoted;
    int nowMissing = 0;
    int back = 0;

    bool isEmpty() const { return resources.isEmpty() && copies.isEmpty(); }
};

// Compares every known file in scope with the disk. Blocking: runs on the thread pool.
PresenceChanges findPresenceChanges(const QString& root, const IndexedFiles& files, const QSet<ItemId>& guarded,
                                    const Scopes& scopes, const DateTime& now) {
    // Copies are gone through before main files, because a main file that is gone looks for its
    // replacement among the copies found present here.
    PresenceProbe probe(root);
    PresenceChanges changes;
    QList<ResourceCopy> presentCopies;
    for (const ResourceCopy& copy : files.copies) {
        // Guarded items are left out entirely, so their copies are neither marked nor offered as
        // replacements.
        if (guarded.contains({copy.deviceId, copy.assetId})) continue;
        // A copy outside the scopes is taken at its recorded state and never changed here, yet it
        // may replace a main file in scope. It is probed on disk before that happens.
        if (!scopes.holds(copy.path)) {
            if (!copy.missingSince) presentCopies << copy;
            continue;
        }
        const bool present = probe.isPresent(copy.path, copy.size);
        if (present) presentCopies << copy;
        // Skips copies whose record agrees with the disk: present without a missing time, or
        // absent with one. The two other cases each need a change.
        if (present == !copy.missingSince) continue;
        changes.copies << copy.copyWith(
            {.missingSince = present ? ChangeValue<DateTime>(std::nullopt) : ChangeValue<DateTime>(now)});
        ++(present ? changes.back : changes.nowMissing);
    }
    for (const LibraryResource& row : files.resources) {
        if (!scopes.holds(row.path) || guarded.contains({row.deviceId, row.assetId})) continue;
        if (probe.isPresent(row.path, row.size)) {
            if (row.missingSince) {
                changes.resources << ResourceChange{row.copyWith({.missingSince = std::nullopt}), row.path};
                ++changes.back;
            }
            continue;
        }
        // The main file is gone, so the first present copy of the same item and kind steps in. A
        // copy already promoted is passed over, so two rows cannot end up on one path.
        const auto copy = std::find_if(presentCopies.cbegin(), presentCopies.cend(), [&](const ResourceCopy& c) {
            return c.deviceId == row.deviceId && c.assetId == row.assetId && c.kind == row.kind &&
                   !changes.promoted.contains(c) && probe.isPresent(c.path, c.size);
        });
        if (copy != presentCopies.cend()) {
            // The row now carries the copy's path, so its former path is handed over beside it to
            // identify the row being changed. A promotion counts as neither missing nor back.
            changes.resources << ResourceChange{row.copyWith({.path = copy->path, .missingSince = std::nullopt}),
                                                row.path};
            changes.promoted << *copy;
            continue;
        }
        // A row already marked keeps its first missing time, so repeated passes do not move it
        // forward.
        if (row.missingSince) continue;
        changes.resources << ResourceChange{row.copyWith({.missingSince = now}), row.path};
        ++changes.nowMissing;
    }
    return changes;
}

// ---- The walk ----

// Opens a folder below another one; a link there is not followed (ELOOP or ENOTDIR).
FileDescriptor openFolderAt(int parent, const QByteArray& name, int mode = O_RDONLY) {
    // On failure the returned descriptor is not open and errno holds the reason, which listFiles
    // reads to tell a vanished folder from one it may not enter.
    return FileDescriptor(::openat(parent, name.constData(), mode | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool isWalkedFile(const QString& name) { return isMediaFile(name) || isAdjustmentFile(name); }

// Finds the stray files of the whole library or of the scopes, grouped by stem key in the order the groups
// were first met. Folders are entered by descriptor, one below the other and never through a link, so the
// walk stays inside the library whatever changes meanwhile. Blocking: runs on the thread pool.
class StrayWalk {
public:
    StrayWalk(QString root, QSet<QString> known, QSet<QString> guardedStems)
        : root_(std::move(root)), known_(std::move(known)), guardedStems_(std::move(guardedStems)) {}

    // Overlapping scopes are harmless: a file reached through both "a" and "a/b" is added once,
    // since seen_ lasts for the whole run. A library folder that cannot be opened throws instead
    // of looking empty.
    QList<StrayGroup> run(const std::optional<QStringList>& scopes) {
        // The library folder itself may be a link (a library on a linked drive, say).
        const FileDescriptor top(::open(QFile::encodeName(root_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!top.isOpen()) throw FsError(errno, "list", root_);
        if (!scopes) {
            listFiles(top.get(), QString());
        } else {
            for (const QString& scope : *scopes) walkScope(top.get(), scope);
        }
        return groups_;
    }

private:
    void walkScope(int top, const QString& scope) {
        if (scope.isEmpty()) {
            listFiles(top, QString());
            return;
        }
        const QStringList segments = scope.split(u'/');
        // One ignored segment anywhere in the scope drops it, so naming a path directly cannot
        // reach what a full walk would leave out.
        if (std::any_of(segments.begin(), segments.end(), isIgnoredSegment)) return;
        FileDescriptor folder;
        int parent = top;
        for (qsizetype i = 0; i + 1 < segments.size(); ++i) {
            // O_PATH suffices as a starting point for the next openat and needs no read permission
            // on the folder. The new folder is opened relative to the old descriptor before the
            // assignment replaces it, so the parent is still valid during the call.
            folder = openFolderAt(parent, QFile::encodeName(segments[i]), O_PATH);
            if (!folder.isOpen()) return;
            parent = folder.get();
        }
        const QByteArray name = QFile::encodeName(segments.last());
        struct stat status {};
        // A scope that no longer exists simply yields no strays; a known file gone from there is
        // dealt with by the check of the known files.
        if (::fstatat(parent, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) return;
        if (S_ISDIR(status.st_mode)) {
            const FileDescriptor scoped = openFolderAt(parent, name);
            if (scoped.isOpen()) listFiles(scoped.get(), scope);
        } else if (S_ISREG(status.st_mode) && isWalkedFile(segments.last())) {
            addFile(status, scope);
        }
    }

    // The folder's entries are read completely before any of them is handled; folders are walked depth first.
    void listFiles(int folder, const QString& prefix) {
        std::vector<std::pair<QByteArray, unsigned char>> entries;
        {
            // closedir closes the descriptor it was given, so the stream gets a duplicate and the
            // caller keeps its own. Duplicates share one read position, hence the rewind before
            // reading.
            const int listed = ::dup(folder);
            DIR* dir = listed >= 0 ? ::fdopendir(listed) : nullptr;
            if (!dir) {
                if (listed >= 0) ::close(listed);
                throw FsError(errno, "list", prefix.isEmpty() ? root_ : prefix);
            }
            ::rewinddir(dir);
            // readdir returns null both at the end and on an error; errno tells the two apart only
            // if it was cleared first.
            errno = 0;
            while (const dirent* entry = ::readdir(dir)) entries.emplace_back(QByteArray(entry->d_name), entry->d_type);
            const int error = errno;
            ::closedir(dir);
            if (error != 0) {
                // closedir may have changed errno, so the value saved from readdir is put back
                // before the error is built.
                errno = error;
                throw FsError(errno, "list", prefix.isEmpty() ? root_ : prefix);
            }
        }
        for (const auto& [bytes, type] : entries) {
            const QString name = QFile::decodeName(bytes);
            if (name == u"."_s || name == u".."_s || isIgnoredSegment(name)) continue;
            const QString path = prefix.isEmpty() ? name : prefix + u'/' + name;
            // Some file systems do not report entry types. Such an entry is first tried as a
            // folder, and if that fails it goes on to the file checks below.
            if (type == DT_DIR || type == DT_UNKNOWN) {
                // The raw bytes go to the system call, not the decoded name, so a name that does
                // not survive decoding still leads to its entry.
                const FileDescriptor sub = openFolderAt(folder, bytes);
                if (sub.isOpen()) {
                    listFiles(sub.get(), path);
                    continue;
                }
                // Gone meanwhile, or not a folder (a file of unknown type, or a link, is looked at below).
                if (errno == ENOENT) continue;
                // Errors such as a denied permission fail the walk, so an unreadable folder is not
                // mistaken for one without strays.
                if (errno != ENOTDIR && errno != ELOOP) throw FsError(errno, "list", path);
            }
            if (type != DT_REG && type != DT_UNKNOWN) continue;
            // These checks need no system call, so files the index already knows cost no status
            // lookup.
            if (!isWalkedFile(name) || known_.contains(path) || seen_.contains(path)) continue;
            struct stat status {};
            if (::fstatat(folder, bytes.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
                continue;
            addFile(status, path);
        }
    }

    // walkScope calls this without checking known_ or seen_, so both are tested here again.
    void addFile(const struct stat& status, const QString& path) {
        if (known_.contains(path) || seen_.contains(path)) return;
        seen_.insert(path);
        const QString key = stemKey(path);
        // The path is already in seen_, so a stray left out for its guarded stem is not looked at
        // again in this run.
        if (guardedStems_.contains(key)) return;
        // The map holds positions in groups_, not pointers, because appending a group may move the
        // list's elements.
        auto group = groupOf_.constFind(key);
        if (group == groupOf_.constEnd()) {
            group = groupOf_.insert(key, groups_.size());
            groups_ << StrayGroup{key, {}};
        }
        // Both times are kept because isUnsettled() judges a file by its modification and by its
        // status change.
        groups_[*group].files << StrayFile{path, qint64(status.st_size), timeOf(status.st_mtim),
                                           timeOf(status.st_ctim)};
    }

    QString root_;
    QSet<QString> known_;
    QSet<QString> guardedStems_;
    QSet<QString> seen_;
    QList<StrayGroup> groups_;
    QHash<QString, qsizetype> groupOf_;
};

// ---- Hashing strays ----

// How hashing one stray ended: the file, or the file-system error that stopped it.
struct HashOutcome {
    // Set when the hash succeeded. Otherwise either error and stillExists describe a file-system
    // error, or failure holds another exception.
    std::optional<HashedFile> file;
    QString error;
    bool stillExists = false;
    // Any other failure, which fails the pass.
    std::exception_ptr failure;
};

// The walk went by descriptor, but this opens the file by path later on, so the checks for links
// and for leaving the library are made afresh.
HashedFile hashStray(const QString& root, const QString& path, const std::atomic<bool>* stop) {
    const std::optional<QString> absolute = resolveLibraryPath(root, path);
    if (!absolute || !staysInLibrary(root, path))
        throw std::system_error(std::make_error_code(std::errc::too_many_symbolic_link_levels),
                                "Not inside the library: " + path.toStdString());
    const UnixFile file(*absolute, O_RDONLY | O_NOFOLLOW);
    // The status is read from the open descriptor, so type, size and time belong to the very file
    // that is hashed, even if the path is replaced meanwhile.
    struct stat status {};
    if (::fstat(file.descriptor(), &status) != 0) throw FsError(errno, "read the status of", path);
    if (!S_ISREG(status.st_mode))
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                "Not a regular file: " + path.toStdString());
    return {path, qint64(status.st_size), streamSha256(file, stop), timeOf(status.st_mtim)};
}

// Whether a stray that could not be hashed is still there; one that cannot even be looked at counts as gone.
bool strayStillThere(const QString& root, const QString& path) {
    const std::optional<QString> absolute = resolveLibraryPath(root, path);
    try {
        return absolute && staysInLibrary(root, path) && pathExists(*absolute);
    } catch (const FsError&) {
        return false;
    }
}

// Hashes one stray on the pool and hands back errors as values, so a hash started ahead of its
// turn reports its failure only when walkStrays reaches that stray. The captures are copies,
// because the job runs on another thread; sharing the stop flag keeps it alive until the job ends.
QCoro::Task<HashOutcome> startHash(const QString& root, const QString& path,
                                   const std::shared_ptr<std::atomic<bool>>& stop) {
    return onThreadPool([root, path, stop] {
        HashOutcome outcome;
        try {
            outcome.file = hashStray(root, path, stop.get());
        } catch (const std::system_error& error) {
            outcome.error = QString::fromStdString(error.code().message());
            outcome.stillExists = strayStillThere(root, path);
        } catch (...) {
            outcome.failure = std::current_exception();
        }
        return outcome;
    });
}

// ---- Stray rules ----

// Missing main files and copies by (file name, size): their distinct contents.
using MissingByName = QHash<std::pair<QString, qint64>, QSet<QString>>;

// Two missing rows with the same name, size and digest add up to one content. If the digests
// differ, the set holds two, and contentByName() refuses to choose between them.
MissingByName missingByName(const IndexedFiles& files) {
    MissingByName index;
    for (const LibraryResource& row : files.resources)
        if (row.missingSince) index[{lastSegment(row.path), row.size}].insert(row.sha256);
    for (const ResourceCopy& copy : files.copies)
        if (copy.missingSince) index[{lastSegment(copy.path), copy.size}].insert(copy.sha256);
    return index;
}

// The main files by stem key, and the kinds each item has.
struct KnownStems {
    QHash<QString, StemGroup> groups;
    QHash<ItemId, QSet<ResourceKind>> kindsOf;

    // The first row met for a stem becomes the group's representative, and later rows add only
    // their kind. Rows marked missing count too, so a kind stays occupied while its file is away.
    explicit KnownStems(const IndexedFiles& files) {
        for (const LibraryResource& row : files.resources) {
            const ResourceKind kind = resourceKindFromDbName(row.kind);
            const QString key = stemKey(row.path);
            auto group = groups.find(key);
            if (group == groups.end()) group = groups.insert(key, StemGroup{row, {}});
            group->kinds.insert(kind);
            kindsOf[{row.deviceId, row.assetId}].insert(kind);
        }
    }
};

// The one content that a missing file of the stray's name and size had, when only the name and size can
// explain the stray: exactly one such content, and no upload waiting for the file.
std::optional<QString> contentByName(const StrayFile& stray, const MissingByName& missing,
                                     const QList<UploadSession>& uploads, const QMap<QString, QString>& folders) {
    // With nothing missing, no stray can be explained by name, and the upload matching is skipped.
    if (missing.isEmpty()) return std::nullopt;
    const auto found = missing.constFind({lastSegment(stray.path), stray.size});
    // Two different contents under the same name and size leave the choice open, so the stray has
    // to be hashed.
    if (found == missing.constEnd() || found->size() != 1) return std::nullopt;
    // A waiting upload would explain the stray just as well, and only the digest can decide
    // between the two.
    if (matchPendingUpload(stray.path, stray.size, uploads, folders)) return std::nullopt;
    return *found->constBegin();
}

}  // namespace

// cancelOnStop_ ties the stop token to cancel_, the flag given to each hash job, so a stop can
// reach work already running on the pool.
LibraryReconciler::LibraryReconciler(std::shared_ptr<LibraryStore> store, std::chrono::milliseconds settle,
                                     std::shared_ptr<TimeSource> time, std::stop_token stop)
    : store_(std::move(store)), settle_(settle), time_(std::move(time)), stop_(std::move(stop)),
      cancelOnStop_(stop_, CancelHashing{cancel_}) {}

// Amounts of zero or less create no counter, so an empty counters_ means that the pass had nothing
// to report; pass() relies on this when it decides whether to log. Counters keep the order of
// their first use.
void LibraryReconciler::count(const QString& counter, int amount) {
    if (amount <= 0) return;
    for (auto& [name, value] : counters_) {
        if (name == counter) {
            value += amount;
            return;
        }
    }
    counters_.emplace_back(counter, amount);
}

int LibraryReconciler::parallelHashes() {
    // Half the pool, within bounds: 12 threads give 6 hashes at once, 2 threads give 2 and 32 give
    // 8.
    return std::clamp(QThreadPool::globalInstance()->maxThreadCount() / 2, 2, 8);
}

void LibraryReconciler::checkStopped() const {
    if (stop_.stop_requested()) throw ReconcileStopped();
}

// A settle time of 2000 ms puts the limit 2,000,000 microseconds before now. A file touched
// exactly at the limit is settled; one dated in the future is not. The status change time also
// catches a fresh copy that kept its source's old modification time.
bool LibraryReconciler::isUnsettled(const QList<StrayFile>& files) const {
    if (settle_.count() <= 0) return false;
    const DateTime since = time_->now().addMicros(-qint64(settle_.count()) * 1000);
    return std::any_of(files.begin(), files.end(),
                       [&](const StrayFile& file) { return file.modifiedAt > since || file.changedAt > since; });
}

// The order matters. The guard is read first because both later steps leave out what it names, and
// known files are checked before the walk because strays are matched against what that check marks
// missing.
QCoro::Task<ReconcileResult> LibraryReconciler::pass(std::optional<QStringList> scopes) {
    QElapsedTimer stopwatch;
    stopwatch.start();
    counters_.clear();
    guard_ = co_await store_->motion().knownItemsAndStems();
    checkStopped();
    co_await checkKnownFiles(scopes);
    QSet<QString> deferred;
    const int indexed = co_await walkStrays(scopes, deferred);
    const qint64 missingTotal = co_await store_->listings().missingCount();
    checkStopped();
    // A full pass is logged each time, a scoped one only when something was counted. Deferred
    // files alone do not cause a log line.
    if (!scopes || !counters_.empty()) {
        LogData data{{u"scope"_s, scopes ? QVariant(int(scopes->size())) : QVariant(u"all"_s)}};
        for (const auto& [name, value] : counters_) data.emplace_back(name, value);
        if (!deferred.isEmpty()) data.emplace_back(u"unsettled"_s, int(deferred.size()));
        data.emplace_back(u"missingTotal"_s, missingTotal);
        data.emplace_back(u"ms"_s, stopwatch.elapsed());
        AppLog::info(kReconcileComponent, u"reconcile pass"_s, data);
    }
    co_return ReconcileResult{missingTotal, indexed, deferred};
}

QCoro::Task<void> LibraryReconciler::checkKnownFiles(const std::optional<QStringList>& scopes) {
    indexed_ = co_await store_->resources().indexedFiles();
    checkStopped();
    // The closure takes copies of the root, rows, guard, scopes and time, so the pool thread
    // shares no changing state with the reconciler.
    auto find = [root = store_->root(), files = indexed_, guarded = guard_.items, scopeSet = Scopes(scopes),
                 now = store_->now()] { return findPresenceChanges(root, files, guarded, scopeSet, now); };
    const PresenceChanges changes = co_await onThreadPool(std::move(find));
    checkStopped();
    count(u"promoted"_s, int(changes.promoted.size()));
    count(u"nowMissing"_s, changes.nowMissing);
    count(u"back"_s, changes.back);
    if (changes.isEmpty()) co_return;
    co_await store_->resources().applyPresenceChanges(changes.resources, changes.copies, changes.promoted);
    // Set after the write has succeeded; walkStrays() then reads the index again instead of
    // matching strays against outdated rows.
    presenceWritten_ = true;
}

// Returns how many strays the index took in, and adds to `deferred` the paths that could not be
// settled or read yet. Each stray runs through a fixed series of explanations, the first that fits
// wins, and what remains of a group becomes a recovered item.
QCoro::Task<int> LibraryReconciler::walkStrays(const std::optional<QStringList>& scopes, QSet<QString>& deferred) {
    const QSet<QString> knownPaths = co_await store_->resources().knownPaths();
    checkStopped();
    auto walk = [root = store_->root(), knownPaths, stems = guard_.stems, scopes] {
        return StrayWalk(root, knownPaths, stems).run(scopes);
    };
    QList<StrayGroup> groups = co_await onThreadPool(std::move(walk));
    checkStopped();
    // One unsettled file defers its whole group, so a photo is not recovered alone while its video
    // is still being written.
    groups.removeIf([&](const StrayGroup& group) {
        if (!isUnsettled(group.files)) return false;
        for (const StrayFile& file : group.files) deferred.insert(file.path);
        return true;
    });
    if (groups.isEmpty()) co_return 0;

    // Uploads placed already explain no stray: an album copy of the placed file has its stem and size.
    QList<UploadSession> uploads = co_await unplacedUploads(store_);
    const QMap<QString, QString> folders = co_await store_->listings().deviceFolders();
    // The index as the pass left it after the check of the known files.
    if (presenceWritten_) indexed_ = co_await store_->resources().indexedFiles();
    checkStopped();
    KnownStems known(indexed_);
    const MissingByName missing = missingByName(indexed_);

    std::sort(groups.begin(), groups.end(),
              [](const StrayGroup& a, const StrayGroup& b) { return a.stemKey < b.stemKey; });
    // A flat view of the sorted groups, in the same order as the nested loops below, where
    // `position` counts through it. The pointers lead into the groups, so these must not be sorted
    // or changed from here on.
    QList<const StrayFile*> order;
    for (StrayGroup& group : groups) {
        std::sort(group.files.begin(), group.files.end(),
                  [](const StrayFile& a, const StrayFile& b) { return a.path < b.path; });
        for (const StrayFile& file : group.files) order << &file;
    }

    // Strays are hashed ahead of their turn, a few at once; not those that their name may explain, which
    // are read only when it does not.
    const int limit = parallelHashes();
    // Hashes under way or finished but not yet used, by position in `order`.
    std::map<qsizetype, QCoro::Task<HashOutcome>> started;
    qsizetype nextToStart = 0;
    // Makes sure the current stray is being hashed, then fills the free slots. With a limit of 4,
    // stray 0 starts 0 to 3; at stray 1 three are left, so 4 is started. A stray passed over
    // because of its name starts here at its own turn if the name did not settle it.
    const auto topUp = [&](qsizetype current) {
        if (!started.contains(current))
            started.emplace(current, startHash(store_->root(), order[current]->path, cancel_));
        for (nextToStart = std::max(nextToStart, current + 1);
             qsizetype(started.size()) < limit && nextToStart < order.size(); ++nextToStart) {
            if (!contentByName(*order[nextToStart], missing, uploads, folders))
                started.emplace(nextToStart, startHash(store_->root(), order[nextToStart]->path, cancel_));
        }
    };

    int indexed = 0;
    qsizetype position = 0;
    for (const StrayGroup& group : groups) {
        QList<HashedFile> kept;
        for (const StrayFile& stray : group.files) {
            const qsizetype current = position++;
            // The name yields just a digest to try. If the store does not adopt the file under it,
            // the stray is read like the others.
            if (const std::optional<QString> sha256 = contentByName(stray, missing, uploads, folders)) {
                checkStopped();
                if (co_await store_->resources().adoptMovedFile(stray.path, *sha256, stray.size)) {
                    count(u"relocatedByName"_s);
                    ++indexed;
                    continue;
                }
            }

            topUp(current);
            // topUp has just ensured that this entry exists. Taking it out of the map frees its
            // slot for the next call.
            QCoro::Task<HashOutcome> hashing = std::move(started.extract(current).mapped());
            const HashOutcome outcome = co_await std::move(hashing);
            // Comes before the outcome is examined, so a hash cut short by a stop ends the pass as
            // ReconcileStopped and not as an unreadable file or another failure.
            checkStopped();
            if (outcome.failure) std::rethrow_exception(outcome.failure);
            if (!outcome.file) {
                AppLog::debug(kReconcileComponent, u"unreadable stray"_s, {{u"error"_s, outcome.error}});
                count(u"unreadable"_s);
                // A stray that is still there is reported as deferred so that it is not forgotten;
                // one that has vanished needs no further look.
                if (outcome.stillExists) deferred.insert(stray.path);
                continue;
            }
            count(u"hashed"_s);
            const HashedFile& file = *outcome.file;

            const auto stemGroup = known.groups.find(group.stemKey);
            std::optional<ResourceKind> kind;
            if (stemGroup != known.groups.end())
                kind = classifyResourceKind(file.path, parseMediaType(stemGroup->first.mediaType), stemGroup->kinds);

            // A pending upload is tried before a moved file, and both before the rules that add
            // rows, so a file already accounted for does not turn into an extra part, copy or
            // item.
            if (const std::optional<UploadSession> upload =
                    matchPendingUpload(file.path, file.size, uploads, folders)) {
                checkStopped();
                co_await store_->uploads().adoptUncommittedUpload(*upload, file.path, file.sha256, file.size);
                // One upload explains one stray. If it stayed in the list, a second file matching
                // it would be adopted for the same upload.
                uploads.removeOne(*upload);
                count(u"uncommittedUpload"_s);
                ++indexed;
                continue;
            }

            checkStopped();
            if (co_await store_->resources().adoptMovedFile(file.path, file.sha256, file.size)) {
                count(u"relocated"_s);
                ++indexed;
                continue;
            }

            // The item may have a file of that kind under another stem: one row per kind, so it stays a stray.
            QSet<ResourceKind>* itemKinds = stemGroup == known.groups.end()
                                                ? nullptr
                                                : &known.kindsOf[{stemGroup->first.deviceId, stemGroup->first.assetId}];
            // The kind has to be free both under this stem and in the item as a whole. A file that
            // fails this goes on to the content lookup below.
            if (itemKinds && kind && !stemGroup->kinds.contains(*kind) && !itemKinds->contains(*kind)) {
                // Marked as taken at once, so a later stray of this pass cannot claim the same
                // kind for the item.
                stemGroup->kinds.insert(*kind);
                itemKinds->insert(*kind);
                const LibraryResource& first = stemGroup->first;
                // Item-wide values such as the times and media type come from the item's first
                // row; path, size and digest are the stray's own.
                const QList<LibraryResourcesCompanion> rows{
                    LibraryResourcesCompanion::insert({.deviceId = first.deviceId,
                                                       .assetId = first.assetId,
                                                       .kind = dbName(*kind),
                                                       .modifiedAt = first.modifiedAt,
                                                       .takenAt = first.takenAt,
                                                       .mediaType = first.mediaType,
                                                       .path = file.path,
                                                       .size = file.size,
                                                       .sha256 = file.sha256,
                                                       .committedAt = store_->now(),
                                                       .originalFilename = std::nullopt,
                                                       .missingSince = std::nullopt})};
                checkStopped();
                const int written = co_await store_->resources().insertResources(rows);
                indexed += written;
                count(u"besideAsset"_s, written);
                continue;
            }

            const std::optional<LibraryResource> found =
                co_await store_->lookups().findByContent(file.sha256, file.size);
            std::optional<ContentHolder> holder;
            if (found) {
                holder = ContentHolder{{found->deviceId, found->assetId}, found->kind, found->takenAt};
            } else {
                // The rows of recovered items not written yet come after every row the index holds; the copy
                // is written once its item is.
                const auto gathered = recovery_.byContent.constFind({file.sha256, file.size});
                // Neither the index nor the gathered rows know this content, so the file waits
                // until its group is complete and can be recovered as one item.
                if (gathered == recovery_.byContent.constEnd()) {
                    kept << file;
                    continue;
                }
                // Copied by value before the write below, which clears byContent and leaves
                // `gathered` invalid.
                holder = *gathered;
                // Puts the holder's row into the index before a copy refers to it. The result is
                // the number of rows not written, which had already been counted as indexed.
                indexed -= co_await writeRecovered();
            }
            const ItemFile copy{resourceKindFromDbName(holder->kind), file.path, file.size, file.sha256,
                                holder->takenAt};
            checkStopped();
            if (co_await store_->resources().addCopyIfPathUnknown(holder->item.deviceId, holder->item.assetId, copy)) {
                count(u"albumCopy"_s);
                ++indexed;
            }
        }
        // Kinds that an earlier pass recovered under this stem. The recovered item's id is the
        // stem key itself, so new files join that item instead of making a second one.
        const QSet<ResourceKind> recoveredKinds = known.kindsOf.value({kRecoveredDeviceId, group.stemKey});
        const int recovered = recoverStrays(group.stemKey, kept, recoveredKinds);
        indexed += recovered;
        count(u"recovered"_s, recovered);
        // Checked between groups, and recoverStrays() adds a group's rows in one go, so the parts
        // of one item are not split over two writes.
        if (recovery_.rows.size() >= kRecoveredRowsPerWrite) indexed -= co_await writeRecovered();
    }
    // Writes what the last groups left below the batch size.
    indexed -= co_await writeRecovered();
    co_return indexed;
}

// Writes the gathered rows and returns how many were not written, for the caller to subtract from
// its total. Both containers are emptied before the write; afterwards findByContent() can find the
// written rows in the index.
QCoro::Task<int> LibraryReconciler::writeRecovered() {
    const QList<LibraryResourcesCompanion> rows = std::exchange(recovery_.rows, {});
    recovery_.byContent.clear();
    if (rows.isEmpty()) co_return 0;
    checkStopped();
    const int written = co_await store_->resources().insertResources(rows);
    // Counted when they were gathered; a row whose path became known meanwhile was not written.
    const int unwritten = int(rows.size()) - written;
    // Corrects the earlier count: with 10 rows gathered and 8 written, "recovered" drops by 2. A
    // counter that reaches zero is removed, so that pass() does not see it as something to report.
    for (auto counter = counters_.begin(); unwritten > 0 && counter != counters_.end(); ++counter) {
        if (counter->first != u"recovered"_s) continue;
        counter->second -= unwritten;
        if (counter->second <= 0) counters_.erase(counter);
        break;
    }
    co_return unwritten;
}

// Turns the unexplained files of one stem into rows of a single item, without touching the store;
// writeRecovered() does that later. `taken` is a copy, so the kinds added here do not reach the
// caller.
int LibraryReconciler::recoverStrays(const QString& stemKey, const QList<HashedFile>& kept, QSet<ResourceKind> taken) {
    const bool photos = std::any_of(kept.begin(), kept.end(), [](const HashedFile& f) { return isPhotoFile(f.path); });
    const bool videos = std::any_of(kept.begin(), kept.end(), [](const HashedFile& f) { return isVideoFile(f.path); });
    // Adjustment files alone make no item and stay strays.
    if (!photos && !videos) return 0;
    const MediaType mediaType = photos && videos ? MediaType::livePhoto : photos ? MediaType::photo : MediaType::video;
    // Without a date in the name, the first kept file in path order supplies one for the whole
    // item. The list cannot be empty here, since a photo or video was found in it.
    const DateTime takenAt = dateFromCanonicalName(lastSegment(stemKey)).value_or(kept.first().modifiedAt);

    int gathered = 0;
    for (const HashedFile& file : kept) {
        const std::optional<ResourceKind> kind = classifyResourceKind(file.path, mediaType, taken);
        // A file whose kind the item has already (from this pass or an earlier one) stays a stray.
        if (!kind || taken.contains(*kind)) continue;
        taken.insert(*kind);
        // Two files of one group may have the same content, as neither was gathered when the other
        // was looked up. The first stays the holder that later copies are attached to.
        if (!recovery_.byContent.contains({file.sha256, file.size}))
            recovery_.byContent.insert({file.sha256, file.size},
                                       ContentHolder{{kRecoveredDeviceId, stemKey}, dbName(*kind), takenAt});
        ++gathered;
        recovery_.rows << LibraryResourcesCompanion::insert({.deviceId = kRecoveredDeviceId,
                                                             .assetId = stemKey,
                                                             .kind = dbName(*kind),
                                                             .modifiedAt = file.modifiedAt,
                                                             .takenAt = takenAt,
                                                             .mediaType = name(mediaType),
                                                             .path = file.path,
                                                             .size = file.size,
                                                             .sha256 = file.sha256,
                                                             .committedAt = store_->now(),
                                                             .originalFilename = lastSegment(file.path),
                                                             .missingSince = std::nullopt});
    }
    return gathered;
}

}  // namespace tl
