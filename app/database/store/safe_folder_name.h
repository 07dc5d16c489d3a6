#pragma once

#include <QString>

namespace tl {

// The most bytes of UTF-8 that one folder or file name may take: the limit of the file systems a library
// lives on.
inline constexpr qsizetype kMaxNameBytes = 255;

// A device, album or folder name made usable as one Windows folder name: characters that Windows refuses
// become "_", white space around it and dots and blanks at its end go, a reserved device name gets a leading
// "_", and a name left empty or beginning with a dot gives `fallback`. A name longer than kMaxNameBytes is cut
// to fit as fitNameLength cuts it. Never fails.
QString safeFolderName(const QString& name, const QString& fallback = QStringLiteral("Device"));

// `base` followed by `ending` (a numbered suffix such as " (2)", an extension, or both), with `base` cut from
// its end so that the whole takes at most kMaxNameBytes bytes of UTF-8; the ending is kept whole. The cut
// falls between two user-perceived characters (grapheme clusters), or between two code points inside one that
// alone is longer than the room, never inside a code point; the blanks and dots it leaves at the end of the
// base go. A name that fits comes back exactly as joined.
QString fitNameLength(const QString& base, const QString& ending = {});

}  // namespace tl
