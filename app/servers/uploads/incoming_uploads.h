#pragma once

#include "app/core/date_time.h"
#include "app/core/view_model/broadcast_stream.h"
#include "app/database/item_file.h"
#include "app/database/store/video_twin.h"
#include "app/database/upload_session.h"
#include "app/servers/http/api_error.h"
#include "app/servers/transfers/transfer_board.h"
#include "app/servers/uploads/backup_plan.h"
#include "engine/threads/thread_affinity.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tl {

class LibrarySession;
class LibraryStore;

// A live photo's paired video that the library holds already as a separate video item of the same phone:
// the upload the plan would have asked for, and that item.
struct TwinPair {
    UploadSession upload;
    VideoTwin twin;

    bool operator==(const TwinPair&) const = default;
};

// The free bytes of the folder's volume available to this user, or none when they cannot be read.
std::optional<qint64> freeDiskBytes(const QString& folder);

// The phone's answer while no library is open, and to a request of a library closed meanwhile: 503
// "library_offline", to retry later.
PhoneApiException libraryOfflineRefusal();

// The upload area of one open library: the backup plan, the chunks of each upload appended to its part
// file in the incoming folder, the commit that verifies a whole file and places it in the phone's folder,
// and the background jobs that follow (paired videos copied in from twins, album copies, album following),
// which run one after the other on the area's job chain.
//
// A part file only ever grows by whole chunks. Each chunk is streamed to it as it arrives (written and
// hashed on the thread pool while the next piece is read) and flushed before its new offset is answered;
// a chunk that fails is cut off again. The SHA-256 of the acknowledged bytes is kept between chunks, so
// the commit of an upload received in one run of the program reads nothing again. A placement's two steps are
// crash points as they complete: "upload.row_written" and "upload.moved".
//
// Everything is called on the application's event loop (checked at each entry). The area is the upload state of
// one library's session, made by `of` and kept by the session; it holds no store. Plans, chunks, commits, the
// sweep and the job chain are jobs of the session: once the library is closed they are refused (PhoneApiException
// 503 "library_offline") and an answer that comes after the close began is dropped the same way; a chunk stops at
// its next piece. The session's close waits for them.
class IncomingUploads : public std::enable_shared_from_this<IncomingUploads> {
public:
    // The free space a chunk must leave on the library's disk.
    static constexpr qint64 kReserveBytes = 2147483648;
    static constexpr qint64 kMaxChunkBytes = 8388608;

    using FreeBytesProbe = std::function<std::optional<qint64>(const QString& folder)>;
    // The next piece of a request body; empty once the body has ended.
    using BodyReader = std::function<QCoro::Task<QByteArray>()>;
    using Job = std::function<QCoro::Task<void>()>;

    // The upload area of the session's library, made on first use; null once the session began to close.
    static std::shared_ptr<IncomingUploads> of(const std::shared_ptr<LibrarySession>& session,
                                               FreeBytesProbe freeBytesProbe = &freeDiskBytes);
    ~IncomingUploads();
    IncomingUploads(const IncomingUploads&) = delete;
    IncomingUploads& operator=(const IncomingUploads&) = delete;

    // Progress of every upload of this library.
    BroadcastStream<TransferUpdate>& updates() { return updates_; }
    QString incomingFolder() const;
    // The live photos whose paired video could not be copied from a twin ("device|asset").
    const QSet<QString>& twinFailures() const { return twinFailures_; }

    // ---- Plan ----

    // Answers which resources the phone must send, from which offset, and records those uploads as
    // pending; queues the twin copies and album work that follow. The phone's folder is named after
    // `deviceName` on first use.
    QCoro::Task<BackupPlan> plan(QString deviceId, QString deviceName, BackupPlanRequest request);

    // ---- Chunks ----

    // The pending upload of that phone; PhoneApiException 404 "Unknown upload; plan again" otherwise.
    QCoro::Task<UploadSession> findUpload(QString deviceId, QString uploadId);
    // The offset from which the phone continues: the bytes of the whole chunks received.
    QCoro::Task<qint64> resumeOffset(QString deviceId, QString uploadId);
    // Appends one chunk of `length` bytes at `offset`; gives the new offset. A chunk of an upload whose
    // earlier chunk is still arriving takes its place: the earlier one is dropped.
    QCoro::Task<qint64> writeChunk(QString deviceId, QString displayName, QString uploadId, qint64 offset,
                                   qint64 length, BodyReader body);
    // PhoneApiException 507 when a chunk of `length` bytes would leave less than the reserve free.
    void checkDiskReserve(qint64 length) const;

    // ---- Commit ----

    // Verifies the whole file and brings it into the library; gives its library path. Commits of one upload
    // run one after the other, and no chunk of it is taken meanwhile. A name that the file system refuses
    // for its length is PhoneApiException 500 "internal", not retryable.
    QCoro::Task<QString> commit(QString deviceId, QString displayName, QString deviceName, QString uploadId,
                                CommitRequest request);

    // ---- Background work ----

    // Appends a job to the chain; it starts once every job before it has ended, however it ended.
    void enqueue(Job job);
    void queueTwinCopies(QList<TwinPair> pairs, QString deviceName);
    void queueAlbumCopies(QString deviceId, QStringList assetIds);
    void queueAlbumPrune(QString deviceId, QStringList assetIds);
    // The sweep of the incoming area while the library is open.
    QCoro::Task<void> sweep();

