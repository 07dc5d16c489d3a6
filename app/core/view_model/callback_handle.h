#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace tl {

// A callback with an identity. std::function cannot be compared, so the framework registers callbacks
// through handles: copies of one handle are the same callback, while each handle made from a lambda is
// a new one. Registering the same handle twice registers the same callback twice.
template <typename... Args>
class CallbackHandle {
public:
    CallbackHandle() = default;

    template <typename F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, CallbackHandle> && std::is_invocable_v<F&, Args...>)
        CallbackHandle(F&& function)  // NOLINT(google-explicit-constructor): lambdas convert to a fresh callback
        : function_(std::make_shared<const std::function<void(Args...)>>(std::forward<F>(function))) {}

    void operator()(Args... args) const { (*function_)(args...); }

    explicit operator bool() const { return function_ && *function_; }
    bool operator==(const CallbackHandle& other) const { return function_ == other.function_; }
    // The same for every copy of this handle.
    const void* identity() const { return function_.get(); }

private:
    std::shared_ptr<const std::function<void(Args...)>> function_;
};

// A change listener: no arguments, no result.
using Listener = CallbackHandle<>;

// Undoes one registration.
using Remover = std::function<void()>;

}  // namespace tl
