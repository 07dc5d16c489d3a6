// The upload area of one open library: pending uploads, chunks, the job chain and the sweep.

#include "app/servers/uploads/incoming_uploads.h"

#include "app/core/app_log.h"
#include "app/core/diagnostics/uncaught_error_hooks.h"
#include "app/core/fs/unix_file.h"
#include "app/core/sha256_digest.h"
#include "app/core/utilities.h"
#include "app/database/store/library_path.h"
#include "app/database/store/library_store.h"
#include "app/database/store/library_store_uploads.h"
#include "app/library/incoming_placement.h"
#include "app/library_layout/library_folder.h"
#include "app/servers/uploads/incoming_uploads_private.h"
#include "engine/threads/thread_handoff.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QFuture>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <system_error>

namespace tl {
namespace {

// Pieces of a chunk (up to 256 KiB each) handed to the thread pool and not both written and hashed yet;
// reading the body waits beyond this, so a slow disk slows the sender.
constexpr std::size_t kPiecesInFlight = 4;

// What the writes of one chunk share with the pool threads that carry them out, one after the other.
struct ChunkWrite {
    explicit ChunkWrite(const QString& path) : file(path, O_WRONLY | O_CREAT) {}

    UnixFile file;
    qint64 position = 0;
    std::exception_ptr error;

    void append(const QByteArray& piece) {
        file.writeAllAt(position, piece.constData(), size_t(piece.size()));
        // The disk starts on these bytes now, so the flush at the chunk's end has less left to do.
        file.startWriteback(position, piece.size());
        position += piece.size();
    }
    void cutTo(qint64 length) const { file.truncate(length); }
    void flush() const { file.syncData(); }
};

// The SHA-256 of a chunk's pieces, taken on a queue of its own, so that hashing a piece and writing it run
// side by side; it shares the pieces with the writes and copies none.
struct ChunkHash {
    explicit ChunkHash(const Sha256Digest& start) : digest(start) {}

    // Of every byte of the part file before the chunk and of the pieces hashed so far; none after a failure,
    // and the commit then reads the file again.
    std::optional<Sha256Digest> digest;
    std::shared_ptr<SerialPoolQueue> queue = std::make_shared<SerialPoolQueue>();

    static QFuture<void> add(const std::shared_ptr<ChunkHash>& hash, const QByteArray& piece) {
        return hash->queue->run([hash, piece] {
            if (!hash->digest) return;
            try {
                hash->digest->add(piece);
            } catch (...) {
                hash->digest.reset();
            }
        });
    }
};

}  // namespace

PhoneApiException unknownUploadRefusal() {
    return PhoneApiException(404, QStringLiteral("not_found"), QStringLiteral("Unknown upload; plan again"), false);
}

PhoneApiException offsetMismatchRefusal(qint64 expected) {
    return PhoneApiException(409, QStringLiteral("offset_mismatch"),
                             QStringLiteral("Expected offset ") + QString::number(expected), true);
}

std::optional<qint64> fileLength(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile()) return std::nullopt;
    return info.size();
}

std::optional<qint64> freeDiskBytes(const QString& folder) {
    struct statvfs volume {};
    if (::statvfs(QFile::encodeName(folder).constData(), &volume) != 0) return std::nullopt;
    return qint64(volume.f_bavail) * qint64(volume.f_frsize);
}

PhoneApiException libraryOfflineRefusal() {
    return PhoneApiException(503, QStringLiteral("library_offline"),
                             QStringLiteral("Choose a backup folder on the computer first"), true);
}

std::shared_ptr<IncomingUploads> IncomingUploads::of(const std::shared_ptr<LibrarySession>& session,
                                                     FreeBytesProbe freeBytesProbe) {
    return session->part<IncomingUploads>([&session, &freeBytesProbe] {
        return std::shared_ptr<IncomingUploads>(new IncomingUploads(session, std::move(freeBytesProbe)));
    });
}

