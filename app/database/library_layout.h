#pragma once

#include <QString>

#include <optional>

namespace tl {

// The folder layout for new files. The library setting "layout" holds its storage key; logs and text forms
// use the value name.
enum class LibraryLayout { albums, byDate, byMonth, byDay };

QString name(LibraryLayout layout);
// "albums", "date", "month", "day".
QString storageKey(LibraryLayout layout);
// "LibraryLayout." followed by the name.
QString toString(LibraryLayout layout);
// The layout whose storage key is the text; byDate for no text or an unknown one.
LibraryLayout libraryLayoutFromStorageKey(const std::optional<QString>& key);

}  // namespace tl
