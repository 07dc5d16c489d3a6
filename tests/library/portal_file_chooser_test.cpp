// The library's pickers through the desktop portal's file chooser, a fake portal on a private bus.
#include "app/library/library_platform.h"

#include "tests/database/store/print_qstring.h"
#include "tests/platform/private_bus.h"
#include "tests/support/run_task.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>

#include <gtest/gtest.h>

#include <memory>

namespace tl {
namespace {

using test::runTask;

// A desktop portal that answers every question with what the test set.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")

public:
    explicit FakePortal(QDBusConnection bus) : bus_(std::move(bus)) {}

    uint answer = 0;
    QStringList uris;
    QString title;
    QVariantMap options;

public Q_SLOTS:
    // Qt fills in the trailing message parameter itself. It is not part of the D-Bus signature and
    // is needed here for the caller's bus name.
    QDBusObjectPath OpenFile(const QString&, const QString& givenTitle, const QVariantMap& givenOptions,
                             const QDBusMessage& message) {
        title = givenTitle;
        options = givenOptions;
        // The portal derives the request path from the caller: ":1.42" loses its colon and becomes
        // "1_42", followed by the caller's handle token. A client can therefore subscribe to the
        // path before it calls.
        QString sender = message.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + QLatin1Char('/') +
                             givenOptions.value(QStringLiteral("handle_token")).toString();
        // Queued so that the method's reply leaves before the signal. The answer and the URIs are
        // read when the lambda runs, not when the call arrives.
        QMetaObject::invokeMethod(
            this,
            [this, path] {
                QDBusMessage signal = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"),
                                                                 QStringLiteral("Response"));
                // The response is a number, 0 for success, followed by a map of results.
                signal << answer << QVariantMap{{QStringLiteral("uris"), uris}};
                bus_.send(signal);
            },
            Qt::QueuedConnection);
        return QDBusObjectPath(path);
    }

private:
    QDBusConnection bus_;
};

// The glob patterns of the one filter of the last question, with its label first.
QStringList filterOf(const QVariantMap& options) {
    QStringList result;
    // The option is an array of (label, array of (type, pattern)). The argument is read as a
    // stream, so each begin needs its matching end, in exactly this order.
    const QDBusArgument filters = options.value(QStringLiteral("filters")).value<QDBusArgument>();
    filters.beginArray();
    while (!filters.atEnd()) {
        filters.beginStructure();
        QString label;
        filters >> label;
        result << label;
        filters.beginArray();
        while (!filters.atEnd()) {
            uint type = 0;
            QString pattern;
            filters.beginStructure();
            filters >> type >> pattern;
            filters.endStructure();
            // Type 0 marks a glob pattern. Entries of another type are read past but not reported.
            if (type == 0) result << pattern;
        }
        filters.endArray();
        filters.endStructure();
    }
    filters.endArray();
    return result;
}

// The fake portal on a private bus.
class PortalFileChooserTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without a bus daemon the tests are skipped rather than failed.
        if (!bus.isRunning()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
        portal = std::make_unique<FakePortal>(bus.services());
        ASSERT_TRUE(bus.services().registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), portal.get(),
                                                  QDBusConnection::ExportAllSlots));
        // The name is claimed after the object is registered, so whoever finds the service also
        // finds the object.
        ASSERT_TRUE(bus.services().registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    }

    // Declared first because the platform below is built from its client connection, and so that
    // it is destroyed last.
    test::PrivateBus bus;
    std::unique_ptr<FakePortal> portal;
    LibraryPlatform platform = defaultLibraryPlatform(bus.client());
};

TEST_F(PortalFileChooserTest, TheFolderPickerGivesOneLocalFolderOrNone) {
    // The escaped space must come back decoded, and only the first of the two folders is taken.
    portal->uris = {QStringLiteral("file:///media/usb/My%20Photos"), QStringLiteral("file:///other")};
    EXPECT_EQ(runTask(platform.pickFolder()), QStringLiteral("/media/usb/My Photos"));
    EXPECT_TRUE(portal->options.value(QStringLiteral("directory")).toBool());
    EXPECT_FALSE(portal->options.value(QStringLiteral("multiple")).toBool());
    EXPECT_FALSE(portal->options.contains(QStringLiteral("filters")));

    portal->answer = 1;  // cancelled
    EXPECT_EQ(runTask(platform.pickFolder()), std::nullopt);
    portal->answer = 0;
    // A successful answer can still hold nothing usable: a URI that is no local file gives the
    // same result as a cancelled dialog.
    portal->uris = {QStringLiteral("trash:///x")};
    EXPECT_EQ(runTask(platform.pickFolder()), std::nullopt);
}

TEST_F(PortalFileChooserTest, TheFilePickerOffersPhotosAndVideosAndDropsWhatIsNoLocalFile) {
    portal->uris = {QStringLiteral("file:///a/IMG_1.HEIC"), QStringLiteral("trash:///b.jpg"),
                    QStringLiteral("file:///a/clip.mov")};
    // The trash entry is dropped from the middle while the other files keep their order.
    EXPECT_EQ(runTask(platform.pickFiles()),
              (QStringList{QStringLiteral("/a/IMG_1.HEIC"), QStringLiteral("/a/clip.mov")}));
    EXPECT_TRUE(portal->options.value(QStringLiteral("multiple")).toBool());
    EXPECT_FALSE(portal->options.value(QStringLiteral("directory")).toBool());
    const QStringList filter = filterOf(portal->options);
    // One label, then two patterns for each of 25 extensions, in lower and upper case, because
    // glob patterns are case-sensitive: 51 entries.
    ASSERT_EQ(filter.size(), 1 + 2 * 25);
    EXPECT_EQ(filter[0], QStringLiteral("Photos and videos"));
    for (const char* pattern : {"*.heic", "*.HEIC", "*.rw2", "*.3gp", "*.MKV"})
        EXPECT_TRUE(filter.contains(QString::fromUtf8(pattern))) << pattern;

    // Several folders.
    portal->uris = {QStringLiteral("file:///a"), QStringLiteral("file:///b")};
    EXPECT_EQ(runTask(platform.pickFolders()), (QStringList{QStringLiteral("/a"), QStringLiteral("/b")}));
    EXPECT_TRUE(portal->options.value(QStringLiteral("multiple")).toBool());
    EXPECT_TRUE(portal->options.value(QStringLiteral("directory")).toBool());
}

TEST_F(PortalFileChooserTest, AMissingPortalFailsTheQuestion) {
    // Only the name is withdrawn; the bus keeps running. The failure has to arrive as an
    // exception, so that it cannot pass for an empty choice.
    bus.services().unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    EXPECT_THROW(runTask(platform.pickFiles()), std::runtime_error);
}

}  // namespace
}  // namespace tl

#include "portal_file_chooser_test.moc"