IncomingUploads::IncomingUploads(const std::shared_ptr<LibrarySession>& session, FreeBytesProbe freeBytesProbe)
    : session_(session), root_(session->root()), freeBytesProbe_(std::move(freeBytesProbe)) {}

IncomingUploads::~IncomingUploads() {
    // The last hold goes on the main loop: a pool task that kept the area must not be the one to free it.
    TL_ASSERT_THREAD(affinity_);
}

std::shared_ptr<LibrarySession> IncomingUploads::session() const {
    std::shared_ptr<LibrarySession> session = session_.lock();
    if (!session || !session->store()) throw libraryOfflineRefusal();
    return session;
}

LibraryStore& IncomingUploads::store() const { return *session()->store(); }

QString IncomingUploads::incomingFolder() const { return incomingFolderOf(root_); }

QString IncomingUploads::partFile(const QString& uploadId) const {
    const std::optional<QString> file = uploadPartFile(root_, uploadId);
    // Upload ids come from the route's pattern or the plan, both of that form.
    if (!file) throw FormatError(QStringLiteral("Invalid upload id"), uploadId);
    return *file;
}

std::shared_ptr<IncomingUploads::PartState> IncomingUploads::partState(const QString& uploadId) {
    std::shared_ptr<PartState>& state = parts_[uploadId];
    if (!state) {
        state = std::make_shared<PartState>();
        state->acknowledged = fileLength(partFile(uploadId)).value_or(0);
    }
    return state;
}

qint64 IncomingUploads::currentOffset(const QString& uploadId) {
    const std::shared_ptr<PartState> state = parts_.value(uploadId);
    if (state && state->writer != 0) return state->acknowledged;
    const qint64 length = fileLength(partFile(uploadId)).value_or(0);
    if (state && state->acknowledged != length) {
        // Changed behind our back (deleted by a failed commit or the sweep): its digest no longer holds.
        state->acknowledged = length;
        state->digest.reset();
    }
    return length;
}

QCoro::Task<UploadSession> IncomingUploads::findUpload(QString deviceId, QString uploadId) {
    TL_ASSERT_THREAD(affinity_);
    const std::optional<UploadSession> upload = co_await store().uploads().findPendingUpload(uploadId);
    if (!upload || upload->deviceId != deviceId || placedUploads_.contains(uploadId)) throw unknownUploadRefusal();
    co_return *upload;
}

QCoro::Task<qint64> IncomingUploads::resumeOffset(QString deviceId, QString uploadId) {
    TL_ASSERT_THREAD(affinity_);
    return asJob<qint64>([self = shared_from_this(), deviceId, uploadId]() -> QCoro::Task<qint64> {
        QCoro::Task<UploadSession> finding = self->findUpload(deviceId, uploadId);
        const UploadSession upload = co_await std::move(finding);
        const qint64 offset = self->currentOffset(uploadId);
        AppLog::info(kBackupComponent, QStringLiteral("resume offset"),
                     {{QStringLiteral("upload"), shortId(uploadId)},
                      {QStringLiteral("asset"), shortId(upload.assetId)},
                      {QStringLiteral("kind"), dbName(upload.kind)},
                      {QStringLiteral("offset"), offset},
                      {QStringLiteral("size"), upload.sizeHint}});
        co_return offset;
    });
}

void IncomingUploads::checkDiskReserve(qint64 length) const {
    const std::optional<qint64> free = freeBytesProbe_(root_);
    if (!free || *free - length >= kReserveBytes) return;
    AppLog::warning(kBackupComponent, QStringLiteral("library disk nearly full"),
                    {{QStringLiteral("free"), *free},
                     {QStringLiteral("chunk"), length},
                     {QStringLiteral("reserve"), kReserveBytes}});
    throw PhoneApiException(507, QStringLiteral("insufficient_storage"),
                            QStringLiteral("The library disk is nearly full"), false);
}

