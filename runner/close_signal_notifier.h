#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace tl {

// Turns SIGTERM (how the session or a process manager asks a program to end) and SIGINT (Ctrl+C in the
// terminal that started it) into a close request of the window on the main thread, so that the program
// ends the same way as when the user closes it. One instance per process.
class CloseSignalNotifier : public QObject {
    Q_OBJECT

public:
    CloseSignalNotifier();
    ~CloseSignalNotifier() override;

Q_SIGNALS:
    void closeRequested();

private:
    static void onSignal(int signal);
    void drain();

    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace tl
