#pragma once

#include "app/core/view_model/callback_handle.h"
#include "app/core/view_model/instance_factory.h"
#include "app/core/view_model/ordered_map.h"

#include <memory>
#include <optional>
#include <vector>

namespace tl {

class InstanceHandle;
class ViewModelBinding;

// The holder half of a binding: asks the stores for instances, binds each handle it gets to its binding,
// listens to the handles it holds and lets go of all of them when the binding is disposed. It calls the
// binding's instance hooks at fixed points.
class AutoDisposeInstanceController {
public:
    explicit AutoDisposeInstanceController(ViewModelBinding& binding);
    AutoDisposeInstanceController(const AutoDisposeInstanceController&) = delete;
    AutoDisposeInstanceController& operator=(const AutoDisposeInstanceController&) = delete;

    // A handle of the factory's type that this holder holds.
    std::shared_ptr<InstanceHandle> getHandle(const InstanceFactory& factory);
    // Makes this holder hold the handle; gives the listener it added, or none when it held it already.
    std::optional<Listener> bind(std::shared_ptr<InstanceHandle> handle);
    void release(std::shared_ptr<InstanceHandle> handle);
    // Releases every held handle, in bind order.
    void dispose();
    bool isDisposed() const { return disposed_; }

private:
    struct Held {
        Listener listener;
        Remover remover;
    };

    void checkUsable(const InstanceHandle& handle) const;
    bool isCurrentListener(const InstanceHandle* handle, const Listener& listener) const;

    ViewModelBinding& binding_;
    bool disposed_ = false;
    std::vector<std::shared_ptr<InstanceHandle>> heldHandles_;
    OrderedMap<const InstanceHandle*, Held> handleListeners_;
};

}  // namespace tl
