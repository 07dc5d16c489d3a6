#pragma once

#include "app/core/view_model/callback_handle.h"
#include "app/core/view_model/instance_arg.h"
#include "app/core/view_model/ordered_map.h"
#include "app/core/view_model/ref_handler.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace tl {

class ViewModel;
class ViewModelBinding;
struct ViewModelType;

// One live instance within its store: the view model and the bindings that hold it, each through one or
// more owner objects. When the last binding lets go, the handle notifies its listeners once and tears the
// view model down, synchronously.
class InstanceHandle : public std::enable_shared_from_this<InstanceHandle> {
public:
    // Makes the handle and runs the view model's onCreate hook.
    static std::shared_ptr<InstanceHandle> create(const ViewModelType& type, InstanceArg arg, int index,
                                                  ViewModel* instance);
    InstanceHandle(const ViewModelType& type, InstanceArg arg, int index, ViewModel* instance);
    InstanceHandle(const InstanceHandle&) = delete;
    InstanceHandle& operator=(const InstanceHandle&) = delete;

    // The view model; throws ViewModelError once the handle is disposed.
    ViewModel* instance() const;
    // The view model, or null once the handle is disposed.
    ViewModel* instanceOrNull() const { return instance_; }
    const InstanceArg& arg() const { return arg_; }
    int index() const { return index_; }
    QStringList bindingIds() const;
    bool isDisposed() const { return disposed_; }
    bool isDisposing() const { return disposing_; }
    // True when the binding of this id holds the handle through its default owner token.
    bool hasDefaultOwner(const QString& bindingId) const { return defaultOwners_.contains(bindingId); }

    // `owner` is the key of an owner object; without one, the binding's default owner token is used.
    void bind(ViewModelBinding& binding, std::optional<quint64> owner = std::nullopt);
    void unbind(ViewModelBinding& binding, std::optional<quint64> owner = std::nullopt);
    // Disposes the handle whatever its holders are.
    void recycle();
    void disposeIfUnbound();
    void notifyAndDispose();
    void dispose();

    // A listener is told once, when the handle goes away.
    Remover addListener(Listener listener);

    QString toString() const;

private:
    void flushPendingUnbinds();
    void callOnUnbind(const QString& bindingId);
    void deliverPendingOwnerNotice();

    const ViewModelType& type_;
    InstanceArg arg_;
    int index_;
    ViewModel* instance_;
    OrderedMap<QString, QList<quint64>> owners_;
    OrderedMap<QString, quint64> defaultOwners_;
    OrderedMap<QString, quint64> pendingUnbinds_;
    bool disposed_ = false;
    bool disposing_ = false;
    RefHandler::Notice pendingOwnerNotice_;
    std::vector<Listener> listeners_;
};

}  // namespace tl
