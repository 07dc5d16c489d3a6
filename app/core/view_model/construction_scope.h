#pragma once

#include "app/core/view_model/instance_arg.h"

#include <functional>
#include <memory>
#include <typeindex>
#include <vector>

namespace tl {

class InstanceHandle;
struct ViewModelType;

// Collects the cleanups of one view-model construction: they run only when the construction fails.
class ConstructionScope {
public:
    // Appends a cleanup to the current scope; nothing when no scope is current or it is closed.
    static void registerCleanup(std::function<void()> cleanup);

    // The construction succeeded: the cleanups are dropped without running.
    void close();
    // The construction failed: the cleanups run in registration order; their failures are ignored.
    void abort();

private:
    std::vector<std::function<void()>> cleanups_;
    bool closed_ = false;
};

// One construction in progress.
struct LineageEntry {
    std::type_index type;
    QString typeName;
    InstanceKey key;
    bool unkeyed = false;
};

// Runs `creator` inside a new construction scope and the construction lineage, and refuses a construction
// that needs itself (ViewModelError "Circular ViewModel construction detected: ...").
std::shared_ptr<InstanceHandle> constructViewModel(const ViewModelType& type, const InstanceKey& key, bool unkeyed,
                                                   const std::function<std::shared_ptr<InstanceHandle>()>& creator);

}  // namespace tl
