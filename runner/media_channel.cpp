/*
 * Answers the media calls that arrive on a method channel. Thumbnails and codec probes become jobs
 * for worker threads, which post their answers back through the dispatcher; reveal and open run as
 * coroutines instead. The queue and stopping_ are shared with the workers under lock_, and wake_
 * announces a new job or the stop. The dispatcher must outlive close, because a job that is still
 * running may post to it.
 */
#include "runner/media_channel.h"

#include "app/platform/desktop_opener.h"
#include "app/platform/file_revealer.h"
#include "runner/media_thumbnail.h"
#include "runner/runner_log.h"

#include <QCoro/QCoroTask>
#include <QFileInfo>

#include <algorithm>
#include <map>

namespace tl {
namespace {

const QString kMediaChannel = QStringLiteral("tavo.tessa_line/media");

// A text entry of the arguments map, or none.
const QString* textArgument(const ChannelValue& arguments, const QString& key) {
    const ChannelValue* value = arguments.find(key);
    return value ? value->getIf<QString>() : nullptr;
}

// The parameters are taken by value because reveal returns at the first suspension, while the
// coroutine's frame has to keep the revealer, folders and reply alive. Folders are handled one
// after another, and the call succeeds even when some were skipped or failed.
QCoro::Task<void> revealGrouped(std::shared_ptr<DesktopFileRevealer> revealer, std::map<QString, QStringList> folders,
                                std::shared_ptr<CallResult> result) {
    for (const auto& [folder, paths] : folders) {
        // What is not there cannot be shown: such files are left out, and a folder that is not there is too.
        if (!QFileInfo::exists(folder)) continue;
        // This list can end up empty; the folder is then still requested, without files.
        QStringList present;
        for (const QString& path : paths)
            if (QFileInfo::exists(path)) present.append(path);
        try {
            QCoro::Task<void> shown = revealer->revealFiles(folder, present);
            co_await std::move(shown);
        } catch (const std::exception& error) {
            // A folder that cannot be shown is left out; the others still are.
            qCDebug(lcRunner) << "reveal failed:" << error.what();
        }
    }
    result->success();
}

QCoro::Task<void> openTarget(std::shared_ptr<DesktopOpener> opener, QString target,
                             std::shared_ptr<CallResult> result) {
    // Zero is success; another value goes into the error text, so 2 gives "ShellExecute 2".
    const int failure = co_await opener->open(std::move(target));
    if (failure == 0)
        result->success();
    else
        result->error(QStringLiteral("open"), QStringLiteral("ShellExecute %1").arg(failure));
}

}  // namespace

// Half the hardware threads, held between 2 and 4: 6 give 3 and 16 give 4, while 0, the standard
// library's answer for an unknown count, gives 2.
int MediaChannel::workerCountFor(unsigned hardwareThreads) {
    return static_cast<int>(std::clamp(hardwareThreads / 2, 2U, 4U));
}

MediaChannel::MediaChannel(ChannelMessenger& messenger, MainThreadDispatcher& dispatcher, QDBusConnection bus,
                           int workerCount)
    : dispatcher_(dispatcher), channel_(std::make_unique<MethodChannel>(messenger, kMediaChannel)),
      revealer_(std::make_shared<DesktopFileRevealer>(bus)), opener_(std::make_shared<DesktopOpener>(bus)) {
    channel_->setMethodCallHandler(
        [this](const MethodCall& call, std::unique_ptr<CallResult> result) { dispatch(call, std::move(result)); });
    for (int index = 0; index < workerCount; ++index) workers_.emplace_back([this] { workerLoop(); });
}

MediaChannel::~MediaChannel() { close(); }

void MediaChannel::close() {
    // A null channel_ marks the closed state, so the destructor may call this again after an
    // explicit close.
    if (!channel_) return;
    channel_->setMethodCallHandler({});
    std::deque<Job> dropped;
    {
        std::lock_guard guard(lock_);
        // Set under the lock, so that a worker cannot find the condition false, miss this change
        // and then sleep through the wake-up.
        stopping_ = true;
        // Swapping lets the dropped jobs, with the replies they hold, be destroyed after the lock
        // is released.
        dropped.swap(queue_);
    }
    dropped.clear();  // their calls stay unanswered
    wake_.notify_all();
    // Waits for jobs in progress, which still use this object.
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
    channel_.reset();
}

void MediaChannel::dispatch(const MethodCall& call, std::unique_ptr<CallResult> result) {
    // Arguments that are not a map are treated as an empty one, so the handlers answer with their
    // usual error for missing entries.
    static const ChannelValue noArguments = ChannelMap{};
    const ChannelValue& arguments = call.arguments.getIf<ChannelMap>() ? call.arguments : noArguments;
    if (call.method == QLatin1String("thumbnail"))
        thumbnail(arguments, std::move(result));
    else if (call.method == QLatin1String("reveal"))
        reveal(arguments, std::move(result));
    else if (call.method == QLatin1String("open"))
        open(arguments, std::move(result));
    else if (call.method == QLatin1String("codecs"))
        codecs(std::move(result));
    else
        result->notImplemented();
}

void MediaChannel::thumbnail(const ChannelValue& arguments, std::unique_ptr<CallResult> result) {
    const QString* source = textArgument(arguments, QStringLiteral("source"));
    const QString* out = textArgument(arguments, QStringLiteral("out"));
    const ChannelValue* sizeValue = arguments.find(QStringLiteral("size"));
    const std::optional<qint64> wide = sizeValue ? sizeValue->toInteger() : std::nullopt;
    // A 64-bit size counts by its low 32 bits, as a signed number.
    const qint32 size = wide ? static_cast<qint32>(static_cast<quint32>(*wide & 0xFFFFFFFF)) : 0;
    // After the narrowing, 4294967297 counts as 1 and passes, while 4294967295 counts as -1 and is
    // refused like a missing size.
    if (!source || !out || size <= 0) {
        result->error(QStringLiteral("arguments"), QStringLiteral("source, out, size required"));
        return;
    }
    // The texts are copied because the job runs after this call has returned. The reply is shared
    // because the job and the task it posts both hold it, and a dispatcher task must be copyable.
    enqueue([this, reply = SharedResult(std::move(result)), source = *source, out = *out, size] {
        const ResultCode code = makeThumbnail(source, out, size);
        // The posted task captures no channel member, so it does not need the channel when it
        // runs.
        dispatcher_.post([reply, code, source] {
            if (code < 0)
                reply->error(QStringLiteral("thumbnail"), formatResultCode(code) + QLatin1Char(' ') + source);
            else
                reply->success();
        });
    });
}

void MediaChannel::reveal(const ChannelValue& arguments, std::unique_ptr<CallResult> result) {
    const ChannelValue* pathsValue = arguments.find(QStringLiteral("paths"));
    const ChannelList* paths = pathsValue ? pathsValue->getIf<ChannelList>() : nullptr;
    if (!paths) {
        result->error(QStringLiteral("arguments"), QStringLiteral("paths required"));
        return;
    }
    // One request per folder, folders in order of their text, files in the order given.
    std::map<QString, QStringList> folders;
    for (const ChannelValue& element : *paths) {
        const QString* path = element.getIf<QString>();
        // Entries that are not text, or that have no slash, are skipped without an error.
        if (!path) continue;
        // "/a/b.png" is filed under "/a"; for "/b.png" the slash is at 0, and the minimum length
        // of 1 keeps "/" instead of an empty folder.
        const qsizetype slash = path->lastIndexOf(QLatin1Char('/'));
        if (slash < 0) continue;
        folders[path->left(std::max<qsizetype>(slash, 1))].append(*path);  // the root's files: "/"
    }
    revealGrouped(revealer_, std::move(folders), SharedResult(std::move(result)));
}

void MediaChannel::open(const ChannelValue& arguments, std::unique_ptr<CallResult> result) {
    const QString* target = textArgument(arguments, QStringLiteral("target"));
    if (!target) {
        result->error(QStringLiteral("arguments"), QStringLiteral("target required"));
        return;
    }
    openTarget(opener_, *target, SharedResult(std::move(result)));
}

void MediaChannel::codecs(std::unique_ptr<CallResult> result) {
    enqueue([this, reply = SharedResult(std::move(result))] {
        ChannelValue found = probeCodecs();
        dispatcher_.post([reply, found = std::move(found)] { reply->success(found); });
    });
}

void MediaChannel::enqueue(Job job) {
    {
        std::lock_guard guard(lock_);
        queue_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void MediaChannel::workerLoop() {
    for (;;) {
        Job job;
        {
            std::unique_lock guard(lock_);
            // The condition is checked before sleeping and after each wake-up, so a job queued
            // earlier is not missed and a spurious wake-up does no harm.
            wake_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
            // Stopping wins over waiting jobs.
            if (stopping_) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        // Runs without the lock, so other workers can take jobs and new ones can be queued
        // meanwhile.
        job();
    }
}

}  // namespace tl
