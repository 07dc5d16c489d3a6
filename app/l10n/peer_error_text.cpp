/*
 * Turns a peer's error code into text by searching a fixed table that pairs codes with member
 * functions of the catalogue. The function is called only after a match, on the catalogue passed
 * in, so one table serves every language.
 */
#include "app/l10n/peer_error_text.h"

#include <array>
#include <utility>

namespace tl {

QString peerErrorText(const PeerLocalizations& localizations, const QString& code) {
    using Text = QString (PeerLocalizations::*)() const;
    // Built on the first call and kept. The size must equal the number of rows: a larger one would
    // add an empty code with a null function pointer.
    static const std::array<std::pair<QStringView, Text>, 18> texts{{
        {u"rejected", &PeerLocalizations::declinedByOtherDevice},
        {u"timeout", &PeerLocalizations::noResponseFromOtherDevice},
        {u"busy", &PeerLocalizations::otherDeviceReceivingSomethingElse},
        {u"busy_transfer_mode", &PeerLocalizations::otherDeviceInTransferMode},
        {u"unreachable", &PeerLocalizations::couldntReachOtherDevice},
        {u"forbidden_network", &PeerLocalizations::couldntReachOtherDevice},
        {u"certificate_mismatch", &PeerLocalizations::otherDeviceIdentityChanged},
        {u"library_unavailable", &PeerLocalizations::computerHasNoLibraryOpen},
        {u"no_permission", &PeerLocalizations::otherDeviceCantSavePhotos},
        {u"daily_limit", &PeerLocalizations::freeTransferAllowanceUsedUp},
        {u"no_space", &PeerLocalizations::notEnoughStorage},
        {u"live_photo", &PeerLocalizations::livePhotoIncomplete},
        {u"unsupported", &PeerLocalizations::fileTypeCantBeReceived},
        {u"checksum_mismatch", &PeerLocalizations::dataCorruptedInTransfer},
        {u"source_failed", &PeerLocalizations::couldntReadThisItem},
        {u"outdated", &PeerLocalizations::appTooOldOnThatDevice},
        {u"rate_limited", &PeerLocalizations::tooManyMessagesAtOnce},
        {u"cancelled", &PeerLocalizations::cancelled},
    }};
    for (const auto& [known, text] : texts) {
        // The whole code must match, case included, so "busy" does not catch "busy_transfer_mode"
        // and the order of the rows is free.
        if (code == known) return (localizations.*text)();
    }
    return localizations.errorWithCode(code);
}

}  // namespace tl
