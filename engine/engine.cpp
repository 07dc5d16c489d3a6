/*
 * Loads an application library and runs its entry point. create resolves the library and the
 * symbol before it constructs an Engine, so an Engine always has an entry point to call.
 * runApplication then builds the context that gives the application its messenger, view and QML
 * engine, and releaseApplication deletes that context again.
 */
#include "engine/engine.h"

#include "engine/engine_log.h"
#include "engine/engine_view.h"
#include "engine/texture_view.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <dlfcn.h>

#include <exception>
#include <mutex>

namespace tl {
namespace {

QString fromExecutableFolder(const QString& path) {
    // An absolute path keeps its place; with the executable in /opt/demo/bin, "../app.so" becomes
    // "/opt/demo/app.so".
    return QDir::cleanPath(QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(path));
}

}  // namespace

std::unique_ptr<Engine> Engine::create(const EngineProject& project) {
    const QString libraryPath = fromExecutableFolder(project.appLibraryPath);
    // Exactly this file: a path with a slash is never searched for or given another name. The library
    // stays loaded for the rest of the process.
    void* library = ::dlopen(QFile::encodeName(libraryPath).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        qCWarning(lcEngine).noquote() << "cannot load the app library" << libraryPath + QLatin1Char(':')
                                      << QString::fromLocal8Bit(::dlerror());
        return nullptr;
    }
    const QString entryName =
        project.entryPoint.isEmpty() ? QString::fromLatin1(kDefaultEntryPoint) : project.entryPoint;
    // dlsym gives an untyped address, so nothing checks the signature: the library must export a
    // function that matches AppEntryPoint.
    const auto entryPoint = reinterpret_cast<AppEntryPoint>(::dlsym(library, entryName.toUtf8().constData()));
    if (!entryPoint) {
        qCWarning(lcEngine).noquote() << "the app library has no entry point" << entryName << "in" << libraryPath;
        return nullptr;
    }
    qCDebug(lcEngine).noquote() << "app library loaded:" << libraryPath;
    return std::unique_ptr<Engine>(new Engine(project, entryPoint));
}

Engine::Engine(EngineProject project, AppEntryPoint entryPoint)
    : project_(std::move(project)), entryPoint_(entryPoint), qmlEngine_(std::make_unique<QQmlEngine>()) {
    static std::once_flag qmlTypes;
    // QML types are registered for the whole process, while the constructor runs once per engine.
    std::call_once(qmlTypes, &TextureView::registerQmlType);
    ChannelMessenger::link(hostMessenger_, appMessenger_);
}

Engine::~Engine() {
    // The application's objects go first, while the QML engine, messengers and registrars they may
    // use still exist.
    releaseApplication();
    qmlEngine_.reset();
}

PluginRegistrar& Engine::pluginRegistrar(const QString& name) {
    // operator[] adds an empty slot for a new name. The registrar lives on the heap, so references
    // handed out earlier stay valid as more are added.
    std::unique_ptr<PluginRegistrar>& registrar = pluginRegistrars_[name];
    if (!registrar) registrar = std::make_unique<PluginRegistrar>(name, hostMessenger_, textureRegistrar_);
    return *registrar;
}

std::optional<QString> Engine::runApplication(EngineView& view) {
    Q_ASSERT(!context_);  // the application runs once
    context_ = std::make_unique<EngineContext>(project_.entryArguments, fromExecutableFolder(project_.assetsPath),
                                               appMessenger_, view, *qmlEngine_);
    qCDebug(lcEngine) << "calling the entry point";
    try {
        entryPoint_(context_.get());
    } catch (const std::exception& error) {
        // The context is kept after a failure too, until releaseApplication or the destructor
        // drops it.
        return QString::fromLocal8Bit(error.what());
    } catch (...) {
        return QStringLiteral("unknown exception");
    }
    qCDebug(lcEngine) << "entry point returned";
    return std::nullopt;
}

void Engine::releaseApplication() { context_.reset(); }

}  // namespace tl
