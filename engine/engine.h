#pragma once

#include "engine/channel_messenger.h"
#include "engine/engine_context.h"
#include "engine/engine_project.h"
#include "engine/plugin_registrar.h"
#include "engine/texture_registrar.h"

#include <QQmlEngine>

#include <map>
#include <memory>
#include <optional>

namespace tl {

class EngineView;

// One loaded application: its library and entry point, the QML engine it builds its views with, the
// messenger with its host side and its application side, the texture registrar and the plug-in
// registrars. A ViewController takes it over and starts the application.
class Engine {
public:
    // Loads the project's application library, the file at exactly its path, and finds its entry
    // point; none (with the reason and the path on the "tl.engine" log) when either fails.
    static std::unique_ptr<Engine> create(const EngineProject& project);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The host's side of the messenger, on which the host's channels are opened.
    ChannelMessenger& messenger() { return hostMessenger_; }
    TextureRegistrar& textureRegistrar() { return textureRegistrar_; }
    // The registrar of the plug-in `name`, made at the first request.
    PluginRegistrar& pluginRegistrar(const QString& name);
    QQmlEngine& qmlEngine() { return *qmlEngine_; }

    // Calls the application's entry point with `view` as its window; gives the error text when an
    // exception left it.
    std::optional<QString> runApplication(EngineView& view);
    // Deletes the objects the application parented to its context.
    void releaseApplication();

private:
    Engine(EngineProject project, AppEntryPoint entryPoint);

    EngineProject project_;
    AppEntryPoint entryPoint_;  // in the application library, which is never unloaded
    ChannelMessenger hostMessenger_;
    ChannelMessenger appMessenger_;
    TextureRegistrar textureRegistrar_;
    std::map<QString, std::unique_ptr<PluginRegistrar>> pluginRegistrars_;
    std::unique_ptr<QQmlEngine> qmlEngine_;
    std::unique_ptr<EngineContext> context_;
};

}  // namespace tl
