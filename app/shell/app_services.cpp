#include "app/shell/app_services.h"

namespace tl {

std::shared_ptr<AppDatabase> sharedAppDatabase() {
    static const std::shared_ptr<AppDatabase> database = AppDatabase::create();
    return database;
}

const ViewModelSpec<AppPreferences>& appPreferencesSpec() {
    static const ViewModelSpec<AppPreferences> spec(
        [] { return std::make_unique<AppPreferences>(sharedAppDatabase()); }, QStringLiteral("app-preferences"));
    return spec;
}

ServiceStart& peerTransferStartSlot() {
    static ServiceStart slot;
    return slot;
}

std::vector<ServiceStart> sharedServiceStarts() {
    return {
        // A failed load leaves both preferences at "system" and fails their later changes.
        [](ViewModelBinding& binding) { binding.read(appPreferencesSpec())->load(); },
        [](ViewModelBinding& binding) {
            if (const ServiceStart& start = peerTransferStartSlot()) start(binding);
        },
    };
}

}  // namespace tl
