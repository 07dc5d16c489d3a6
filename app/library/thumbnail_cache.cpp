/*
 * Supplies JPEG previews from files named by content digest and size class, and renders the ones
 * that are not there yet. fileFor checks its input, returns an existing file at once and otherwise
 * joins the job for that file or starts one. runJob carries a rendering to its end independently
 * of the callers, stores a failure in the job and wakes those who wait. The map of jobs has no
 * lock, so the callers and the resumed renderings must run on one thread.
 */
#include "app/library/thumbnail_cache.h"

#include "app/core/app_log.h"
#include "app/database/store/library_path.h"
#include "engine/method_channel.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QRegularExpression>

#include <atomic>
#include <map>
#include <stdexcept>

namespace tl {

// One rendering in flight, shared by every caller that waits for it.
class ThumbnailJob : public QObject {
    Q_OBJECT

public:
    // Set before finished() is emitted; a caller that finds it true must not wait, since the
    // signal will not come again.
    bool done = false;
    std::exception_ptr failure;

Q_SIGNALS:
    void finished();
};

struct ThumbnailCache::Shared {
    ThumbnailMaker maker;
    std::map<QString, std::shared_ptr<ThumbnailJob>> jobs;  // by preview file
};

namespace {

const QString kThumbnailComponent = QStringLiteral("thumbs");
// Rendering failures logged per run, over every cache.
constexpr int kLoggedFailures = 20;
// Counts on past the limit; only the log entries stop, while each failure still reaches its
// callers.
std::atomic<int> failureCount{0};

// The digest becomes part of a file name, so nothing but the plain hex form may pass.
bool isContentDigest(const QString& sha256) {
    static const QRegularExpression hex(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{64}")));
    return hex.match(sha256).hasMatch();
}

// The reference to the shared state stays valid because runJob, which awaits this, owns a pointer
// to it.
QCoro::Task<void> make(ThumbnailCache::Shared& shared, QString libraryRoot, QString source, QString sha256,
                       int sizeClass, QString target) {
    if (!QDir().mkpath(QFileInfo(target).path())) throw std::runtime_error("cannot create the preview folder");
    // The classes rise, so the first one found is the smallest preview that is still larger. With
    // 1024 and 1600 present, a request for 512 is made from the 1024 file.
    for (int larger : kThumbSizeClasses) {
        if (larger <= sizeClass) continue;
        const QString cached = thumbPath(libraryRoot, larger, sha256);
        if (!QFileInfo::exists(cached)) continue;
        try {
            co_await shared.maker(cached, target, sizeClass);
            co_return;
        } catch (...) {
            // A failed shrink is not final: the loop ends after it and the library file itself is
            // rendered, without trying a still larger preview.
            AppLog::warning(kThumbnailComponent, QStringLiteral("shrinking cached thumbnail failed"), {},
                            previewErrorText(std::current_exception()));
        }
        break;
    }
    co_await shared.maker(source, target, sizeClass);
}

// Runs the rendering of one preview to its end, then lets every waiting caller go on.
QCoro::Task<void> runJob(std::shared_ptr<ThumbnailCache::Shared> shared, std::shared_ptr<ThumbnailJob> job,
                         QString libraryRoot, QString source, QString sha256, int sizeClass, QString target) {
    try {
        co_await make(*shared, libraryRoot, source, sha256, sizeClass, target);
    } catch (...) {
        job->failure = std::current_exception();
        if (failureCount.fetch_add(1) < kLoggedFailures) {
            // Only the extension of the source is logged, not its path.
            AppLog::warning(kThumbnailComponent, QStringLiteral("thumbnail failed"),
                            {{QStringLiteral("type"), extensionOf(lastSegment(source)).toLower()},
                             {QStringLiteral("px"), sizeClass},
                             {QStringLiteral("error"), previewErrorText(job->failure)}});
        }
    }
    // The job leaves the map before the waiters wake, so a request made after a failure starts a
    // new rendering. The comparison keeps another job under the same key from being removed.
    const auto entry = shared->jobs.find(target);
    if (entry != shared->jobs.end() && entry->second == job) shared->jobs.erase(entry);
    job->done = true;
    Q_EMIT job->finished();
}

}  // namespace

// Rounds up, so a preview is not smaller than asked for up to the largest class: 300 gives 512,
// 1600 gives 1600 and 4000 also gives 1600. Relies on the ascending order of the classes.
int thumbSizeClass(int pixels) {
    for (int sizeClass : kThumbSizeClasses) {
        if (sizeClass >= pixels) return sizeClass;
    }
    return kThumbSizeClasses.back();
}

QString thumbPath(const QString& libraryRoot, int sizeClass, const QString& sha256) {
    return QStringLiteral("%1/.tessaline/thumbs/%2/%3.jpg").arg(libraryRoot).arg(sizeClass).arg(sha256);
}

// The pointer must hold an exception. A message with a slash or backslash may contain a path and
// is dropped whole, which leaves the code alone.
QString previewErrorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const MethodCallException& hostError) {
        const QString& message = hostError.message();
        if (message.isEmpty() || message.contains(QLatin1Char('/')) || message.contains(QLatin1Char('\\')))
            return hostError.code();
        return hostError.code() + QStringLiteral(": ") + message;
    } catch (const std::exception& other) {
        return errorTypeName(other);
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

ThumbnailCache::ThumbnailCache(ThumbnailMaker maker) : shared_(std::make_shared<Shared>()) {
    shared_->maker = std::move(maker);
}

// Renderings under way hold the shared state themselves and run on after the cache is gone.
ThumbnailCache::~ThumbnailCache() = default;

QCoro::Task<QString> ThumbnailCache::fileFor(QString libraryRoot, QString relativePath, QString sha256, int pixels) {
    // Both come from the library index, which may have been written elsewhere: neither may lead outside.
    const std::optional<QString> source = resolveLibraryPath(libraryRoot, relativePath);
    if (!source) throw std::invalid_argument("preview source outside the library");
    if (!isContentDigest(sha256)) throw std::invalid_argument("preview content digest malformed");

    const int sizeClass = thumbSizeClass(pixels);
    // The name depends only on content and class, so library files with equal content share one
    // preview.
    const QString target = thumbPath(libraryRoot, sizeClass, sha256);
    if (QFileInfo::exists(target)) co_return target;

    std::shared_ptr<ThumbnailJob> job;
    const auto running = shared_->jobs.find(target);
    if (running != shared_->jobs.end()) {
        job = running->second;
    } else {
        // Recorded before the rendering starts, so that every later caller finds it.
        job = std::make_shared<ThumbnailJob>();
        shared_->jobs.emplace(target, job);
        // Not awaited: the task starts at once and runs on by itself, which is why it takes its
        // arguments by value.
        runJob(shared_, job, libraryRoot, *source, sha256, sizeClass, target);
    }
    // The rendering may have ended before runJob returned, and then there is no signal left to
    // wait for.
    if (!job->done) co_await qCoro(job.get(), &ThumbnailJob::finished);
    if (job->failure) std::rethrow_exception(job->failure);
    co_return target;
}

}  // namespace tl

#include "thumbnail_cache.moc"
