/*
 * Keeps the framework's settings and lifecycle observers in one process-wide state, and sends
 * caught failures and debug texts to their output. ViewModel::configure fills the state once;
 * until then the defaults hold, so failures are printed and debug logging is off.
 */
#include "app/core/view_model/view_model_config.h"

#include "app/core/view_model/view_model.h"
#include "engine/threads/thread_affinity.h"

#include <QtGlobal>

namespace tl {
namespace {

// Process-wide, touched only from the UI thread.
struct ConfigState {
    ViewModelConfig config;
    bool configured = false;
    std::vector<std::shared_ptr<ViewModelLifecycleObserver>> observers;
};

ConfigState& configState() {
    TL_ASSERT_MAIN_THREAD();
    static ConfigState state;
    return state;
}

void printToDebugOutput(const QString& text) { qCritical().noquote() << text; }

}  // namespace

const ViewModelConfig& ViewModelConfig::current() { return configState().config; }

const std::vector<std::shared_ptr<ViewModelLifecycleObserver>>& ViewModelLifecycleObserver::registered() {
    return configState().observers;
}

void ViewModel::configure(ViewModelConfig config, std::vector<std::shared_ptr<ViewModelLifecycleObserver>> observers) {
    ConfigState& state = configState();
    // The first call wins: a later one is ignored without a message, its observers included.
    if (state.configured) return;
    state.configured = true;
    state.config = std::move(config);
    for (auto& observer : observers) state.observers.push_back(std::move(observer));
}

void reportViewModelError(std::exception_ptr error, const QString& stackTrace, ErrorType type,
                          const QString& context) noexcept {
    // An exception leaving a noexcept function would end the program, so the outer try also covers
    // building the texts.
    try {
        const ViewModelConfig& config = ViewModelConfig::current();
        if (!config.onError) {
            printToDebugOutput(QStringLiteral("view_model ERROR: ") + context + QStringLiteral(": ") +
                               errorText(error) + QLatin1Char('\n') + stackTrace);
            return;
        }
        try {
            config.onError(error, stackTrace, type);
        } catch (...) {
            // The hook's own failure is printed together with the original error, which would
            // otherwise be lost.
            const std::exception_ptr secondError = std::current_exception();
            printToDebugOutput(QStringLiteral("view_model ERROR: onError callback threw (") + errorText(secondError) +
                               QStringLiteral(")\n") + tl::stackTrace() + QStringLiteral("\nOriginal: ") + context +
                               QStringLiteral(": ") + errorText(error) + QLatin1Char('\n') + stackTrace);
        }
    } catch (...) {
        // Reporting must never fail its caller; there is nowhere left to report to.
    }
}

void viewModelDebugLog(const QString& text) {
    // The caller has already built `text`, so switching logging off saves the output but not the
    // string.
    if (ViewModelConfig::current().debugLogging) qDebug().noquote() << text;
}

}  // namespace tl
