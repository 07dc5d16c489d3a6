/*
 * Fills in the standard folder layout of a project and formats a project as text.
 */
#include "engine/engine_project.h"

namespace tl {

EngineProject EngineProject::fromBaseFolder(const QString& base) {
    EngineProject project;
    project.assetsPath = base + QLatin1String("/assets");
    project.appLibraryPath = base + QLatin1String("/app.so");
    return project;
}

QString EngineProject::toString() const {
    // One arg() call fills all four places at once, so a "%1" inside a path is not replaced again.
    return QStringLiteral("EngineProject(assetsPath: %1, appLibraryPath: %2, entryPoint: %3, entryArguments: [%4])")
        .arg(assetsPath, appLibraryPath, entryPoint, entryArguments.join(QLatin1String(", ")));
}

}  // namespace tl
