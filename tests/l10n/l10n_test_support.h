/*
 * Gives the localization tests readable failure output for QString and Locale, and builds an app
 * or peer catalogue from a language name. PrintTo is found by argument-dependent lookup, so the
 * QString overload has to be global and the Locale one in tl.
 */
#pragma once

#include "app/l10n/app_localizations.h"
#include "app/l10n/locale.h"
#include "app/l10n/peer_localizations.h"

#include <QString>

#include <memory>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace tl {

inline void PrintTo(const Locale& locale, std::ostream* out) { *out << locale.toString().toStdString(); }

// The language names the catalogues use, in their order.
inline const char* const kLanguages[] = {"de", "en", "fr", "ja", "ko", "th", "vi", "zh", "zh_Hant"};

inline std::unique_ptr<AppLocalizations> appCatalogue(const char* language) {
    return lookupAppLocalizations(Locale::fromTag(QString::fromUtf8(language)));
}

inline std::unique_ptr<PeerLocalizations> peerCatalogue(const char* language) {
    return lookupPeerLocalizations(Locale::fromTag(QString::fromUtf8(language)));
}

}  // namespace tl
