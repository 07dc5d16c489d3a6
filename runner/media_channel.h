#pragma once

#include "engine/channel_messenger.h"
#include "engine/method_channel.h"
#include "runner/main_thread_dispatcher.h"

#include <QDBusConnection>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tl {

class DesktopFileRevealer;
class DesktopOpener;

// The host's "tavo.tessa_line/media" channel: thumbnails and the codec probe on a few worker threads in
// request order, showing files in the file manager and opening files and URLs on the main thread. Every
// answer is given on the main thread, through the dispatcher.
class MediaChannel {
public:
    // The number of workers for a machine with `hardwareThreads` (0 when unknown): half of them, 2 to 4.
    static int workerCountFor(unsigned hardwareThreads);

    // Opens the channel on `messenger` and starts the workers; the desktop's services are reached on `bus`.
    // `dispatcher` must outlive this object.
    MediaChannel(ChannelMessenger& messenger, MainThreadDispatcher& dispatcher,
                 QDBusConnection bus = QDBusConnection::sessionBus(),
                 int workerCount = workerCountFor(std::thread::hardware_concurrency()));
    // Closes the channel when that has not been done.
    ~MediaChannel();
    MediaChannel(const MediaChannel&) = delete;
    MediaChannel& operator=(const MediaChannel&) = delete;

    // Removes the handler, drops the queued jobs unanswered, lets running jobs finish and joins the workers.
    void close();

private:
    using Job = std::function<void()>;
    using SharedResult = std::shared_ptr<CallResult>;

    void dispatch(const MethodCall& call, std::unique_ptr<CallResult> result);
    void thumbnail(const ChannelValue& arguments, std::unique_ptr<CallResult> result);
    void reveal(const ChannelValue& arguments, std::unique_ptr<CallResult> result);
    void open(const ChannelValue& arguments, std::unique_ptr<CallResult> result);
    void codecs(std::unique_ptr<CallResult> result);
    void enqueue(Job job);
    void workerLoop();

    MainThreadDispatcher& dispatcher_;
    std::unique_ptr<MethodChannel> channel_;
    std::shared_ptr<DesktopFileRevealer> revealer_;
    std::shared_ptr<DesktopOpener> opener_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    std::vector<std::thread> workers_;
    bool stopping_ = false;
};

}  // namespace tl
