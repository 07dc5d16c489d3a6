#pragma once

#include "app/core/view_model/view_model_binding.h"
#include "app/core/view_model/view_model_spec.h"
#include "app/database/app_database.h"
#include "app/shell/app_preferences.h"

#include <functional>
#include <memory>
#include <vector>

namespace tl {

// The application database of the running program, made on first use and registered for closing at quit.
std::shared_ptr<AppDatabase> sharedAppDatabase();

// The application-wide spec "app-preferences".
const ViewModelSpec<AppPreferences>& appPreferencesSpec();

// Reads one shared service through a binding, without watching it, and starts it without waiting for it.
using ServiceStart = std::function<void(ViewModelBinding& binding)>;

// The start of peer transfer, filled in by the peer side; empty, it starts nothing.
ServiceStart& peerTransferStartSlot();

// The starts of the shared services in their order: preferences, the library host, the server host and
// peer transfer.
std::vector<ServiceStart> sharedServiceStarts();

}  // namespace tl
