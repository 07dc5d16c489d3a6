#include "app/core/view_model/instance_manager.h"

#include "app/core/view_model/store.h"
#include "app/core/view_model/view_model_type.h"

namespace tl {

InstanceManager& InstanceManager::instance() {
    // Never destroyed: instances may still be held while the process exits.
    static InstanceManager* const manager = new InstanceManager;
    return *manager;
}

std::shared_ptr<Store> InstanceManager::storeFor(const ViewModelType& type) {
    if (const auto it = stores_.find(type.id); it != stores_.end()) return it->second;
    // The store's onEmpty names the store, which exists only once it is made.
    auto self = std::make_shared<std::weak_ptr<Store>>();
    auto store = std::make_shared<Store>(type, [this, id = type.id, self] {
        const auto current = stores_.find(id);
        const auto emptied = self->lock();
        if (!emptied || current == stores_.end() || current->second != emptied || !emptied->isEmpty()) return;
        stores_.erase(current);
        emptied->dispose();
    });
    *self = store;
    stores_.emplace(type.id, store);
    return store;
}

}  // namespace tl
