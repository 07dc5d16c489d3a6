#pragma once

#include <QDBusConnection>

#include <memory>

namespace tl {

// Keeps the system from suspending while wanted; the screen may still blank. Asks the desktop portal
// (org.freedesktop.portal.Inhibit, suspend only) and, when no portal answers, logind's Inhibit for
// "sleep" in block mode. Requests are carried out one after the other on the calling thread's event
// loop; the last one wins.
class SleepInhibitor {
public:
    SleepInhibitor(QDBusConnection sessionBus = QDBusConnection::sessionBus(),
                   QDBusConnection systemBus = QDBusConnection::systemBus());
    // Lets go of a hold, also one still being asked for.
    ~SleepInhibitor();
    SleepInhibitor(const SleepInhibitor&) = delete;
    SleepInhibitor& operator=(const SleepInhibitor&) = delete;

    void setInhibited(bool inhibited);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace tl
