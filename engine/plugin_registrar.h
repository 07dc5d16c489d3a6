#pragma once

#include "engine/channel_messenger.h"
#include "engine/texture_registrar.h"

#include <QString>

namespace tl {

// What the engine gives a plug-in of the host that registers under `name`: the host's side of the
// messenger and the texture registrar.
class PluginRegistrar {
public:
    PluginRegistrar(QString name, ChannelMessenger& messenger, TextureRegistrar& textureRegistrar)
        : name_(std::move(name)), messenger_(messenger), textureRegistrar_(textureRegistrar) {}

    const QString& name() const { return name_; }
    ChannelMessenger& messenger() const { return messenger_; }
    TextureRegistrar& textureRegistrar() const { return textureRegistrar_; }

private:
    QString name_;
    ChannelMessenger& messenger_;
    TextureRegistrar& textureRegistrar_;
};

}  // namespace tl
