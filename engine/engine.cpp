#include "engine/engine.h"

#include "engine/engine_log.h"
#include "engine/engine_view.h"
#include "engine/texture_view.h"

#include <QCoreApplication>
#include <QDir>

#include <exception>
#include <mutex>

namespace tl {
namespace {

QString fromExecutableFolder(const QString& path) {
    return QDir::cleanPath(QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(path));
}

}  // namespace

std::unique_ptr<Engine> Engine::create(const EngineProject& project) {
    const QString libraryPath = fromExecutableFolder(project.appLibraryPath);
    auto library = std::make_unique<QLibrary>(libraryPath);
    if (!library->load()) {
        qCWarning(lcEngine).noquote() << "cannot load the app library:" << library->errorString();
        return nullptr;
    }
    const QString entryName =
        project.entryPoint.isEmpty() ? QString::fromLatin1(kDefaultEntryPoint) : project.entryPoint;
    const auto entryPoint = reinterpret_cast<AppEntryPoint>(library->resolve(entryName.toUtf8().constData()));
    if (!entryPoint) {
        qCWarning(lcEngine).noquote() << "the app library has no entry point" << entryName << "in" << libraryPath;
        return nullptr;
    }
    qCDebug(lcEngine).noquote() << "app library loaded:" << libraryPath;
    return std::unique_ptr<Engine>(new Engine(project, std::move(library), entryPoint));
}

Engine::Engine(EngineProject project, std::unique_ptr<QLibrary> library, AppEntryPoint entryPoint)
    : project_(std::move(project)), library_(std::move(library)), entryPoint_(entryPoint),
      qmlEngine_(std::make_unique<QQmlEngine>()) {
    static std::once_flag qmlTypes;
    std::call_once(qmlTypes, &TextureView::registerQmlType);
    BinaryMessenger::link(hostMessenger_, appMessenger_);
}

Engine::~Engine() {
    releaseApplication();
    qmlEngine_.reset();
}

PluginRegistrar& Engine::pluginRegistrar(const QString& name) {
    std::unique_ptr<PluginRegistrar>& registrar = pluginRegistrars_[name];
    if (!registrar) registrar = std::make_unique<PluginRegistrar>(name, hostMessenger_, textureRegistrar_);
    return *registrar;
}

std::optional<QString> Engine::runApplication(EngineView& view) {
    context_ = std::make_unique<EngineContext>(project_.entryArguments, fromExecutableFolder(project_.assetsPath),
                                               appMessenger_, view, *qmlEngine_);
    qCDebug(lcEngine) << "calling the entry point";
    try {
        entryPoint_(context_.get());
    } catch (const std::exception& error) {
        return QString::fromLocal8Bit(error.what());
    } catch (...) {
        return QStringLiteral("unknown exception");
    }
    qCDebug(lcEngine) << "entry point returned";
    return std::nullopt;
}

void Engine::releaseApplication() { context_.reset(); }

}  // namespace tl
