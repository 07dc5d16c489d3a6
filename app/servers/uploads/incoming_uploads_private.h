#pragma once

// What the parts of IncomingUploads share among themselves.

#include "app/core/pool_task.h"
#include "app/core/sha256_digest.h"
#include "app/library_session/library_session.h"
#include "app/servers/http/api_error.h"
#include "app/servers/uploads/incoming_uploads.h"

#include <QFuture>
#include <QString>

#include <optional>
#include <utility>

namespace tl {

inline const QString kBackupComponent = QStringLiteral("backup");

// The part file of one upload as this area knows it.
struct IncomingUploads::PartState {
    // The bytes of the whole chunks received.
    qint64 acknowledged = 0;
    // The SHA-256 of those bytes, when every one of them was received in this run.
    std::optional<Sha256Digest> digest;
    // The chunk that holds the part file now (0: none); the writes of every chunk run here, in order, and
    // `lastWrite` finishes with the last one queued.
    quint64 writer = 0;
    std::shared_ptr<SerialPoolQueue> writes = std::make_shared<SerialPoolQueue>();
    QFuture<void> lastWrite = QtFuture::makeReadyFuture();
    // A commit holds the part file; `commitEnded` finishes when it ends.
    bool committing = false;
    QFuture<void> commitEnded = QtFuture::makeReadyFuture();
};

// A library path chosen for a file being placed or copied, kept from other placements while it lives.
class IncomingUploads::PathClaim {
public:
    PathClaim(IncomingUploads& area, QString path) : area_(area), path_(std::move(path)) {
        area_.claimedPaths_.insert(path_);
    }
    ~PathClaim() { area_.claimedPaths_.remove(path_); }
    PathClaim(const PathClaim&) = delete;
    PathClaim& operator=(const PathClaim&) = delete;

private:
    IncomingUploads& area_;
    QString path_;
};

PhoneApiException unknownUploadRefusal();
PhoneApiException offsetMismatchRefusal(qint64 expected);
// The length of a regular file, or none.
std::optional<qint64> fileLength(const QString& path);

template <typename T>
QCoro::Task<T> IncomingUploads::asJob(std::function<QCoro::Task<T>()> work) {
    const std::shared_ptr<LibrarySession> session = this->session();
    try {
        QCoro::Task<T> running = session->run<T>(SessionWork::uploads, std::move(work));
        co_return co_await std::move(running);
    } catch (const LibraryClosed&) {
        throw libraryOfflineRefusal();
    }
}

}  // namespace tl
