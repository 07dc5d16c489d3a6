#include "app/core/view_model/view_model.h"

#include "app/core/view_model/construction_scope.h"
#include "app/core/view_model/dependency_binding.h"
#include "app/core/view_model/instance_arg.h"
#include "app/core/view_model/notify_batch.h"
#include "app/core/view_model/view_model_type.h"
#include "engine/threads/thread_affinity.h"

#include <QPointer>

#include <algorithm>

namespace tl {
namespace {

const QString kNotifyContext = QStringLiteral("notifyListeners error");
const QString kAutoDisposeContext = QStringLiteral("AutoDisposeMixin error");

template <typename Call>
void tellObservers(ErrorType type, const QString& context, Call call) {
    const auto observers = ViewModelLifecycleObserver::registered();
    for (const auto& observer : observers) guardViewModelStep(type, context, [&] { call(*observer); });
}

}  // namespace

ViewModel::ViewModel() : QObject(nullptr) {
    TL_ASSERT_MAIN_THREAD();
    // A construction that fails runs this view model's disposal callbacks through its scope.
    auto pending = std::make_shared<ViewModel*>(this);
    pendingConstruction_ = pending;
    ConstructionScope::registerCleanup([pending] {
        if (ViewModel* viewModel = std::exchange(*pending, nullptr)) viewModel->runAutoDisposers();
    });
}

ViewModel::~ViewModel() {
    // Destroyed while its construction is still open: the subclass constructor threw. Run what the
    // failed construction would have run, while this part of the object still exists.
    if (const auto pending = pendingConstruction_.lock(); pending && std::exchange(*pending, nullptr))
        runAutoDisposers();
    if (dependencyBinding_) dependencyBinding_->dispose();
}

QString ViewModel::typeName() const { return shortClassName(metaObject()->className()); }

Remover ViewModel::addListener(Listener listener) {
    TL_ASSERT_MAIN_THREAD();
    listeners_.push_back(listener);
    listenerSet_.insert(listener.identity());
    return [self = QPointer<ViewModel>(this), listener] {
        if (!self) return;
        auto& listeners = self->listeners_;
        const auto it = std::find(listeners.begin(), listeners.end(), listener);
        if (it == listeners.end()) return;
        listeners.erase(it);
        if (std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
            self->listenerSet_.remove(listener.identity());
    };
}

void ViewModel::notifyListeners() {
    TL_ASSERT_MAIN_THREAD();
    if (disposed_) {
        viewModelDebugLog(typeName() + QStringLiteral(": notifyListeners after Disposed"));
        return;
    }
    runInNotifyBatch([this] {
        const std::vector<Listener> snapshot = listeners_;
        for (const Listener& listener : snapshot) {
            if (!listenerSet_.contains(listener.identity())) continue;
            guardViewModelStep(ErrorType::listener, kNotifyContext, listener);
        }
        // After the listeners, so that what they change goes out with this notification.
        propertyChanges_.emitAll(*this);
        Q_EMIT changed();
    });
}

void ViewModel::onDispose(std::function<void()> callback) { autoDisposeController_.add(std::move(callback)); }

DependencyBinding& ViewModel::dependencyBinding() {
    if (disposed_)
        throw ViewModelError(QStringLiteral("Cannot resolve dependencies from a disposed ") + typeName() +
                             QLatin1Char('.'));
    if (!dependencyBinding_) {
        dependencyBinding_ = std::make_unique<DependencyBinding>(
            *this,
            [this](ViewModel&) {
                if (!disposed_) notifyListeners();
            },
            refHandler_);
    }
    return *dependencyBinding_;
}

void ViewModel::dispose() {
    // Only teardown gets here, and it marks the view model disposed first.
    Q_ASSERT(disposed_);
    releaseListeners();
}

void ViewModel::releaseListeners() {
    listeners_.clear();
    listenerSet_.clear();
    propertyChanges_.clear();
}

void ViewModel::onCreate(const InstanceArg& arg) {
    tellObservers(ErrorType::lifecycle, QStringLiteral("Lifecycle observer onCreate error"),
                  [&](ViewModelLifecycleObserver& observer) { observer.onCreate(*this, arg); });
}

void ViewModel::onBind(const InstanceArg& arg, const QString& bindingId) {
    tellObservers(ErrorType::lifecycle, QStringLiteral("Lifecycle observer onBind error"),
                  [&](ViewModelLifecycleObserver& observer) { observer.onBind(*this, arg, bindingId); });
}

void ViewModel::onUnbind(const InstanceArg& arg, const QString& bindingId) {
    tellObservers(ErrorType::lifecycle, QStringLiteral("Lifecycle observer onUnbind error"),
                  [&](ViewModelLifecycleObserver& observer) { observer.onUnbind(*this, arg, bindingId); });
}

void ViewModel::runAutoDisposers() {
    const std::vector<std::function<void()>> callbacks = autoDisposeController_.takeAll();
    for (const auto& callback : callbacks) guardViewModelStep(ErrorType::dispose, kAutoDisposeContext, callback);
}

void ViewModel::teardown(const InstanceArg& arg) {
    TL_ASSERT_MAIN_THREAD();
    // A view model is torn down once: its handle, or the store that made it untracked, does it.
    Q_ASSERT(!disposed_);
    const QString name = typeName();
    disposed_ = true;
    guardViewModelStep(ErrorType::dispose, name + QStringLiteral(" _autoDisposeController dispose error"),
                       [this] { runAutoDisposers(); });
    if (dependencyBinding_)
        guardViewModelStep(ErrorType::dispose, name + QStringLiteral(" dependency binding dispose error"),
                           [this] { dependencyBinding_->dispose(); });
    guardViewModelStep(ErrorType::dispose, name + QStringLiteral(" refHandler dispose error"),
                       [this] { refHandler_.dispose(); });
    guardViewModelStep(ErrorType::dispose, name + QStringLiteral(" dispose() error"), [this] { dispose(); });
    tellObservers(ErrorType::dispose, QStringLiteral("Lifecycle observer onDispose error"),
                  [&](ViewModelLifecycleObserver& observer) { observer.onDispose(*this, arg); });
    // Code of this view model may still be on the stack (a listener can release the last holder);
    // deleting it from the event loop keeps that code safe.
    deleteLater();
}

}  // namespace tl