    // ---- Placement helpers, shared by the commit and the jobs ----

    // The folder and stem for the upload's file: beside the item's first file when it has one, else the
    // layout's folder (date or first album) under the canonical stem.
    QCoro::Task<std::pair<QString, QString>> folderAndStem(UploadSession upload, QString deviceFolder);
    // A library path in the folder that no file occupies, no row names and no placement in progress
    // claims: the stem first, then canonical stems with "_1", "_2" and so on. The caller claims it before
    // it awaits anything else.
    QCoro::Task<QString> freeName(QString folder, QString stem, QString assetId, QString extension,
                                  ResourceKind kind, DateTime takenAt);
    // Copies a library file to a library path through a temporary file in the incoming folder, checked by
    // SHA-256 before it is renamed into place.
    QCoro::Task<ItemFile> copyVerified(ItemFile source, QString target);
    // The album copies of one item: every album folder of the item other than its home folder gets a
    // verified copy of each main file.
    QCoro::Task<void> copyToAlbums(QString deviceId, QString assetId);
    // Keeps the item's files only in the album folders it still belongs to; true when it changed anything.
    QCoro::Task<bool> pruneAlbums(QString deviceId, QString assetId);

private:
    struct PartState;
    struct PlanDraft;
    class PathClaim;

    IncomingUploads(const std::shared_ptr<LibrarySession>& session, FreeBytesProbe freeBytesProbe);

    // The session while it lives, and its store; PhoneApiException 503 "library_offline" otherwise. Called from
    // the area's jobs, which hold the session.
    std::shared_ptr<LibrarySession> session() const;
    LibraryStore& store() const;
    // Runs `work` as a job of the session; refusals as above.
    template <typename T>
    QCoro::Task<T> asJob(std::function<QCoro::Task<T>()> work);
    QCoro::Task<BackupPlan> planNow(QString deviceId, QString deviceName, BackupPlanRequest request);
    QCoro::Task<qint64> writeChunkNow(QString deviceId, QString displayName, QString uploadId, qint64 offset,
                                      qint64 length, BodyReader body);
    QCoro::Task<QString> commitNow(QString deviceId, QString displayName, QString deviceName, QString uploadId,
                                   CommitRequest request);

    QString partFile(const QString& uploadId) const;
    std::shared_ptr<PartState> partState(const QString& uploadId);
    // The part file's length, or the acknowledged bytes while a chunk is being written.
    qint64 currentOffset(const QString& uploadId);
    void publish(const UploadSession& upload, const QString& displayName, qint64 received, TransferState state,
                 std::optional<QString> path = std::nullopt);
    QString absolutePath(const QString& relativePath) const;
    // The absolute path of a library path to write to: refused when a link on its way could lead elsewhere.
    QString writablePath(const QString& relativePath) const;

    QCoro::Task<QString> verifyAndPlace(UploadSession upload, QString displayName, QString deviceName,
                                        CommitRequest request, std::shared_ptr<PartState> state);
    // The free library path for the upload's file: beside the item's files or in the layout's folder, with
    // the extension of the phone's file name, or `fallbackExtension` when it has none.
    QCoro::Task<QString> targetFor(UploadSession upload, QString deviceName, QString fallbackExtension);
    QCoro::Task<QString> place(UploadSession upload, QString deviceName, QString sha256, qint64 size);
    QCoro::Task<std::optional<QString>> recoveredMatch(UploadSession upload, QString deviceName, QString sha256,
                                                       qint64 size);
    QCoro::Task<bool> sharedFits(UploadSession upload, QString path);

    QCoro::Task<void> adoptTwins(QList<TwinPair> pairs, QString deviceName);
    QCoro::Task<void> albumCopiesJob(QString deviceId, QStringList assetIds);
    QCoro::Task<void> albumPruneJob(QString deviceId, QStringList assetIds);
    QCoro::Task<bool> verifyCopy(ItemFile copy);
    QCoro::Task<QString> freeStemIn(QString folder, QList<ItemFile> files, QString assetId);
    QCoro::Task<void> removeEmptyFolders(QSet<QString> folders, QString deviceFolder);
    QCoro::Task<void> removeFiles(QStringList paths);
    static QCoro::Task<void> runJobs(std::shared_ptr<IncomingUploads> self);

    std::weak_ptr<LibrarySession> session_;
    QString root_;
    FreeBytesProbe freeBytesProbe_;
    BroadcastStream<TransferUpdate> updates_;
    QSet<QString> twinFailures_;
    std::deque<Job> jobs_;
    bool jobsRunning_ = false;
    QHash<QString, std::shared_ptr<PartState>> parts_;
    quint64 nextWriter_ = 0;
    // Library paths chosen for files being placed or copied now.
    QSet<QString> claimedPaths_;
    // Uploads whose files are in place; their pending rows go with this area's next transaction (the next
    // commit's row or the next plan), so that a commit costs one transaction. They count as ended already.
    QSet<QString> placedUploads_;
    ThreadAffinity affinity_{"IncomingUploads"};
};

}  // namespace tl
