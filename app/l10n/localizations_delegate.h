#pragma once

#include "app/l10n/app_localizations.h"
#include "app/l10n/locale.h"
#include "app/l10n/peer_localizations.h"

#include <QFuture>

#include <memory>

namespace tl {

// What the UI toolkit asks for a catalogue when the app's locale is set. Every catalogue supports the same
// languages, loads without I/O (the future is complete when returned, so the texts are there in the same frame)
// and is never reloaded for a new delegate.
template <typename Catalogue, std::unique_ptr<Catalogue> (*lookup)(const Locale&)>
class LocalizationsDelegate {
public:
    bool supports(const Locale& locale) const { return supportsLocale(locale); }
    QFuture<std::shared_ptr<const Catalogue>> load(const Locale& locale) const {
        return QtFuture::makeReadyFuture(std::shared_ptr<const Catalogue>(lookup(locale)));
    }
    bool needsReload(const LocalizationsDelegate& /*previous*/) const { return false; }
};

using AppLocalizationsDelegate = LocalizationsDelegate<AppLocalizations, &lookupAppLocalizations>;
using PeerLocalizationsDelegate = LocalizationsDelegate<PeerLocalizations, &lookupPeerLocalizations>;

}  // namespace tl
