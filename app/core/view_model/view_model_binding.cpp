/*
 * Gives a screen or a view model its access to view models and turns their notifications into
 * rebuild requests. A get tries the binding's cache first and asks the instance controller on a
 * miss. A notification from a watched view model leads to a rebuild or, while paused, to a
 * remembered missed update. What the binding keeps about a view model lies in the watch removers,
 * the cache and the listen subscriptions, so forget and dispose have to clear all three. The
 * process-wide creating binding tells code running inside a builder for whom it runs.
 */
#include "app/core/view_model/view_model_binding.h"

#include "app/core/view_model/auto_dispose_instance_controller.h"
#include "app/core/view_model/instance_handle.h"
#include "app/core/view_model/notify_batch.h"
#include "app/core/view_model/pause_aware_controller.h"
#include "engine/threads/thread_affinity.h"

namespace tl {
namespace {

// The binding that is making an instance request at this moment; process-wide, UI thread only.
BindingRef& currentCreatingBinding() {
    TL_ASSERT_MAIN_THREAD();
    static BindingRef binding;
    return binding;
}

// Makes `binding` the creating binding while it lives, then restores the previous one.
class CreatingBindingScope {
public:
    // Scopes nest like a stack: when work for binding A makes a request through binding B, the
    // inner scope saves A and puts it back on exit, also when a builder throws.
    explicit CreatingBindingScope(BindingRef binding) : previous_(std::exchange(currentCreatingBinding(), binding)) {}
    ~CreatingBindingScope() { currentCreatingBinding() = previous_; }
    CreatingBindingScope(const CreatingBindingScope&) = delete;
    CreatingBindingScope& operator=(const CreatingBindingScope&) = delete;

private:
    BindingRef previous_;
};

}  // namespace

ViewModelBinding::ViewModelBinding(std::function<void()> rebuildCallback)
    : number_(nextObjectNumber()), alive_(std::make_shared<ViewModelBinding* const>(this)),
      rebuildCallback_(std::move(rebuildCallback)) {
    TL_ASSERT_MAIN_THREAD();
}

// A virtual call from a destructor cannot reach a subclass, so an override of dispose has to be
// called before this point. If dispose has already run, this call returns at once.
ViewModelBinding::~ViewModelBinding() { ViewModelBinding::dispose(); }

const QString& ViewModelBinding::id() const {
    // Built on first use because typeName() is virtual and would give the base name inside the
    // constructor. Number 7 gives "ViewModelBinding#7" unless a subclass changes the name.
    if (id_.isEmpty()) id_ = typeName() + QLatin1Char('#') + QString::number(number_);
    return id_;
}

ViewModelBinding* ViewModelBinding::creatingBinding() { return currentCreatingBinding().get(); }

std::function<void()> captureCreatingBinding(std::function<void()> work) {
    return [binding = currentCreatingBinding(), work = std::move(work)] {
        CreatingBindingScope scope(binding);
        work();
    };
}

ViewModel* ViewModelBinding::get(const ViewModelType& type, const ViewModelBuilder& builder,
                                 const std::optional<QString>& key, bool listen) {
    TL_ASSERT_MAIN_THREAD();
    // Refused before anything is stored, since dispose has already emptied the cache and would not
    // run a second time to release a new entry.
    if (isDisposed())
        throw ViewModelError(QStringLiteral("Cannot get ") + type.name + QStringLiteral(": ViewModelBinding(") +
                             typeName() + QStringLiteral(") is already disposed."));
    if (type.id == std::type_index(typeid(ViewModel)))
        throw ViewModelError(QStringLiteral("VM must extends ViewModel"));

    // Without a key the binding's own unkeyedKey_ takes its place, so repeated unkeyed reads of
    // one type share an entry, apart from the entries of keyed reads.
    const CacheKey cacheKey{type.id, key ? InstanceKey(*key) : InstanceKey(unkeyedKey_)};
    ViewModel* result = nullptr;
    // An entry that is no longer valid counts as a miss and is overwritten below.
    if (const std::shared_ptr<InstanceHandle>* cached = cache_.find(cacheKey);
        cached && isCachedHandleValid(**cached)) {
        result = (*cached)->instance();
    } else {
        const InstanceFactory factory{&type, builder, InstanceArg{cacheKey.key, std::nullopt, std::nullopt, false}};
        std::shared_ptr<InstanceHandle> handle;
        {
            // The scope covers just the request, so a builder run by it sees this binding as the
            // creating one, and the previous binding is back before any listener is added.
            CreatingBindingScope scope(ref());
            handle = instanceController().getHandle(factory);
        }
        result = handle->instance();
        // Stored after the request has succeeded, so a throwing builder leaves the cache as it
        // was. The entry is looked up again instead of written through `cached`, because a nested
        // get may have changed the map.
        cache_[cacheKey] = handle;
    }
    // Applies to cached view models too: a read followed by a watch starts watching on the second
    // call, while a later read does not stop it.
    if (listen) listenTo(*result);
    return result;
}

// An entry counts only while the handle is neither disposed nor being disposed and both sides
// still record this binding as an owner: the handle by id, the view model's ref handler by number.
bool ViewModelBinding::isCachedHandleValid(const InstanceHandle& handle) const {
    if (handle.isDisposed() || handle.isDisposing() || !handle.hasDefaultOwner(id())) return false;
    ViewModel* viewModel = handle.instanceOrNull();
    return viewModel && !viewModel->isDisposed() && viewModel->refHandler().ownsThrough(*this, number_);
}

void ViewModelBinding::listenTo(ViewModel& viewModel) {
    // A second listener would double the callbacks, and its remover would replace the first one,
    // leaving a listener that could no longer be removed.
    if (watchRemovers_.contains(&viewModel)) return;
    // The listener captures a bare `this`, so its remover must run before the binding is gone;
    // forget and dispose see to that.
    watchRemovers_[&viewModel] = viewModel.addListener([this] { onViewModelNotified(); });
}

// Unlike listenTo, this does not look for duplicates: two calls for one view model give two
// callbacks per notification.
void ViewModelBinding::addListenSubscription(ViewModel& viewModel, Listener callback) {
    auto subscription = std::make_shared<ListenSubscription>();
    subscription->viewModel = &viewModel;
    subscription->remover = viewModel.addListener(std::move(callback));
    listenSubscriptions_.push_back(std::move(subscription));
}

void ViewModelBinding::addPauseProvider(PauseProvider& provider) { pauseController().addProvider(provider); }

void ViewModelBinding::onViewModelNotified() {
    if (isDisposed()) return;
    if (pauseController().isPaused()) {
        // A flag, not a count: three notifications during a pause give one rebuild on resume.
        missedUpdate_ = true;
        viewModelDebugLog(typeName() + QStringLiteral(" is paused, delay rebuild"));
        return;
    }
    if (NotifyBatch::markRebuilt(*this)) rebuild();
}

void ViewModelBinding::onPause() {}

void ViewModelBinding::onResume() {
    if (!missedUpdate_) return;
    // Cleared before the rebuild, so an update missed while rebuilding is kept for the next
    // resume.
    missedUpdate_ = false;
    viewModelDebugLog(typeName() + QStringLiteral(" Resume with missed updates, updated"));
    rebuild();
}

void ViewModelBinding::onInstanceResolved(const std::shared_ptr<InstanceHandle>&, ViewModel&) {}

std::function<void()> ViewModelBinding::onInstanceBound(const std::shared_ptr<InstanceHandle>&, ViewModel&) {
    return {};
}

std::function<void()> ViewModelBinding::onInstanceReleased(const std::shared_ptr<InstanceHandle>& handle,
                                                           ViewModel& viewModel) {
    forget(handle, viewModel);
    return {};
}

void ViewModelBinding::onInstanceChanged() {
    if (NotifyBatch::markRebuilt(*this)) rebuild();
}

void ViewModelBinding::forget(const std::shared_ptr<InstanceHandle>& handle, ViewModel& viewModel) {
    if (std::optional<Remover> remover = watchRemovers_.take(&viewModel)) (*remover)();
    // Matched by handle, not by key, so an entry that already points to a newer handle under the
    // same key stays.
    cache_.removeIf([&](const CacheKey&, const std::shared_ptr<InstanceHandle>& cached) { return cached == handle; });
    // The loop runs over a copy because it erases from the list itself and a remover may change it
    // too. Setting `ended` before calling the remover keeps a nested call from running it twice.
    const auto snapshot = listenSubscriptions_;
    for (const auto& subscription : snapshot) {
        if (subscription->viewModel != &viewModel) continue;
        if (!subscription->ended) {
            subscription->ended = true;
            subscription->remover();
        }
        std::erase(listenSubscriptions_, subscription);
    }
}

void ViewModelBinding::dispose() {
    TL_ASSERT_MAIN_THREAD();
    if (disposed_) return;
    // Set before the teardown, so a nested dispose returns at once and notifications that arrive
    // meanwhile ask for no rebuild.
    disposed_ = true;
    // Each remover is guarded on its own, so one that throws is reported and the rest still run.
    for (const auto& [viewModel, remover] : watchRemovers_.snapshot())
        guardViewModelStep(ErrorType::dispose, QStringLiteral("ViewModelBinding watch listener dispose error"),
                           remover);
    watchRemovers_.clear();
    cache_.clear();
    for (const auto& subscription : std::vector(listenSubscriptions_)) {
        if (subscription->ended) continue;
        guardViewModelStep(ErrorType::dispose, QStringLiteral("ViewModelBinding dispose listener error"), [&] {
            subscription->ended = true;
            subscription->remover();
        });
    }
    listenSubscriptions_.clear();
    // The pointers are tested directly because the accessors would create a controller just to
    // dispose it. The instance controller goes last, when the listeners and cache entries are
    // already gone.
    if (pauseController_)
        guardViewModelStep(ErrorType::dispose, QStringLiteral("ViewModelBinding pauseController dispose error"),
                           [this] { pauseController_->dispose(); });
    if (instanceController_)
        guardViewModelStep(ErrorType::dispose, QStringLiteral("ViewModelBinding instanceController dispose error"),
                           [this] { instanceController_->dispose(); });
}

PauseAwareController& ViewModelBinding::pauseController() {
    if (!pauseController_)
        pauseController_ = std::make_unique<PauseAwareController>([this] { onPause(); }, [this] { onResume(); });
    return *pauseController_;
}

AutoDisposeInstanceController& ViewModelBinding::instanceController() {
    if (!instanceController_) instanceController_ = std::make_unique<AutoDisposeInstanceController>(*this);
    return *instanceController_;
}

void ViewModelBinding::rebuild() {
    if (rebuildCallback_) rebuildCallback_();
}

}  // namespace tl
