/*
 * Carries a signal into the event loop over a socket pair: the handler writes one byte, and a
 * notifier on the other end calls drain, which emits closeRequested.
 */
#include "runner/close_signal_notifier.h"

#include "runner/runner_log.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace tl {
namespace {

// [0] is read on the main thread, [1] is written by the signal handler.
int signalPipe[2] = {-1, -1};

constexpr int kCloseSignals[] = {SIGTERM, SIGINT};

void handleCloseSignals(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : kCloseSignals) ::sigaction(number, &action, nullptr);
}

}  // namespace

CloseSignalNotifier::CloseSignalNotifier() {
    // Neither end blocks: a full buffer cannot stall the handler, and the loop in drain ends once
    // nothing is left to read.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0) {
        qCWarning(lcRunner) << "SIGTERM and SIGINT cannot be handled:" << std::strerror(errno);
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &CloseSignalNotifier::drain);
    handleCloseSignals(&CloseSignalNotifier::onSignal);
}

CloseSignalNotifier::~CloseSignalNotifier() {
    if (signalPipe[0] < 0) return;
    // Default handling comes back before the descriptors close, so a later signal does not write
    // to a closed one.
    handleCloseSignals(SIG_DFL);
    notifier_.reset();
    for (int& fd : signalPipe) {
        ::close(fd);
        fd = -1;
    }
}

void CloseSignalNotifier::onSignal(int) {
    // The interrupted code may be about to read errno, which write can change.
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

// Signals that arrive together give one request: 20 waiting bytes are read as 16 and 4.
void CloseSignalNotifier::drain() {
    char buffer[16];
    while (::read(signalPipe[0], buffer, sizeof buffer) > 0) {}
    qCDebug(lcRunner) << "SIGTERM or SIGINT: closing the window";
    Q_EMIT closeRequested();
}

}  // namespace tl
