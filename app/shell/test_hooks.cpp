/*
 * Checks the environment and the host's state, then waits for the QR code and prints its payload.
 */
#include "app/shell/test_hooks.h"

#include <cstdio>

namespace tl {

QCoro::Task<void> printPairingUriWhenAsked(QPointer<ServerHost> host) {
    if (qEnvironmentVariable("TL_TEST_PAIRING_URI") != QLatin1String("1")) co_return;
    if (!host || host->status() != ServerStatus::running) co_return;
    QCoro::Task<void> showing = host->showPairingQr();
    co_await std::move(showing);
    // The host may be destroyed during the wait, which clears the QPointer.
    if (!host || !host->qrPayload()) co_return;
    std::printf("pairing-uri: %s\n", host->qrPayload()->toUri().toUtf8().constData());
    // A piped stdout is block-buffered, so a reader would otherwise wait for the line.
    std::fflush(stdout);
}

}  // namespace tl
