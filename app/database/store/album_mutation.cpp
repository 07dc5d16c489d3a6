/*
 * Writes album operations as JSON and as readable text, and converts their results to and from the
 * names in the table below.
 */
#include "app/database/store/album_mutation.h"

#include "app/database/enum_names.h"

#include <array>

namespace tl {

template <>
struct EnumNames<AlbumMutationResult> {
    static constexpr const char* type = "AlbumMutationResult";
    static constexpr std::array<EnumName<AlbumMutationResult>, 2> names{{
        {AlbumMutationResult::ok, "ok"},
        {AlbumMutationResult::notFound, "not_found"},
    }};
};

Json MutationOp::toJson() const {
    Json json{{"op", toStd(op)}, {"target", toStd(target)}};
    // Tests for presence, not value, so a base version of 0 is still written.
    if (baseVersion) json["base_version"] = *baseVersion;
    if (!args.empty()) json["args"] = args;
    return json;
}

QString MutationOp::toString() const {
    // One arg call fills all four places in a single pass, so a "%1" inside a title is left as it
    // is.
    return QStringLiteral("MutationOp(op: %1, target: %2, baseVersion: %3, args: %4)")
        .arg(op, target, baseVersion ? QString::number(*baseVersion) : QStringLiteral("null"), toQString(args.dump()));
}

QString name(AlbumMutationResult result) { return enumName(result); }

QString toString(AlbumMutationResult result) { return enumText(result); }

AlbumMutationResult parseAlbumMutationResult(const QString& text) { return parseEnumName<AlbumMutationResult>(text); }

}  // namespace tl