QCoro::Task<qint64> IncomingUploads::writeChunk(QString deviceId, QString displayName, QString uploadId,
                                                qint64 offset, qint64 length, BodyReader body) {
    TL_ASSERT_THREAD(affinity_);
    return asJob<qint64>([self = shared_from_this(), deviceId, displayName, uploadId, offset, length, body] {
        return self->writeChunkNow(deviceId, displayName, uploadId, offset, length, body);
    });
}

QCoro::Task<qint64> IncomingUploads::writeChunkNow(QString deviceId, QString displayName, QString uploadId,
                                                   qint64 offset, qint64 length, BodyReader body) {
    const std::shared_ptr<IncomingUploads> self = shared_from_this();
    const std::shared_ptr<LibrarySession> session = this->session();
    const UploadSession upload = co_await findUpload(deviceId, uploadId);
    if (length > kMaxChunkBytes)
        throw PhoneApiException(413, QStringLiteral("bad_request"), QStringLiteral("Chunk size"), false);
    makeFolderWithParents(incomingFolder());
    const std::shared_ptr<PartState> state = partState(uploadId);
    const qint64 current = currentOffset(uploadId);
    // A running commit holds the part file.
    if (state->committing || offset != current) throw offsetMismatchRefusal(current);
    checkDiskReserve(length);

    // This chunk holds the part file from now on; a chunk still arriving loses it and stops at its next
    // piece, and its writes already handed out end before this chunk's first one.
    const auto write = std::make_shared<ChunkWrite>(partFile(uploadId));
    const quint64 writer = ++nextWriter_;
    state->writer = writer;
    write->position = current;
    // Without the digest of the bytes before the chunk (after a restart), the commit reads the file again.
    std::shared_ptr<ChunkHash> hash;
    if (current == 0)
        hash = std::make_shared<ChunkHash>(Sha256Digest());
    else if (state->digest)
        hash = std::make_shared<ChunkHash>(*state->digest);
    // Each write starts when the one before has ended; after a failed one the rest do nothing.
    const auto chain = [state, write](std::function<void()> work) {
        state->lastWrite = state->writes->run([write, work = std::move(work)] {
            if (write->error) return;
            try {
                work();
            } catch (...) {
                write->error = std::current_exception();
            }
        });
        return state->lastWrite;
    };
    const auto superseded = [&] { return state->writer != writer; };
    chain([write, current] { write->cutTo(current); });

    qint64 received = 0, written = 0;
    std::exception_ptr failure;
    try {
        // The write and the hashing of each piece not done yet.
        std::deque<std::pair<QFuture<void>, QFuture<void>>> inFlight;
        QFuture<void> hashed = QtFuture::makeReadyFuture();
        for (;;) {
            QCoro::Task<QByteArray> reading = body();
            const QByteArray piece = co_await std::move(reading);
            if (superseded()) throw offsetMismatchRefusal(state->acknowledged);
            // A library closed meanwhile takes no more of the chunk.
            session->checkOpen();
            if (piece.isEmpty()) break;
            received += piece.size();
            if (received > length)
                throw PhoneApiException(400, QStringLiteral("bad_request"), QStringLiteral("Body too long"), false);
            if (hash) hashed = ChunkHash::add(hash, piece);
            inFlight.emplace_back(chain([write, piece] { write->append(piece); }), hashed);
            written += piece.size();
            while (inFlight.size() > kPiecesInFlight) {
                const QFuture<void> oldestWrite = inFlight.front().first;
                const QFuture<void> oldestHash = inFlight.front().second;
                inFlight.pop_front();
                co_await oldestWrite;
                co_await oldestHash;
            }
        }
        if (received != length)
            throw PhoneApiException(400, QStringLiteral("bad_request"),
                                    QStringLiteral("Body shorter than Content-Length"), true);
        const QFuture<void> flushed = chain([write] { write->flush(); });
        co_await flushed;
        co_await hashed;
        // What the queues' work wrote (a write's error, the digest) is this loop's to read now.
        takeOver(state->writes.get());
        if (hash) takeOver(hash->queue.get());
        if (superseded()) throw offsetMismatchRefusal(state->acknowledged);
        if (write->error) std::rethrow_exception(write->error);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (!superseded()) {
            // Cut back whatever the writes got to, failed or not. Should even that fail, the part file keeps
            // a prefix of the phone's bytes, which is still a valid place to resume from, and stays held by
            // this chunk: the next chunk or commit cuts it back before anything else.
            state->lastWrite = state->writes->run([write, current] { write->cutTo(current); });
            const QFuture<void> cut = state->lastWrite;
            std::exception_ptr cutFailure;
            try {
                co_await cut;
                state->writer = 0;
            } catch (...) {
                cutFailure = std::current_exception();
            }
            if (cutFailure)
                AppLog::warning(kBackupComponent, QStringLiteral("part not cut back"),
                                {{QStringLiteral("upload"), shortId(uploadId)}, {QStringLiteral("offset"), current}},
                                errorText(cutFailure));
        }
        AppLog::warning(kBackupComponent, QStringLiteral("chunk dropped"),
                        {{QStringLiteral("upload"), shortId(uploadId)},
                         {QStringLiteral("offset"), current},
                         {QStringLiteral("written"), written},
                         {QStringLiteral("length"), length}},
                        errorText(failure));
        std::rethrow_exception(failure);
    }
    state->writer = 0;
    state->acknowledged = current + length;
    if (hash)
        state->digest = hash->digest;
    else
        state->digest.reset();
    publish(upload, displayName, current + length, TransferState::receiving);
    co_return current + length;
}

