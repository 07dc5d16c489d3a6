#pragma once

#include <QDBusConnection>

#include <chrono>
#include <memory>

namespace tl {

// Keeps the system from suspending while wanted; the screen may still blank. Asks the desktop portal
// (org.freedesktop.portal.Inhibit, suspend only) and, when no portal answers, logind's Inhibit for
// "sleep" in block mode. Requests are carried out one after the other on the calling thread's event
// loop; the last one wins. Each call to a service waits at most `callTimeout` for its answer.
class SleepInhibitor {
public:
    static constexpr std::chrono::milliseconds kCallTimeout{5000};

    SleepInhibitor(QDBusConnection sessionBus = QDBusConnection::sessionBus(),
                   QDBusConnection systemBus = QDBusConnection::systemBus(),
                   std::chrono::milliseconds callTimeout = kCallTimeout);
    // Lets go of a hold. A hold still being asked for is let go once granted; when the application
    // object goes before the call has ended, the call is abandoned with it.
    ~SleepInhibitor();
    SleepInhibitor(const SleepInhibitor&) = delete;
    SleepInhibitor& operator=(const SleepInhibitor&) = delete;

    void setInhibited(bool inhibited);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace tl
