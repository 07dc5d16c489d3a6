#pragma once

#include "app/core/view_model/binding_ref.h"
#include "app/core/view_model/callback_handle.h"

#include <QList>

#include <functional>
#include <optional>
#include <vector>

namespace tl {

class ViewModelBinding;

// The record of which bindings own one view model, and through which owner objects. Owner listeners
// hear when a binding gets its first owner object or loses its last one.
class RefHandler {
public:
    // (version, binding or null, bound)
    using OwnerListener = CallbackHandle<int, ViewModelBinding*, bool>;
    // A change notice: delivering it tells the owner listeners, unless a newer change overtook it.
    // Empty when nothing changed.
    using Notice = std::function<void()>;

    // `owner` is the key of an owner object; without one, the binding is its own owner.
    Notice addOwner(ViewModelBinding& binding, std::optional<quint64> owner = std::nullopt);
    Notice removeOwner(ViewModelBinding& binding, std::optional<quint64> owner = std::nullopt);
    Notice clear(bool notify = true);
    void dispose();

    Remover addListener(OwnerListener listener);

    // The owning bindings, in the order they became owners, that are not disposed.
    std::vector<ViewModelBinding*> liveBindings() const;
    // The owners a new dependency binding starts from: the live bindings, or else the binding that is
    // creating an instance at this moment.
    std::vector<ViewModelBinding*> initialOwners() const;
    // True when `binding` owns the view model through the owner object `owner`.
    bool ownsThrough(const ViewModelBinding& binding, quint64 owner) const;

private:
    struct Entry {
        BindingRef binding;
        QList<quint64> objects;
    };

    Entry* entryOf(const ViewModelBinding& binding);
    Notice makeNotice(BindingRef binding, bool bound);
    void deliver(int version, const BindingRef& binding, bool bound);

    std::vector<Entry> owners_;
    std::vector<OwnerListener> ownerListeners_;
    int version_ = 0;
};

}  // namespace tl