void IncomingUploads::publish(const UploadSession& upload, const QString& displayName, qint64 received,
                              TransferState state, std::optional<QString> path) {
    updates_.add(TransferUpdate{upload.uploadId, displayName, upload.filename, received, upload.sizeHint, state,
                                std::move(path)});
}

void IncomingUploads::enqueue(Job job) {
    TL_ASSERT_THREAD(affinity_);
    jobs_.push_back(std::move(job));
    if (jobsRunning_) return;
    jobsRunning_ = true;
    runDetached(runJobs(shared_from_this()));
}

QCoro::Task<void> IncomingUploads::runJobs(std::shared_ptr<IncomingUploads> self) {
    // The chain is one job of the session while it has work; once the library is closed the rest is dropped.
    try {
        QCoro::Task<void> running = self->asJob<void>([self]() -> QCoro::Task<void> {
            const std::shared_ptr<LibrarySession> session = self->session();
            while (!self->jobs_.empty() && session->isOpen()) {
                const Job job = std::move(self->jobs_.front());
                self->jobs_.pop_front();
                try {
                    QCoro::Task<void> working = job();
                    co_await std::move(working);
                } catch (...) {
                    if (session->isOpen())
                        AppLog::warning(kBackupComponent, QStringLiteral("job failed"), {},
                                        errorText(std::current_exception()), stackTrace());
                }
            }
        });
        co_await std::move(running);
    } catch (const PhoneApiException&) {
        // The library was closed.
    }
    self->jobs_.clear();
    self->jobsRunning_ = false;
}

QCoro::Task<void> IncomingUploads::sweep() {
    TL_ASSERT_THREAD(affinity_);
    return asJob<void>([self = shared_from_this()] {
        return sweepIncomingUploads(self->session()->store(), IncomingSweep::whileOpen);
    });
}

QString IncomingUploads::absolutePath(const QString& relativePath) const {
    return LibraryWorker(store()).absolutePath(relativePath);
}

QString IncomingUploads::writablePath(const QString& relativePath) const {
    return LibraryWorker(store()).libraryFile(relativePath);
}

}  // namespace tl
