/*
 * Keeps one entry per owning binding with the list of owner objects it owns through, and turns
 * first and last ownership into notices. Adding or removing an owner changes the record at once
 * but tells nobody: the caller gets a notice and runs it when it is ready. Each notice carries the
 * version counter's value at the time of its change, and delivery compares the two, so listeners
 * hear only of the newest change.
 */
#include "app/core/view_model/ref_handler.h"

#include "app/core/view_model/view_model_binding.h"
#include "app/core/view_model/view_model_config.h"

#include <algorithm>

namespace tl {

// Matches by binding number, not by pointer. The result points into the owners_ vector, so it is
// good only until an entry is added or erased.
RefHandler::Entry* RefHandler::entryOf(const ViewModelBinding& binding) {
    const auto it = std::find_if(owners_.begin(), owners_.end(),
                                 [&](const Entry& entry) { return entry.binding.number() == binding.number(); });
    return it == owners_.end() ? nullptr : &*it;
}

RefHandler::Notice RefHandler::addOwner(ViewModelBinding& binding, std::optional<quint64> owner) {
    const quint64 object = owner.value_or(binding.number());
    Entry* entry = entryOf(binding);
    if (!entry) {
        owners_.push_back(Entry{binding.ref(), {}});
        entry = &owners_.back();
    }
    if (entry->objects.contains(object)) return {};
    entry->objects.append(object);
    // Only the first object makes a notice. If one binding adds objects 5 and 9, the first call
    // gives a notice and the second an empty one; removing 5 then gives an empty one, and removing
    // 9 gives the unbound notice.
    if (entry->objects.size() > 1) return {};
    return makeNotice(binding.ref(), true);
}

RefHandler::Notice RefHandler::removeOwner(ViewModelBinding& binding, std::optional<quint64> owner) {
    const quint64 object = owner.value_or(binding.number());
    Entry* entry = entryOf(binding);
    if (!entry || !entry->objects.removeOne(object)) return {};
    if (!entry->objects.isEmpty()) return {};
    std::erase_if(owners_, [&](const Entry& e) { return e.binding.number() == binding.number(); });
    return makeNotice(binding.ref(), false);
}

RefHandler::Notice RefHandler::clear(bool notify) {
    if (owners_.empty()) return {};
    owners_.clear();
    Notice notice = makeNotice(BindingRef(), false);
    if (notify) notice();
    return notice;
}

void RefHandler::dispose() {
    // Clears before the listeners are dropped, because delivery does nothing once the listener
    // list is empty.
    clear(true);
    ownerListeners_.clear();
}

Remover RefHandler::addListener(OwnerListener listener) {
    ownerListeners_.push_back(listener);
    return [this, listener] {
        const auto it = std::find(ownerListeners_.begin(), ownerListeners_.end(), listener);
        if (it != ownerListeners_.end()) ownerListeners_.erase(it);
    };
}

std::vector<ViewModelBinding*> RefHandler::liveBindings() const {
    std::vector<ViewModelBinding*> result;
    for (const Entry& entry : owners_) {
        ViewModelBinding* binding = entry.binding.get();
        if (binding && !binding->isDisposed()) result.push_back(binding);
    }
    return result;
}

std::vector<ViewModelBinding*> RefHandler::initialOwners() const {
    std::vector<ViewModelBinding*> live = liveBindings();
    if (!live.empty()) return live;
    // Reached while no live binding owns the view model yet, as during its own construction.
    ViewModelBinding* creating = ViewModelBinding::creatingBinding();
    if (creating && !creating->isDisposed()) return {creating};
    return {};
}

bool RefHandler::ownsThrough(const ViewModelBinding& binding, quint64 owner) const {
    const Entry* entry = const_cast<RefHandler*>(this)->entryOf(binding);
    return entry && entry->objects.contains(owner);
}

RefHandler::Notice RefHandler::makeNotice(BindingRef binding, bool bound) {
    // The version is taken when the change happens, not at delivery. With notices 4 and 5 pending,
    // running 4 does nothing, since version_ is already 5.
    const int version = ++version_;
    return [this, version, binding = std::move(binding), bound] { deliver(version, binding, bound); };
}

void RefHandler::deliver(int version, const BindingRef& binding, bool bound) {
    if (version_ != version || ownerListeners_.empty()) return;
    const std::vector<OwnerListener> snapshot = ownerListeners_;
    for (const OwnerListener& listener : snapshot) {
        // A listener may itself change the owners, which makes this notice stale for the listeners
        // after it. It may also remove a listener that the snapshot still holds, hence the check
        // below.
        if (version_ != version) return;
        if (std::find(ownerListeners_.begin(), ownerListeners_.end(), listener) == ownerListeners_.end()) continue;
        guardViewModelStep(ErrorType::listener, QStringLiteral("ViewModel owner diagnostics listener error"),
                           [&] { listener(version, binding.get(), bound); });
    }
}

}  // namespace tl
