#pragma once

#include "app/core/json.h"
#include "app/database/store/album_mutation.h"

#include <QList>
#include <QString>

namespace tl {

// The body of a phone's POST /v1/mutations: album operations, or moves of items to the recently-deleted area.
struct MutationBatch {
    // The most operations a batch may hold, and the most item texts in all their "items" arguments together.
    static constexpr qsizetype kMaxOps = 200;
    static constexpr qsizetype kMaxItems = 400;

    // Chosen by the phone (1 to 64 characters), used only in the log.
    QString mutationId;
    QList<MutationOp> ops;

    // The batch of a request body. A rule broken is FormatError "Invalid field" whose source is the key:
    // "mutation_id" (1 to 64 characters), "ops" (a list of 1 to 200 objects), per operation "op" (a text, not
    // empty), "target" (1 to 1,024 characters), "base_version" (an integer, or null or absent), "args" (an
    // object, or null or absent), "title" (1 to 100 characters once trimmed, for album_create and album_rename)
    // and "items" (texts of 1 to 1,024 characters, for album_add and album_remove; at most 400 in the batch).
    static MutationBatch fromJson(const Json& body);
    // The number of texts in the "items" arguments of all operations.
    qsizetype itemCount() const;
    // {"mutation_id", "ops"}.
    Json toJson() const;
    QString toString() const;
    bool operator==(const MutationBatch&) const = default;
};

// Whether the operation is one of the five album operations.
bool isAlbumOperation(const QString& op);

}  // namespace tl
