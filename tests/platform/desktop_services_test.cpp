// The file manager and save dialog of the desktop, against fake services on a private bus.
#include "app/platform/file_revealer.h"
#include "app/platform/save_dialog.h"

#include "tests/platform/private_bus.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFile>
#include <QTimer>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <stdexcept>

namespace tl {

using test::FakeFileManager;

// Answers SaveFile with a request path and then the Response signal on it; `answerFirst` sends the signal
// before the method's reply.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")

public:
    // Takes the connection on which the portal is registered, so that the signal and the method's
    // reply leave through the same connection and arrive in the order they were sent.
    explicit FakePortal(QDBusConnection bus) : bus_(std::move(bus)) {}

    // Sent as the first value of the Response signal. With 0 the uris count as the choice; the
    // tests use 1 and 2 for a dialog that ends without one.
    uint code = 0;
    QStringList uris;
    bool answerFirst = false;
    // Gets one entry for each SaveFile call, as titles does, so the size tells how often the
    // dialog was asked for.
    QList<QVariantMap> options;
    QStringList titles;

public Q_SLOTS:
    // Qt fills in the trailing QDBusMessage with the incoming call; it is not part of the method's
    // D-Bus signature. It is needed here for the caller's bus name.
    QDBusObjectPath SaveFile(const QString& parentWindow, const QString& title, const QVariantMap& saveOptions,
                             const QDBusMessage& message) {
        Q_UNUSED(parentWindow);
        titles.append(title);
        options.append(saveOptions);
        // Builds the request path from the caller's name and its token: ":1.42" with the token
        // "t7" ends in "request/1_42/t7". The colon goes and dots become underscores because an
        // object path allows neither. A caller can work out the same path beforehand and listen on
        // it before it calls.
        QString sender = message.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                                 .arg(sender, saveOptions.value(QStringLiteral("handle_token")).toString());
        // Holds the path by value because the timer may run this after SaveFile has returned.
        const auto respond = [this, path] {
            QDBusMessage response = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"),
                                                               QStringLiteral("Response"));
            // The code must stay a uint and the map a QVariantMap: their types give the signal its
            // signature, "ua{sv}".
            response << code << QVariantMap{{QStringLiteral("uris"), uris}};
            bus_.send(response);
        };
        // Qt sends the reply once this slot returns, so a direct call puts the signal ahead of it.
        // The zero timer waits for the event loop and so comes after it; with this as context, it
        // is dropped if the portal is destroyed first.
        if (answerFirst)
            respond();
        else
            QTimer::singleShot(0, this, respond);
        return QDBusObjectPath(path);
    }

private:
    QDBusConnection bus_;
};

