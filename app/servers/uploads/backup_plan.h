#pragma once

// What a phone sends and gets back when it plans a backup pass, commits an upload or reports a saved copy:
// the request and answer values with their JSON forms. Building a request checks it whole before anything is
// written: malformed times and unknown resource kinds are FormatError (answered 400), values of the wrong
// JSON type and out-of-range values are ArgumentError (answered 500, as the router answers every other
// failure).

#include "app/core/date_time.h"
#include "app/core/json.h"
#include "app/database/media_type.h"
#include "app/database/resource_kind.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tl {

// One file of a phone asset.
struct PlanResource {
    ResourceKind kind = ResourceKind::photo;
    QString originalFilename;
    // 0 matches any size in the plan's checks.
    qint64 size = 0;
    std::optional<QString> sha256;

    QString toString() const;
    bool operator==(const PlanResource&) const = default;
};

// One phone asset of a plan request.
struct PlanAsset {
    QString assetId;
    DateTime takenAt;
    DateTime modifiedAt;
    MediaType mediaType = MediaType::photo;
    std::optional<double> latitude;
    std::optional<double> longitude;
    QList<PlanResource> resources;
    // Album paths, each 1 to 8 names, the outermost first.
    QList<QStringList> albums;

    QString toString() const;
    bool operator==(const PlanAsset&) const = default;
};

// POST /v1/backup/plan.
struct BackupPlanRequest {
    static constexpr int kMaxAssets = 200;
    static constexpr int kMaxAlbums = 100;
    static constexpr int kMaxAlbumDepth = 8;
    static constexpr int kMaxAlbumNameLength = 255;

    QList<PlanAsset> assets;
    // Whether the albums listed are all the albums of each asset, so that an album not listed was left.
    bool albumsComplete = false;

    static BackupPlanRequest fromJson(const Json& body);
    bool operator==(const BackupPlanRequest&) const = default;
};

// The answer for one resource: no upload id when the phone need not send it.
struct PlannedResource {
    ResourceKind kind = ResourceKind::photo;
    std::optional<QString> uploadId;
    qint64 offset = 0;

    Json toJson() const;
    QString toString() const;
    bool operator==(const PlannedResource&) const = default;
};

struct PlannedAsset {
    QString assetId;
    QList<PlannedResource> resources;
    // The user deleted the asset's item on the computer.
    bool removed = false;

    // Whether the phone must send at least one of its resources.
    bool needsUpload() const;
    Json toJson() const;
    QString toString() const;
    bool operator==(const PlannedAsset&) const = default;
};

struct BackupPlan {
    QList<PlannedAsset> assets;

    Json toJson() const;
    bool operator==(const BackupPlan&) const = default;
};

// POST /v1/uploads/<id>/commit.
struct CommitRequest {
    QString sha256;
    qint64 size = 0;

    static CommitRequest fromJson(const Json& body);
    bool operator==(const CommitRequest&) const = default;
};

// POST /v1/items/<item id>/origins: the phone saved a library item as its own asset.
struct OriginReport {
    static constexpr int kMaxAssetIdLength = 256;
    static constexpr int kMaxSizes = 16;

    QString assetId;
    // The sizes of the files the phone made of the item (after converting it, say), each above 0.
    QList<qint64> sizes;

    // FormatError "Invalid field" with the source "asset_id" or "sizes" for a value out of its rules.
    static OriginReport fromJson(const Json& body);
    bool operator==(const OriginReport&) const = default;
};

// The upload id of a resource: the first 32 hex digits of the SHA-256 of "device|asset|kind|size", so that
// every plan gives one resource the same id and an interrupted upload keeps its part file.
QString uploadIdFor(const QString& deviceId, const QString& assetId, ResourceKind kind, qint64 size);

// The library folder of a phone album: the device folder and each album name made safe, joined by "/"; the
// safe device folder alone for an empty path.
QString albumFolderFor(const QString& deviceFolder, const QStringList& albumPath);

}  // namespace tl
