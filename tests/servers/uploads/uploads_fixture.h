#pragma once

#include "app/library_session/library_session.h"
#include "app/servers/http/api_error.h"
#include "app/servers/http/http_request.h"
#include "app/servers/uploads/incoming_uploads.h"
#include "tests/database/database_test_support.h"
#include "tests/database/store/store_fixture.h"

#include <QByteArray>
#include <QFuture>

#include <functional>
#include <memory>
#include <optional>

namespace tl::test {

// What a test's body reader hands out: the bytes in pieces, optionally failing as a broken connection after
// some bytes, or holding back the piece at an offset until `release` finishes.
struct BodyFeed {
    QByteArray bytes;
    qint64 pieceSize = 256 * 1024;
    std::optional<qint64> breakAfter;
    std::optional<qint64> holdAt;
    QFuture<void> release;
    qint64 sent = 0;
};
IncomingUploads::BodyReader readerOf(std::shared_ptr<BodyFeed> feed);
IncomingUploads::BodyReader readerOf(const QByteArray& bytes);

// A library with its store and upload area, a phone "phone-1" of the model "Pixel 8" (a test may give it
// another model before its first plan), and the transfer updates the area gave.
class UploadsTest : public StoreTest {
protected:
    UploadsTest();
    ~UploadsTest() override;

    static const QString kPhone;
    static const QString kModel;
    static const DateTime kTakenAt;

    // A photo asset with one resource of the bytes' size.
    static PlanAsset photoAsset(const QString& assetId, const QByteArray& bytes,
                                const QString& filename = QStringLiteral("IMG_0001.JPG"),
                                const DateTime& takenAt = kTakenAt);
    static PlanResource resourceOf(ResourceKind kind, const QString& filename, const QByteArray& bytes);

    BackupPlan plan(const QList<PlanAsset>& assets, bool albumsComplete = false);
    // The upload id of the plan's only resource to send, failing the test when there is not exactly one.
    QString uploadIdOf(const BackupPlan& answer);
    qint64 put(const QString& uploadId, qint64 offset, const QByteArray& bytes, const QString& deviceId = kPhone);
    QString commit(const QString& uploadId, const QByteArray& bytes);
    // Plans the one asset, sends its one file to send in chunks of 8 MiB and commits it.
    QString send(const PlanAsset& asset, const QByteArray& bytes);
    // Waits until every job queued so far has run.
    void waitForJobs();
    // Opens a new session and its upload area on the same store, as the host does for a reopened library.
    void renewArea();

    QString partOf(const QString& uploadId) const;
    bool onDisk(const QString& path) const;
    qint64 pendingCount();
    DateTime modificationTime(const QString& path) const;

    // The phone's model, which names its folder in the library.
    QString model = kModel;
    std::optional<qint64> freeBytes;
    std::shared_ptr<LibraryStore> shared;
    // The session of the area; a renewed area has a session of its own.
    std::shared_ptr<LibrarySession> session;
    std::shared_ptr<IncomingUploads> uploads;
    QList<TransferUpdate> updates;

private:
    StreamSubscription subscription_;
};

// The refusal a call ends with; fails the test when it ends otherwise.
ApiError refusalOf(const std::function<void()>& call, int expectedStatus);

}  // namespace tl::test
