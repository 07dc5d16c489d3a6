/*
 * Tracks which bindings hold one view model and ends it when the last lets go. owners_ maps a
 * binding id to the owner numbers it holds through, so onBind runs for the first number under an
 * id and onUnbind after the last is gone. bind and unbind also update the view model's RefHandler
 * and run the notice it returns. Both disposeIfUnbound and recycle set disposing_, then go through
 * notifyAndDispose to dispose. Hooks, notices and listeners may call back into the handle, so
 * state is updated before they run.
 */
#include "app/core/view_model/instance_handle.h"

#include "app/core/view_model/notify_batch.h"
#include "app/core/view_model/view_model.h"
#include "app/core/view_model/view_model_binding.h"
#include "app/core/view_model/view_model_type.h"

#include <algorithm>

namespace tl {

std::shared_ptr<InstanceHandle> InstanceHandle::create(const ViewModelType& type, InstanceArg arg, int index,
                                                       ViewModel* instance) {
    auto handle = std::make_shared<InstanceHandle>(type, std::move(arg), index, instance);
    // The hook runs once a shared_ptr owns the handle, and it reads handle->arg_ because arg has
    // been moved from.
    guardViewModelStep(ErrorType::lifecycle, instance->typeName() + QStringLiteral(" onCreate error"),
                       [&] { instance->onCreate(handle->arg_); });
    return handle;
}

InstanceHandle::InstanceHandle(const ViewModelType& type, InstanceArg arg, int index, ViewModel* instance)
    : type_(type), arg_(std::move(arg)), index_(index), instance_(instance) {}

ViewModel* InstanceHandle::instance() const {
    // Tests disposed_ and not disposing_, so listeners can still read the view model while they
    // are told that it is going away.
    if (disposed_)
        throw ViewModelError(QStringLiteral("Cannot access ") + type_.name +
                             QStringLiteral(" instance after disposal."));
    return instance_;
}

QStringList InstanceHandle::bindingIds() const {
    QStringList ids;
    for (const QString& id : owners_.keys()) ids << id;
    return ids;
}

void InstanceHandle::bind(ViewModelBinding& binding, std::optional<quint64> owner) {
    if (disposed_ || disposing_ || binding.isDisposed())
        throw ViewModelError(QStringLiteral("Cannot bind a disposed owner or instance."));
    // Keeps the handle alive to the end of the call, even if a hook or notice drops the last
    // outside reference.
    const auto keepAlive = shared_from_this();
    const QString id = binding.id();
    quint64 object;
    if (owner) {
        object = *owner;
    } else {
        // The default number is made once per binding id, so binding again without an owner adds
        // nothing.
        if (!defaultOwners_.contains(id)) defaultOwners_[id] = nextObjectNumber();
        object = *defaultOwners_.find(id);
    }
    QList<quint64>& objects = owners_[id];
    const bool added = !objects.contains(object);
    if (added) objects.append(object);
    // Binding one id with owner 7 and then 9 gives true, then false, so onBind runs once. It is
    // settled here because the hooks below may change owners_ and leave objects dangling.
    const bool firstBind = added && objects.size() == 1;

    RefHandler::Notice notice;
    if (instance_) notice = instance_->refHandler().addOwner(binding, owner);
    if (firstBind) {
        // Withdraws an onUnbind still waiting from an earlier unbind of this id, since the binding
        // holds the handle again.
        pendingUnbinds_.remove(id);
        if (instance_)
            guardViewModelStep(ErrorType::lifecycle, instance_->typeName() + QStringLiteral(" onBind error"),
                               [&] { instance_->onBind(arg_, id); });
    }
    if (notice) notice();
}

void InstanceHandle::unbind(ViewModelBinding& binding, std::optional<quint64> owner) {
    if (disposed_) return;
    const auto keepAlive = shared_from_this();
    const QString id = binding.id();
    std::optional<quint64> object = owner;
    if (!object) object = defaultOwners_.take(id);

    bool tookEffect = false;
    std::optional<quint64> unbindToken;
    if (object) {
        if (QList<quint64>* objects = owners_.find(id)) {
            tookEffect = objects->removeOne(*object);
            if (tookEffect && objects->isEmpty()) {
                owners_.remove(id);
                // The number marks this particular unbind. If the notices below cause a rebind and
                // another unbind of the same id, the stored number differs or is gone, and this
                // call leaves the hook alone.
                unbindToken = nextObjectNumber();
                pendingUnbinds_[id] = *unbindToken;
            }
        }
    }
    if (instance_) {
        if (RefHandler::Notice notice = instance_->refHandler().removeOwner(binding, owner)) notice();
    }
    deliverPendingOwnerNotice();
    if (unbindToken) {
        const quint64* pending = pendingUnbinds_.find(id);
        if (pending && *pending == *unbindToken) {
            pendingUnbinds_.remove(id);
            callOnUnbind(id);
        }
    }
    // Owners are checked after the hooks, as one of them may have bound again. An unbind that
    // removed nothing does not end the handle.
    if (tookEffect && owners_.empty()) disposeIfUnbound();
}

void InstanceHandle::disposeIfUnbound() {
    if (disposed_ || disposing_) return;
    const auto keepAlive = shared_from_this();
    // Waiting onUnbind hooks run before the owner check, because a hook may bind again and so keep
    // the handle.
    flushPendingUnbinds();
    if (disposed_ || disposing_) return;
    if (owners_.empty()) {
        disposing_ = true;
        notifyAndDispose();
    }
}

void InstanceHandle::recycle() {
    if (disposed_ || disposing_) return;
    const auto keepAlive = shared_from_this();
    disposing_ = true;
    // The ids are copied before the maps are cleared; the hooks then run with no owners left, so
    // an unbind from inside them removes nothing. The RefHandler's notice is held back for
    // notifyAndDispose, unless such an unbind delivers it sooner.
    const QStringList ids = bindingIds();
    owners_.clear();
    defaultOwners_.clear();
    if (instance_) pendingOwnerNotice_ = instance_->refHandler().clear(false);
    for (const QString& id : ids) callOnUnbind(id);
    notifyAndDispose();
}

void InstanceHandle::notifyAndDispose() {
    const auto keepAlive = shared_from_this();
    try {
        flushPendingUnbinds();
        runInNotifyBatch([this] {
            const std::vector<Listener> snapshot = listeners_;
            // Walks a copy because listeners may add or remove others; one removed during the walk
            // is skipped.
            for (const Listener& listener : snapshot)
                if (std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end()) listener();
            deliverPendingOwnerNotice();
        });
    } catch (...) {
        // A throw from a listener or notice must still end the handle, or it would stay in the
        // disposing state for good.
        dispose();
        throw;
    }
    dispose();
}

void InstanceHandle::dispose() {
    if (disposed_) return;
    // Set before teardown, so a nested dispose returns at once and instance() already throws while
    // the view model is torn down.
    disposed_ = true;
    if (instance_)
        guardViewModelStep(ErrorType::dispose, instance_->typeName() + QStringLiteral(" onDispose error"),
                           [this] { instance_->teardown(arg_); });
    instance_ = nullptr;
    owners_.clear();
    defaultOwners_.clear();
    pendingUnbinds_.clear();
    listeners_.clear();
    pendingOwnerNotice_ = {};
}

Remover InstanceHandle::addListener(Listener listener) {
    listeners_.push_back(listener);
    // The weak pointer lets the remover outlive the handle without keeping it alive. It erases one
    // equal entry per call.
    return [weak = weak_from_this(), listener] {
        const auto self = weak.lock();
        if (!self) return;
        const auto it = std::find(self->listeners_.begin(), self->listeners_.end(), listener);
        if (it != self->listeners_.end()) self->listeners_.erase(it);
    };
}

QString InstanceHandle::toString() const {
    return QStringLiteral("InstanceHandle<") + type_.name + QStringLiteral(">(index=") + QString::number(index_) +
           QStringLiteral(", ") + arg_.toString() + QStringLiteral(", bindingIds=[") +
           bindingIds().join(QStringLiteral(", ")) + QStringLiteral("])");
}

void InstanceHandle::flushPendingUnbinds() {
    for (const auto& [id, token] : pendingUnbinds_.snapshot()) {
        const quint64* current = pendingUnbinds_.find(id);
        if (!current || *current != token) continue;
        // Removed before the hook runs, so a nested flush cannot call onUnbind twice for the same
        // unbind.
        pendingUnbinds_.remove(id);
        callOnUnbind(id);
    }
}

void InstanceHandle::callOnUnbind(const QString& bindingId) {
    if (!instance_) return;
    guardViewModelStep(ErrorType::lifecycle, instance_->typeName() + QStringLiteral(" onUnbind error"),
                       [&] { instance_->onUnbind(arg_, bindingId); });
}

void InstanceHandle::deliverPendingOwnerNotice() {
    // Emptying the field first means the notice runs once, even if it leads back here.
    if (RefHandler::Notice notice = std::exchange(pendingOwnerNotice_, {})) notice();
}

}  // namespace tl
