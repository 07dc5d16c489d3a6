#pragma once

#include <memory>
#include <typeindex>
#include <unordered_map>

namespace tl {

class Store;
struct ViewModelType;

// The process-wide set of stores, one per view-model type. A store that becomes empty is dropped, so a
// later request for its type starts a fresh one.
class InstanceManager {
public:
    static InstanceManager& instance();

    std::shared_ptr<Store> storeFor(const ViewModelType& type);

private:
    InstanceManager() = default;

    std::unordered_map<std::type_index, std::shared_ptr<Store>> stores_;
};

}  // namespace tl
