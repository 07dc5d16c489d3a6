// The main() of the tests that need the process's application object to be the engine's application object: the same
// isolated folders as the other test programs, then that application on the offscreen platform.
#include "engine/engine_application.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ctime>

int main(int argc, char** argv) {
    QTemporaryDir root;
    if (!root.isValid()) return 1;
    for (const char* name : {"XDG_DATA_HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
        const QString path = root.filePath(QString::fromLatin1(name));
        if (!QDir().mkpath(path) ||
            !QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
            return 1;
        qputenv(name, QFile::encodeName(path));
    }
    qputenv("HOME", QFile::encodeName(root.path()));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TZ", "UTC");
    tzset();

    ::testing::InitGoogleTest(&argc, argv);
    tl::EngineApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
