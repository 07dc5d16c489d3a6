#pragma once

#include "app/l10n/peer_localizations.h"

#include <QString>

namespace tl {

// The text the nearby screens show for a peer error code ("rejected", "timeout", ...); a code without a text of
// its own gives "Something went wrong (code)" with the code as it is.
QString peerErrorText(const PeerLocalizations& localizations, const QString& code);

}  // namespace tl
