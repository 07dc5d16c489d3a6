/*
 * Ties each folder layout to two texts: its value name and a storage key, which differs for the
 * three date layouts. Both come from one table that is indexed by the enum value.
 */
#include "app/database/library_layout.h"

#include "app/database/enum_names.h"

namespace tl {

template <>
struct EnumNames<LibraryLayout> {
    static constexpr const char* type = "LibraryLayout";
    static constexpr std::array<EnumName<LibraryLayout>, 4> names{{
        {LibraryLayout::albums, "albums"},
        {LibraryLayout::byDate, "byDate", "date"},
        {LibraryLayout::byMonth, "byMonth", "month"},
        {LibraryLayout::byDay, "byDay", "day"},
    }};
};

QString name(LibraryLayout layout) { return enumName(layout); }

QString storageKey(LibraryLayout layout) { return enumStoredName(layout); }

QString toString(LibraryLayout layout) { return enumText(layout); }

LibraryLayout libraryLayoutFromStorageKey(const std::optional<QString>& key) {
    // Only storage keys match: "month" gives byMonth, but "byMonth" falls back to byDate.
    return key ? enumFromStoredName<LibraryLayout>(*key).value_or(LibraryLayout::byDate) : LibraryLayout::byDate;
}

}  // namespace tl
