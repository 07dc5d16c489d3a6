#pragma once

#include "app/core/app_log.h"
#include "app/core/view_model/view_model_error.h"

#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace tl {

class ViewModel;
struct InstanceArg;

// Receives every failure that the view-model framework catches: the error, its stack trace and its kind.
using ViewModelErrorHandler = std::function<void(std::exception_ptr error, const QString& stackTrace, ErrorType type)>;

// The framework's settings, fixed once at start-up by ViewModel::configure.
struct ViewModelConfig {
    bool debugLogging = false;
    ViewModelErrorHandler onError;

    // The configuration in force: a default one until ViewModel::configure has run.
    static const ViewModelConfig& current();
};

// Told about every view model's creation, binds, unbinds and teardown, in registration order.
class ViewModelLifecycleObserver {
public:
    virtual ~ViewModelLifecycleObserver() = default;
    virtual void onCreate(ViewModel& viewModel, const InstanceArg& arg) = 0;
    virtual void onBind(ViewModel& viewModel, const InstanceArg& arg, const QString& bindingId) = 0;
    virtual void onUnbind(ViewModel& viewModel, const InstanceArg& arg, const QString& bindingId) = 0;
    virtual void onDispose(ViewModel& viewModel, const InstanceArg& arg) = 0;

    // The observers registered by ViewModel::configure; empty until then.
    static const std::vector<std::shared_ptr<ViewModelLifecycleObserver>>& registered();
};

// Passes one caught failure to the configured error hook, or prints it to the debug output when there is
// none. `context` names the step that failed. Never throws.
void reportViewModelError(std::exception_ptr error, const QString& stackTrace, ErrorType type,
                          const QString& context) noexcept;

// Runs `step`; a failure is reported with `type` and `context`, and the caller goes on.
template <typename Step>
void guardViewModelStep(ErrorType type, const QString& context, Step&& step) {
    try {
        step();
    } catch (...) {
        reportViewModelError(std::current_exception(), stackTrace(), type, context);
    }
}

// Prints a framework debug text when the configuration asks for debug logging.
void viewModelDebugLog(const QString& text);

}  // namespace tl
