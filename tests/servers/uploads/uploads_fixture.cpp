/*
 * Drives an upload area from plain synchronous tests: each helper runs one of the area's tasks to
 * its end and hands back the result. A backup goes through plan, writeChunk and commit in that
 * order, tied together by the upload id in the plan's answer. Chunk bodies come from readers over
 * a shared BodyFeed, whose `sent` count carries the position from one read to the next. Renewing
 * the area replaces the session, the uploads and the subscription, but keeps the store and the
 * updates collected so far.
 */
#include "tests/servers/uploads/uploads_fixture.h"

#include "app/core/utilities.h"

#include <QCoro/QCoroFuture>
#include <QFileInfo>

namespace tl::test {
namespace {

// Takes the pointer by value, so the feed lives in the coroutine while it is suspended. Once all
// bytes are sent, the size comes to 0 and the piece is empty.
QCoro::Task<QByteArray> nextPiece(std::shared_ptr<BodyFeed> feed) {
    if (feed->holdAt && feed->sent == *feed->holdAt) {
        // Cleared before waiting: if it stayed set, the cap below would be 0 and the piece after
        // the hold empty.
        feed->holdAt.reset();
        co_await feed->release;
    }
    if (feed->breakAfter && feed->sent >= *feed->breakAfter) throw HttpConnectionClosed();
    qint64 size = std::min<qint64>(feed->pieceSize, feed->bytes.size() - feed->sent);
    // Ends a piece exactly at the break. With pieces of 262144 bytes and a break after 300000, the
    // reads give 262144 and 37856 bytes, and the third throws.
    if (feed->breakAfter) size = std::min(size, *feed->breakAfter - feed->sent);
    if (feed->holdAt) size = std::min(size, *feed->holdAt - feed->sent);
    const QByteArray piece = feed->bytes.mid(feed->sent, size);
    feed->sent += size;
    co_return piece;
}

}  // namespace

IncomingUploads::BodyReader readerOf(std::shared_ptr<BodyFeed> feed) {
    return [feed] { return nextPiece(feed); };
}

IncomingUploads::BodyReader readerOf(const QByteArray& bytes) {
    auto feed = std::make_shared<BodyFeed>();
    feed->bytes = bytes;
    return readerOf(feed);
}

const QString UploadsTest::kPhone = QStringLiteral("phone-1");
const QString UploadsTest::kModel = QStringLiteral("Pixel 8");
const DateTime UploadsTest::kTakenAt = DateTime::fromLocal(2024, 3, 9, 14, 25, 1);

UploadsTest::UploadsTest()
    : shared(std::make_shared<LibraryStore>(root(), database, time)) {
    renewArea();
}

UploadsTest::~UploadsTest() {
    // The area's callbacks capture `this`, so queued jobs finish while the members still exist.
    waitForJobs();
    subscription_.cancel();
}

void UploadsTest::renewArea() {
    subscription_.cancel();
    session = LibrarySession::create(shared);
    // Reads the member at each call, so a test can change `freeBytes` after the area was made.
    uploads = IncomingUploads::of(session, [this](const QString&) { return freeBytes; });
    subscription_ = uploads->updates().listen([this](const TransferUpdate& update) { updates << update; });
}

PlanResource UploadsTest::resourceOf(ResourceKind kind, const QString& filename, const QByteArray& bytes) {
    return PlanResource{kind, filename, bytes.size(), sha256Hex(bytes)};
}

PlanAsset UploadsTest::photoAsset(const QString& assetId, const QByteArray& bytes, const QString& filename,
                                  const DateTime& takenAt) {
    return PlanAsset{assetId,      takenAt, takenAt.addSeconds(60), MediaType::photo, std::nullopt,
                     std::nullopt, {resourceOf(ResourceKind::photo, filename, bytes)}, {}};
}

BackupPlan UploadsTest::plan(const QList<PlanAsset>& assets, bool albumsComplete) {
    return runTask(uploads->plan(kPhone, model, BackupPlanRequest{assets, albumsComplete}));
}

QString UploadsTest::uploadIdOf(const BackupPlan& answer) {
    QStringList ids;
    for (const PlannedAsset& asset : answer.assets)
        for (const PlannedResource& resource : asset.resources)
            if (resource.uploadId) ids << *resource.uploadId;
    EXPECT_EQ(ids.size(), 1);
    // The expectation above does not stop the test, so with no id this gives an empty string
    // instead of reading out of range.
    return ids.value(0);
}

qint64 UploadsTest::put(const QString& uploadId, qint64 offset, const QByteArray& bytes, const QString& deviceId) {
    return runTask(uploads->writeChunk(deviceId, kModel, uploadId, offset, bytes.size(), readerOf(bytes)));
}

QString UploadsTest::commit(const QString& uploadId, const QByteArray& bytes) {
    return runTask(uploads->commit(kPhone, kModel, model, uploadId, CommitRequest{sha256Hex(bytes), bytes.size()}));
}

QString UploadsTest::send(const PlanAsset& asset, const QByteArray& bytes) {
    const QString id = uploadIdOf(plan({asset}));
    qint64 offset = 0;
    // The body runs at least once, so an empty file still sends one chunk of 0 bytes before its
    // commit.
    do {
        offset = put(id, offset, bytes.mid(offset, IncomingUploads::kMaxChunkBytes));
    } while (offset < bytes.size());
    return commit(id, bytes);
}

void UploadsTest::waitForJobs() {
    bool done = false;
    // A marker job queued last: once it has run, the jobs queued before it have had their turn.
    uploads->enqueue([&done]() -> QCoro::Task<void> {
        done = true;
        co_return;
    });
    EXPECT_TRUE(processEventsUntil([&done] { return done; }));
}

QString UploadsTest::partOf(const QString& uploadId) const {
    return dir.filePath(QStringLiteral(".tessaline/incoming/") + uploadId + QStringLiteral(".part"));
}

bool UploadsTest::onDisk(const QString& path) const { return QFileInfo::exists(dir.filePath(path)); }

qint64 UploadsTest::pendingCount() { return count(QStringLiteral("pending_uploads")); }

DateTime UploadsTest::modificationTime(const QString& path) const {
    return DateTime::fromSeconds(QFileInfo(dir.filePath(path)).lastModified().toSecsSinceEpoch());
}

ApiError refusalOf(const std::function<void()>& call, int expectedStatus) {
    try {
        call();
    } catch (const ApiException& refusal) {
        // A wrong status fails the test but still returns the error; exceptions of other types
        // pass through to the caller.
        EXPECT_EQ(refusal.status(), expectedStatus) << refusal.error().message.toStdString();
        return refusal.error();
    }
    ADD_FAILURE() << "no refusal";
    return {};
}

}  // namespace tl::test
