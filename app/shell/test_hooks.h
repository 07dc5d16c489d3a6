#pragma once

// Built into test builds only (TL_TEST_HOOKS); release builds have none of it.

#include "app/servers/host/server_host.h"

#include <QCoro/QCoroTask>
#include <QPointer>

namespace tl {

// Black-box tests of the running program pair a phone before any screen shows a pairing code: when the
// program was started with TL_TEST_PAIRING_URI=1 and its phone server runs, shows the pairing QR code and
// prints its URI on standard output as one line "pairing-uri: <uri>".
QCoro::Task<void> printPairingUriWhenAsked(QPointer<ServerHost> host);

}  // namespace tl
