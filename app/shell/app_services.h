#pragma once

#include "app/core/view_model/view_model_binding.h"
#include "app/core/view_model/view_model_spec.h"
#include "app/servers/host/server_host.h"
#include "app/shell/app_preferences.h"

#include <functional>
#include <vector>

namespace tl {

// The application-wide spec "app-preferences".
const ViewModelSpec<AppPreferences>& appPreferencesSpec();

// What the shared services use of the running program: its window and the host program's power and media
// channels. Left empty, the server host brings no window to the front, holds nothing awake and gives phones
// no previews.
struct ShellServices {
    std::function<void()> bringToFront;
    TransferKeepAwake::SetKeepAwake setKeepAwake;
    ThumbnailCache::ThumbnailMaker makeThumbnail;
};

// The application-wide server host on the program's own platform.
ViewModelSpec<ServerHost> serverHostSpec(ShellServices services);

// Reads one shared service through a binding, without watching it, and starts it without waiting for it.
using ServiceStart = std::function<void(ViewModelBinding& binding)>;

// The start of peer transfer, filled in by the peer side; empty, it starts nothing.
ServiceStart& peerTransferStartSlot();

// The starts of the shared services in their order: preferences, the library host (its saved folder), the
// server host (the phone server) and peer transfer.
std::vector<ServiceStart> sharedServiceStarts(ShellServices services = {});

}  // namespace tl
