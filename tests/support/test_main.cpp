// The main() of every test program: an isolated home and data folders, a fixed zone, and a Qt
// application on the offscreen platform so that tests can run the event loop.
#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <gmock/gmock.h>

#include <ctime>

int main(int argc, char** argv) {
    QTemporaryDir home;
    if (!home.isValid()) return 1;
    const QByteArray root = home.path().toLocal8Bit();
    for (const char* name : {"XDG_DATA_HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
        const QByteArray path = root + '/' + name;
        QDir().mkpath(QString::fromLocal8Bit(path));
        QFile::setPermissions(QString::fromLocal8Bit(path),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv(name, path);
    }
    qputenv("HOME", root);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TZ", "UTC");
    tzset();

    ::testing::InitGoogleMock(&argc, argv);
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("tavo"));
    QCoreApplication::setApplicationName(QStringLiteral("glimmerhold-tests"));
    return RUN_ALL_TESTS();
}
