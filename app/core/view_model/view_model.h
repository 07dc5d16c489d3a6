#pragma once

#include "app/core/view_model/callback_handle.h"
#include "app/core/view_model/property_changes.h"
#include "app/core/view_model/ref_handler.h"
#include "app/core/view_model/view_model_config.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace tl {

class DependencyBinding;
struct InstanceArg;

// The callbacks a view model runs when it is torn down, in registration order.
class AutoDisposeController {
public:
    void add(std::function<void()> callback) { callbacks_.push_back(std::move(callback)); }
    // Empties the list and gives what it held.
    std::vector<std::function<void()>> takeAll() { return std::exchange(callbacks_, {}); }

private:
    std::vector<std::function<void()>> callbacks_;
};

// The base of every service and screen model: state with change listeners, disposal callbacks and an
// ordered teardown. View models are made through their ViewModelSpec and live while a binding holds them;
// the framework tears them down and deletes them, so they have no QObject parent.
//
// Every subclass declares Q_OBJECT: its class name is the type name that messages show.
// A property that QML binds has a change signal of its own as its NOTIFY; the view model sets it with
// updateProperty (or notes a change with markPropertyChanged), and notifyListeners() sends the signals of the
// properties that changed, so that each binding is re-evaluated only when its own property changed.
// Runs on the UI thread only.
class ViewModel : public QObject {
    Q_OBJECT

public:
    ~ViewModel() override;
    ViewModel(const ViewModel&) = delete;
    ViewModel& operator=(const ViewModel&) = delete;

    // Registers a change listener and gives its remover. The remover deletes one registration of the
    // listener; a listener registered twice is called twice per notification.
    Remover addListener(Listener listener);
    // Calls the listeners registered at this moment, then emits the change signals of the properties that
    // changed since the last notification (each once), then `changed`; nothing once disposed.
    void notifyListeners();
    // Adds a callback that teardown runs, before the subclass's dispose(). One added after teardown
    // never runs. If the constructor of a subclass throws, the callbacks run after the subclass part is
    // gone: they release what lies outside the object, not its own members.
    void onDispose(std::function<void()> callback);
    // The binding through which this view model reads other view models, made on first use.
    // Throws ViewModelError once the view model is disposed.
    DependencyBinding& dependencyBinding();

    bool isDisposed() const { return disposed_; }
    RefHandler& refHandler() { return refHandler_; }
    // The class name of the runtime type, without namespaces.
    QString typeName() const;

    // The one-time configuration of the framework; later calls change nothing.
    static void configure(ViewModelConfig config,
                          std::vector<std::shared_ptr<ViewModelLifecycleObserver>> observers = {});

Q_SIGNALS:
    // Emitted by every notifyListeners(), after the properties' own change signals: for C++ code that follows
    // every change of the view model. QML binds the properties' own signals.
    void changed();

protected:
    ViewModel();

    // Sets a property's field; when that changed it, the property's change signal `signal` goes out with the
    // next notifyListeners(), once however often the property changed. Gives whether it changed.
    template <typename Owner, typename T, typename U>
    bool updateProperty(T& field, U&& value, void (Owner::*signal)()) {
        return propertyChanges_.update(field, std::forward<U>(value), signal);
    }
    // Notes that a property changed that is not kept in one field (one worked out from others): its change
    // signal goes out with the next notifyListeners().
    template <typename Owner>
    void markPropertyChanged(void (Owner::*signal)()) {
        propertyChanges_.mark(signal);
    }

    // The subclass's own dispose step: an override releases its resources, then calls the base,
    // which releases the listeners. Only teardown calls it.
    virtual void dispose();
    void releaseListeners();

    // Hooks run by the instance's handle; an override calls the base, which tells the observers.
    virtual void onCreate(const InstanceArg& arg);
    virtual void onBind(const InstanceArg& arg, const QString& bindingId);
    virtual void onUnbind(const InstanceArg& arg, const QString& bindingId);

private:
    friend class InstanceHandle;
    friend class Store;
    friend class DependencyBinding;

    // Disposes the view model in six guarded steps and hands it to the event loop for deletion.
    void teardown(const InstanceArg& arg);
    void runAutoDisposers();
    DependencyBinding* existingDependencyBinding() const { return dependencyBinding_.get(); }

    std::vector<Listener> listeners_;
    QSet<const void*> listenerSet_;
    PropertyChanges propertyChanges_;
    AutoDisposeController autoDisposeController_;
    RefHandler refHandler_;
    std::unique_ptr<DependencyBinding> dependencyBinding_;
    bool disposed_ = false;
    // Set while the construction that made this view model may still fail; see the destructor.
    std::weak_ptr<ViewModel*> pendingConstruction_;
};

}  // namespace tl