namespace {

// Gives each test its own bus and folder. A skip in SetUp keeps the test body from running, so the
// tests can rely on both connections.
class DesktopServices : public ::testing::Test {
protected:
    void SetUp() override {
        if (!bus.isRunning()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
    }

    // Puts first on PATH an "xdg-open" that writes its arguments, one a line, to a file and then stays running,
    // as a real opener may while the folder's window is open, until the test's folder goes away.
    QString fakeOpener() {
        const QString record = dir.filePath(QStringLiteral("opened.txt"));
        const QString hold = dir.write(QStringLiteral("hold"), "");
        // The arguments go to a ".part" file that is then renamed, so a test that waits for the
        // record to exist never reads half of it. The "%s" for printf survives because arg
        // replaces only a percent sign followed by a digit.
        const QString script = dir.write(QStringLiteral("bin/xdg-open"),
                                         QStringLiteral("#!/bin/sh\n"
                                                        "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '%1.part'\n"
                                                        "mv '%1.part' '%1'\n"
                                                        "while [ -e '%2' ]; do sleep 0.05; done\n")
                                             .arg(record, hold)
                                             .toUtf8());
        // Without the execute permission a search of PATH would pass over the script.
        QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Builds on the saved PATH and not on the current one, so a second call does not add the
        // folder twice.
        qputenv("PATH", QFile::encodeName(dir.filePath(QStringLiteral("bin"))) + ':' + savedPath);
        return record;
    }

    // PATH belongs to the whole process; left changed, it would point later tests to a folder that
    // is gone.
    void TearDown() override { qputenv("PATH", savedPath); }

    test::PrivateBus bus;
    test::TempDir dir;
    // Read when the fixture is constructed, before a test can change PATH.
    QByteArray savedPath = qgetenv("PATH");
};

TEST_F(DesktopServices, RevealAsksTheFileManagerToShowTheFile) {
    FakeFileManager fileManager;
    ASSERT_TRUE(bus.services().registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fileManager,
                                              QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.services().registerService(QStringLiteral("org.freedesktop.FileManager1")));
    // Installed only to be left alone: had the folder been opened as well, this record would be
    // written.
    const QString opened = fakeOpener();

    DesktopFileRevealer revealer(bus.client());
    test::runTask(revealer.revealInExplorer(QStringLiteral("/tmp/some folder/log #1.log")));
    ASSERT_EQ(fileManager.shown.size(), 1);
    // The blank becomes %20 and "#" becomes %23. A bare "#" would start the URI's fragment and cut
    // the file name short.
    EXPECT_EQ(fileManager.shown[0], QStringList{QStringLiteral("file:///tmp/some%20folder/log%20%231.log")});
    EXPECT_EQ(fileManager.startupIds, QStringList{QString()});
    EXPECT_FALSE(QFile::exists(opened));
}

TEST_F(DesktopServices, RevealWithoutAFileManagerOpensTheFolder) {
    const QString opened = fakeOpener();
    DesktopFileRevealer revealer(bus.client());
    // Returns while the opener still runs.
    test::runTask(revealer.revealInExplorer(QStringLiteral("/tmp/a b; rm -rf x/$(id)/log.log")));
    // The opener runs on its own, so its record may appear some time after the call has returned.
    ASSERT_TRUE(test::processEventsUntil([&opened] { return QFile::exists(opened); }));
    QFile record(opened);
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    // One argument, exactly the folder: nothing went through a shell.
    EXPECT_EQ(record.readAll(), QByteArray("/tmp/a b; rm -rf x/$(id)\n"));

    // This folder is never created and is all that PATH holds, so no opener can be found. The call
    // then reports an error instead of doing nothing.
    qputenv("PATH", QFile::encodeName(dir.filePath(QStringLiteral("empty"))));
    EXPECT_THROW(test::runTask(revealer.revealInExplorer(QStringLiteral("/tmp/x.log"))), std::runtime_error);
}

TEST_F(DesktopServices, SaveDialogGivesTheChosenPathOrNone) {
    FakePortal portal(bus.services());
    ASSERT_TRUE(bus.services().registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                              QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.services().registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    PortalSaveDialog dialog(bus.client());

    portal.uris = QStringList{QStringLiteral("file:///home/anna/My%20Logs/chosen.log")};
    // The portal answers with a file URI, and the dialog must return a plain path: "My%20Logs"
    // comes back as "My Logs".
    EXPECT_EQ(test::runTask(dialog.askSavePath(QStringLiteral("BrindelGlimmerhold-windows-20260101-000000.log"))),
              QStringLiteral("/home/anna/My Logs/chosen.log"));
    ASSERT_EQ(portal.options.size(), 1);
    EXPECT_EQ(portal.options[0].value(QStringLiteral("current_name")),
              QStringLiteral("BrindelGlimmerhold-windows-20260101-000000.log"));
    // Only the suggested name is passed on; file type filters, a start folder and a button text
    // must stay out of the request.
    EXPECT_FALSE(portal.options[0].contains(QStringLiteral("filters")));
    EXPECT_FALSE(portal.options[0].contains(QStringLiteral("current_folder")));
    EXPECT_FALSE(portal.options[0].contains(QStringLiteral("accept_label")));

    // Stays set for the rest of the test, so the two refusals below also arrive before the reply.
    portal.answerFirst = true;
    EXPECT_EQ(test::runTask(dialog.askSavePath(QStringLiteral("x.log"))),
              QStringLiteral("/home/anna/My Logs/chosen.log"));

    // The uris still name the chosen file, so the empty result comes from the code and not from an
    // empty list.
    for (const uint code : {1u, 2u}) {
        portal.code = code;
        EXPECT_EQ(test::runTask(dialog.askSavePath(QStringLiteral("x.log"))), std::nullopt) << code;
    }
}

// Nothing owns the portal's name on this fresh bus. That must be an error and not an empty result,
// which stands for a dialog that ended without a choice.
TEST_F(DesktopServices, SaveDialogWithoutAPortalFails) {
    PortalSaveDialog dialog(bus.client());
    EXPECT_THROW(test::runTask(dialog.askSavePath(QStringLiteral("x.log"))), std::runtime_error);
}

}  // namespace
}  // namespace tl

#include "desktop_services_test.moc"
