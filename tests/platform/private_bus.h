#pragma once

#include "tests/support/temp_dir.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace tl::test {

// The desktop's file manager as a fake service: records each ShowItems and ShowFolders request.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    QList<QStringList> shown;
    QList<QStringList> shownFolders;
    QStringList startupIds;

public Q_SLOTS:
    void ShowItems(const QStringList& uris, const QString& startupId) {
        shown.append(uris);
        startupIds.append(startupId);
    }
    void ShowFolders(const QStringList& uris, const QString& startupId) {
        shownFolders.append(uris);
        startupIds.append(startupId);
    }
};

// The desktop portal's Inhibit as a fake service that takes each call and never answers it, as a portal that
// hangs; the calls stay open until the test answers them.
class SilentInhibitPortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Inhibit")

public:
    QList<QDBusMessage> calls;

public Q_SLOTS:
    QDBusObjectPath Inhibit(const QString&, uint, const QVariantMap&) {
        setDelayedReply(true);
        calls.append(message());
        return {};
    }
};

// A D-Bus daemon of the test's own, without service activation, and two connections to it: one for the code
// under test and one for the fake services. `isRunning` is false when no daemon could be started.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool isRunning() const { return client_.isConnected() && services_.isConnected(); }
    // The bus's address, for programs that the test starts.
    const QString& address() const { return address_; }
    QDBusConnection client() const { return client_; }
    QDBusConnection services() const { return services_; }

private:
    TempDir dir_;
    QProcess daemon_;
    QString address_;
    QString clientName_;
    QString servicesName_;
    QDBusConnection client_{QString()};
    QDBusConnection services_{QString()};
};

}  // namespace tl::test
