#include "app/library/portal_file_chooser.h"

#include "app/library/library_platform.h"
#include "tests/database/store/print_qstring.h"
#include "tests/support/run_task.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QProcess>
#include <QStandardPaths>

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
    QDBusObjectPath OpenFile(const QString&, const QString& givenTitle, const QVariantMap& givenOptions,
                             const QDBusMessage& message) {
        title = givenTitle;
        options = givenOptions;
        QString sender = message.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + QLatin1Char('/') +
                             givenOptions.value(QStringLiteral("handle_token")).toString();
        QMetaObject::invokeMethod(
            this,
            [this, path] {
                QDBusMessage signal = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"),
                                                                 QStringLiteral("Response"));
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
            if (type == 0) result << pattern;
        }
        filters.endArray();
        filters.endStructure();
    }
    filters.endArray();
    return result;
}

// A private session bus for the test program, with the fake portal on a connection of its own. The program's
// session bus is this one, so the platform's pickers reach the fake.
class PortalFileChooserTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) return;
        daemon = new QProcess;
        daemon->start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        if (!daemon->waitForReadyRead(10000)) return;
        address = QString::fromUtf8(daemon->readLine().trimmed());
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    }
    static void TearDownTestSuite() {
        if (!daemon) return;
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
        daemon->kill();
        daemon->waitForFinished();
        delete daemon;
        daemon = nullptr;
    }

    void SetUp() override {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            GTEST_SKIP() << "dbus-daemon is not installed";
        ASSERT_FALSE(address.isEmpty()) << "the private bus did not start";
        QDBusConnection service = QDBusConnection::connectToBus(address, QStringLiteral("fake-portal"));
        ASSERT_TRUE(service.isConnected());
        portal = std::make_unique<FakePortal>(service);
        ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), portal.get(),
                                           QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    }
    void TearDown() override {
        QDBusConnection service(QStringLiteral("fake-portal"));
        service.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        service.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
    }

    static inline QProcess* daemon = nullptr;
    static inline QString address;
    std::unique_ptr<FakePortal> portal;
};

TEST_F(PortalFileChooserTest, TheFolderPickerGivesOneLocalFolderOrNone) {
    const LibraryPlatform platform = defaultLibraryPlatform();
    portal->uris = {QStringLiteral("file:///media/usb/My%20Photos"), QStringLiteral("file:///other")};
    EXPECT_EQ(runTask(platform.pickFolder()), QStringLiteral("/media/usb/My Photos"));
    EXPECT_TRUE(portal->options.value(QStringLiteral("directory")).toBool());
    EXPECT_FALSE(portal->options.value(QStringLiteral("multiple")).toBool());
    EXPECT_FALSE(portal->options.contains(QStringLiteral("filters")));

    portal->answer = 1;  // cancelled
    EXPECT_EQ(runTask(platform.pickFolder()), std::nullopt);
    portal->answer = 0;
    portal->uris = {QStringLiteral("trash:///x")};
    EXPECT_EQ(runTask(platform.pickFolder()), std::nullopt);
}

TEST_F(PortalFileChooserTest, TheFilePickerOffersPhotosAndVideosAndDropsWhatIsNoLocalFile) {
    const LibraryPlatform platform = defaultLibraryPlatform();
    portal->uris = {QStringLiteral("file:///a/IMG_1.HEIC"), QStringLiteral("trash:///b.jpg"),
                    QStringLiteral("file:///a/clip.mov")};
    EXPECT_EQ(runTask(platform.pickFiles()),
              (QStringList{QStringLiteral("/a/IMG_1.HEIC"), QStringLiteral("/a/clip.mov")}));
    EXPECT_TRUE(portal->options.value(QStringLiteral("multiple")).toBool());
    EXPECT_FALSE(portal->options.value(QStringLiteral("directory")).toBool());
    const QStringList filter = filterOf(portal->options);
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
    QDBusConnection(QStringLiteral("fake-portal")).unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    const FileChooserRequest request{QStringLiteral("x"), false, false, {}, {}};
    EXPECT_THROW(runTask(chooseWithPortal(request)), std::runtime_error);
}

}  // namespace
}  // namespace tl

#include "portal_file_chooser_test.moc"
