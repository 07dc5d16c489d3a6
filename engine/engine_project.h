#pragma once

#include <QString>
#include <QStringList>

namespace tl {

// What the engine needs to load the application. Relative paths are taken from the folder of the
// running executable, never from the current folder.
struct EngineProject {
    QString assetsPath;          // the application's assets folder
    QString appLibraryPath;      // the application library
    QString entryPoint;          // the library's entry point; empty means "tl_start_application"
    QStringList entryArguments;  // handed to the application as they are

    // The project of an application laid out in `base`: assets in "<base>/assets", the library
    // "<base>/app.so", the default entry point and no arguments.
    static EngineProject fromBaseFolder(const QString& base);

    QString toString() const;
    bool operator==(const EngineProject&) const = default;
};

}  // namespace tl
