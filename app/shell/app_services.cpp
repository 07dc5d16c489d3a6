/*
 * Builds the shared services' start functions and the view-model specs they read through a
 * binding. The server host's factory copies the caller's callbacks, so it can run long after the
 * call that supplied them has returned. The library and server starts hand their coroutines to
 * runDetached, and the list goes on to the next start without awaiting them.
 */
#include "app/shell/app_services.h"

#include "app/core/diagnostics/uncaught_error_hooks.h"
#include "app/library/library_host.h"
#ifdef TL_TEST_HOOKS
#include "app/shell/test_hooks.h"
#endif

#include <QPointer>

namespace tl {
namespace {

QCoro::Task<void> holdNothing(bool) { co_return; }

QCoro::Task<void> startServerHost(QPointer<ServerHost> host) {
    // The host is dereferenced at once, because a QCoro task runs eagerly up to its first wait.
    // After that wait the host may be gone and the QPointer null.
    QCoro::Task<void> starting = host->startPhoneServer();
    co_await std::move(starting);
#ifdef TL_TEST_HOOKS
    QCoro::Task<void> hook = printPairingUriWhenAsked(host);
    co_await std::move(hook);
#endif
}

}  // namespace

const ViewModelSpec<AppPreferences>& appPreferencesSpec() {
    static const ViewModelSpec<AppPreferences> spec(
        [] { return std::make_unique<AppPreferences>(sharedAppDatabase()); }, QStringLiteral("app-preferences"));
    return spec;
}

ViewModelSpec<ServerHost> serverHostSpec(ShellServices services) {
    return ServerHost::spec([services] {
        ServerHostPlatform platform = ServerHostPlatform::standard();
        platform.bringToFront = services.bringToFront;
        platform.makeThumbnail = services.makeThumbnail;
        // Calling an empty std::function throws, so a missing callback is replaced by a coroutine
        // that finishes at once.
        auto keepAwake = std::make_unique<TransferKeepAwake>(services.setKeepAwake ? services.setKeepAwake
                                                                                   : TransferKeepAwake::SetKeepAwake(holdNothing));
        return std::make_unique<ServerHost>(std::move(platform), std::move(keepAwake));
    });
}

ServiceStart& peerTransferStartSlot() {
    static ServiceStart slot;
    return slot;
}

std::vector<ServiceStart> sharedServiceStarts(ShellServices services) {
    return {
        // A failed load leaves both preferences at "system" and fails their later changes.
        [](ViewModelBinding& binding) { binding.read(appPreferencesSpec())->load(); },
        // A failed open shows as the library host's status.
        [](ViewModelBinding& binding) { runDetached(binding.read(LibraryHost::spec())->restoreFolder()); },
        [services](ViewModelBinding& binding) { runDetached(startServerHost(binding.read(serverHostSpec(services)))); },
        [](ViewModelBinding& binding) {
            // The slot is looked up when this start runs, not when the list is built, so it may be
            // filled in between.
            if (const ServiceStart& start = peerTransferStartSlot()) start(binding);
        },
    };
}

}  // namespace tl
