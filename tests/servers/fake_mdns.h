/*
 * Lets tests drive the code that announces and browses without a daemon on the machine. FakeMdns
 * passes each object it creates to the caller and keeps a QPointer to it, so a test can report
 * events through the object and see it turn null once its owner deletes it. The failure flags and
 * the start gate are copied at creation: set on the facility, they affect later objects, while a
 * living object is changed through its own fields. Announcements write to the facility's stop
 * counter, so the facility must outlive them.
 */
#pragma once

#include "app/servers/discovery/mdns.h"
#include "app/servers/discovery/nearby_peer.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPointer>

#include <gtest/gtest.h>

namespace tl::test {

// An in-process stand-in for the system's mDNS daemon: announcements and browses that start and stop at once
// (or when a gate the test holds opens), fail when told to, and report the events a test gives them.
class FakeAnnouncement : public MdnsAnnouncement {
public:
    explicit FakeAnnouncement(MdnsService s) : service(std::move(s)) {}
    QCoro::Task<void> initialize() override { co_return; }
    QCoro::Task<void> start() override {
        if (startGate.isValid()) {
            // The wait is on a copy, so assigning another gate to the member meanwhile does not
            // disturb it.
            QFuture<void> gate = startGate;
            co_await gate;
        }
        if (failStart) throw MdnsError(QStringLiteral("name in use"));
        running = true;
    }
    QCoro::Task<void> stop() override {
        if (stopGate.isValid()) {
            stopping = true;
            QFuture<void> gate = stopGate;
            co_await gate;
        }
        running = false;
        // Counted before a failure is thrown, so failed stops are included.
        if (stops) ++*stops;
        if (failStop) throw MdnsError(QStringLiteral("daemon gone"));
    }
    void report(Event e) { Q_EMIT event(e); }

    MdnsService service;
    bool running = false, failStart = false, failStop = false, stopping = false;
    QFuture<void> startGate, stopGate;
    // Counts the stops, also of announcements gone by now.
    int* stops = nullptr;
};

class FakeBrowse : public MdnsBrowse {
public:
    QCoro::Task<void> initialize() override { co_return; }
    QCoro::Task<void> start() override {
        if (failStart) throw MdnsError(QStringLiteral("no daemon"));
        running = true;
        // Nothing is awaited here, so this statement is what makes the function a coroutine.
        co_return;
    }
    QCoro::Task<void> stop() override {
        running = false;
        co_return;
    }
    // Only notes the request; the test reports the resolved event itself.
    void resolve(const MdnsServiceInfo& service) override { resolveAsked << service.name; }
    void report(Event e, const MdnsServiceInfo& service) { Q_EMIT event(e, service); }
    void fail(const QString& description) { Q_EMIT failed(description); }

    bool running = false, failStart = false;
    QStringList resolveAsked;
};

class FakeMdns : public MdnsFacility {
public:
    std::unique_ptr<MdnsAnnouncement> createAnnouncement(const MdnsService& service) override {
        auto announcement = std::make_unique<FakeAnnouncement>(service);
        announcement->failStart = failNextStart;
        announcement->failStop = failStops;
        announcement->startGate = startGate;
        announcement->stops = &stops;
        announcements << announcement.get();
        return announcement;
    }
    std::unique_ptr<MdnsBrowse> createBrowse(const QString& type) override {
        EXPECT_EQ(type, kPeerServiceType);
        auto browse = std::make_unique<FakeBrowse>();
        browse->failStart = failBrowses;
        browses << browse.get();
        return browse;
    }
    // Null before the first browse and also after the latest one was deleted.
    FakeBrowse* current() const { return browses.isEmpty() ? nullptr : browses.last().data(); }

    QList<QPointer<FakeAnnouncement>> announcements;
    QList<QPointer<FakeBrowse>> browses;
    bool failNextStart = false, failStops = false, failBrowses = false;
    // Given to the announcements made from now on.
    QFuture<void> startGate;
    int stops = 0;
};

}  // namespace tl::test
