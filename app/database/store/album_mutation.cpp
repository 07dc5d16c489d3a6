#include "app/database/store/album_mutation.h"

#include "app/database/enum_names.h"

#include <array>

namespace tl {
namespace {

constexpr std::array<EnumName<AlbumMutationResult>, 2> kNames{{
    {AlbumMutationResult::ok, "ok", "ok"},
    {AlbumMutationResult::notFound, "not_found", "not_found"},
}};

}  // namespace

QString MutationOp::toString() const {
    return QStringLiteral("MutationOp(op: %1, target: %2, baseVersion: %3, args: %4)")
        .arg(op, target, baseVersion ? QString::number(*baseVersion) : QStringLiteral("null"), toQString(args.dump()));
}

QString name(AlbumMutationResult result) { return enumName(kNames, result); }

QString toString(AlbumMutationResult result) { return QStringLiteral("AlbumMutationResult.") + name(result); }

AlbumMutationResult parseAlbumMutationResult(const QString& text) { return parseEnumName(kNames, text); }

}  // namespace tl
