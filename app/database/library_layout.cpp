#include "app/database/library_layout.h"

#include "app/database/enum_names.h"

namespace tl {
namespace {

constexpr std::array<EnumName<LibraryLayout>, 4> kNames{{
    {LibraryLayout::albums, "albums", "albums"},
    {LibraryLayout::byDate, "byDate", "date"},
    {LibraryLayout::byMonth, "byMonth", "month"},
    {LibraryLayout::byDay, "byDay", "day"},
}};

}  // namespace

QString name(LibraryLayout layout) { return enumName(kNames, layout); }

QString storageKey(LibraryLayout layout) { return enumStoredName(kNames, layout); }

QString toString(LibraryLayout layout) { return QStringLiteral("LibraryLayout.") + name(layout); }

LibraryLayout libraryLayoutFromStorageKey(const std::optional<QString>& key) {
    return key ? enumFromStoredName(kNames, *key).value_or(LibraryLayout::byDate) : LibraryLayout::byDate;
}

}  // namespace tl
