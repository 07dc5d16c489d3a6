#pragma once

#include "app/core/json.h"

#include <QString>

#include <optional>

namespace tl {

// One album operation of a phone: `op` ("album_create", "album_rename", "album_delete", "album_add",
// "album_remove"), the album id it targets, and its arguments ("title" for create and rename, "items", a
// list of item id tokens, for add and remove). `baseVersion` is accepted from the phone and not used.
struct MutationOp {
    QString op;
    QString target;
    std::optional<qint64> baseVersion;
    Json args = Json::object();

    // {"op", "target", then "base_version" when given and "args" when not empty}.
    Json toJson() const;
    QString toString() const;
    bool operator==(const MutationOp&) const = default;
};

// What one album operation did; sent by name ("ok", "not_found").
enum class AlbumMutationResult { ok, notFound };

QString name(AlbumMutationResult result);
// "AlbumMutationResult." followed by the name.
QString toString(AlbumMutationResult result);
// The value whose name is exactly the text; throws std::invalid_argument carrying the text otherwise.
AlbumMutationResult parseAlbumMutationResult(const QString& text);

}  // namespace tl
