#include "app/database/store/album_mutation.h"

#include "app/database/enum_names.h"

#include <array>

namespace tl {
namespace {

constexpr std::array kAlbumMutationResults{AlbumMutationResult::ok, AlbumMutationResult::notFound};

}  // namespace

QString MutationOp::toString() const {
    return QStringLiteral("MutationOp(op: %1, target: %2, baseVersion: %3, args: %4)")
        .arg(op, target, baseVersion ? QString::number(*baseVersion) : QStringLiteral("null"), toQString(args.dump()));
}

QString name(AlbumMutationResult result) {
    return result == AlbumMutationResult::ok ? QStringLiteral("ok") : QStringLiteral("not_found");
}

QString toString(AlbumMutationResult result) {
    return QStringLiteral("AlbumMutationResult.") +
           (result == AlbumMutationResult::ok ? QStringLiteral("ok") : QStringLiteral("notFound"));
}

AlbumMutationResult parseAlbumMutationResult(const QString& text) {
    return parseEnumName<AlbumMutationResult>(kAlbumMutationResults, text);
}

}  // namespace tl
