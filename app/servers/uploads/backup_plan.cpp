/*
 * Checks and reads the JSON that phones send for backup plans, commits and origin reports, and
 * writes the plan answers back as JSON. Small field readers at the top each test one key's
 * presence and type and throw an error naming that key. The asset and resource readers are built
 * on them, and the public fromJson functions on those. The order of the checks decides which error
 * a request with several faults gets. The last two functions derive upload ids and album folders
 * from their arguments alone.
 */
#include "app/servers/uploads/backup_plan.h"

#include "app/core/argument_error.h"
#include "app/core/format_error.h"
#include "app/core/utilities.h"
#include "app/database/sql_value.h"
#include "app/database/store/safe_folder_name.h"

#include <limits>

namespace tl {
namespace {

QString keyOf(const char* key) { return QString::fromLatin1(key); }

// Returns the error and leaves the throwing to the caller, so each check shows plainly where it
// ends.
ArgumentError wrongType(const char* key, const Json& value) {
    return ArgumentError(keyOf(key), QStringLiteral("Wrong type"), jsonValueSummary(value));
}

// Tells an absent key (null pointer) from a key whose value is JSON null (a pointer to it);
// callers treat the two differently. The pointer is valid as long as `object` is.
const Json* find(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const Json& required(const Json& object, const char* key) {
    const Json* value = find(object, key);
    if (!value) throw ArgumentError(keyOf(key), QStringLiteral("Missing"), {});
    return *value;
}

// An explicit null is present but not a text, so it is reported as a wrong type and not as
// missing.
QString stringField(const Json& object, const char* key) {
    const Json& value = required(object, key);
    if (!value.is_string()) throw wrongType(key, value);
    return toQString(value.get<std::string>());
}

// A number written as 5.0 is a floating-point value in JSON and is refused as a wrong type.
qint64 integerField(const Json& object, const char* key) {
    const Json& value = required(object, key);
    if (!value.is_number_integer()) throw wrongType(key, value);
    // Checked before the conversion, which would turn 9223372036854775808 into a negative number.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()))
        throw ArgumentError(keyOf(key), QStringLiteral("Value not in range"), jsonValueSummary(value));
    return value.get<qint64>();
}

// Absent means none, but an explicit null is a wrong type. Whole numbers are accepted, so 52
// becomes 52.0.
std::optional<double> numberField(const Json& object, const char* key) {
    const Json* value = find(object, key);
    if (!value) return std::nullopt;
    if (!value->is_number()) throw wrongType(key, *value);
    return value->get<double>();
}

DateTime timeOf(const QString& text) {
    const std::optional<DateTime> time = DateTime::parseIso8601(text);
    // A FormatError, unlike the ArgumentError of the type checks, so the phone gets a different
    // status for a malformed time.
    if (!time) throw FormatError(QStringLiteral("Invalid date format"), text);
    return *time;
}

// Returns a reference into `object`, so callers can loop over the list without copying it.
const Json& arrayField(const Json& object, const char* key) {
    const Json& value = required(object, key);
    if (!value.is_array()) throw wrongType(key, value);
    return value;
}

PlanResource resourceOf(const Json& value) {
    if (!value.is_object()) throw wrongType("resources", value);
    PlanResource resource;
    const Json& kind = required(value, "kind");
    if (!kind.is_string()) throw wrongType("kind", kind);
    resource.kind = resourceKindFromDbName(toQString(kind.get<std::string>()));
    resource.originalFilename = stringField(value, "original_filename");
    resource.size = integerField(value, "size");
    // Optional, but when the key is there it must hold a text; null is refused.
    if (const Json* sha256 = find(value, "sha256")) {
        if (!sha256->is_string()) throw wrongType("sha256", *sha256);
        resource.sha256 = toQString(sha256->get<std::string>());
    }
    // Tested after all fields have been read, so a wrong type elsewhere in the resource is
    // reported ahead of a negative size. 0 is allowed.
    if (resource.size < 0)
        throw ArgumentError(QStringLiteral("size"), QStringLiteral("Value not in range"),
                            QString::number(resource.size));
    return resource;
}

// Checks types only; the limits come later. Whichever level is wrong, the error carries the whole
// "albums" value and not just the bad name.
QList<QStringList> albumsOf(const Json& asset) {
    QList<QStringList> albums;
    const Json* value = find(asset, "albums");
    if (!value || value->is_null()) return albums;
    if (!value->is_array()) throw wrongType("albums", *value);
    for (const Json& path : *value) {
        if (!path.is_array()) throw wrongType("albums", *value);
        QStringList names;
        for (const Json& name : path) {
            if (!name.is_string()) throw wrongType("albums", *value);
            names << toQString(name.get<std::string>());
        }
        albums << names;
    }
    return albums;
}

// The limits of an asset's album paths; checked after its resources.
void checkAlbumLimits(const Json& asset, const QList<QStringList>& albums) {
    // One flag gathers all the limits, because they share one error. An asset in no album is
    // valid, but an empty path, a path of 9 names or an empty name is not.
    bool valid = albums.size() <= BackupPlanRequest::kMaxAlbums;
    for (const QStringList& names : albums) {
        valid = valid && !names.isEmpty() && names.size() <= BackupPlanRequest::kMaxAlbumDepth;
        for (const QString& name : names)
            valid = valid && !name.isEmpty() && name.size() <= BackupPlanRequest::kMaxAlbumNameLength;
    }
    // The key is certain to exist here: with "albums" absent or null the list is empty and `valid`
    // stays true.
    if (!valid) throw ArgumentError(QStringLiteral("albums"), {}, jsonValueSummary(asset.at("albums")));
}

PlanAsset assetOf(const Json& value) {
    if (!value.is_object()) throw wrongType("assets", value);
    PlanAsset asset;
    // Every text field is checked for its type before any is read further.
    asset.assetId = stringField(value, "asset_id");
    const QString takenAt = stringField(value, "taken_at");
    const QString modifiedAt = stringField(value, "modified_at");
    const QString mediaType = stringField(value, "media_type");
    // Times and media type are parsed after the four text fields have passed, so a wrong type wins
    // over a malformed date.
    asset.takenAt = timeOf(takenAt);
    asset.modifiedAt = timeOf(modifiedAt);
    asset.mediaType = parseMediaType(mediaType);
    asset.latitude = numberField(value, "latitude");
    asset.longitude = numberField(value, "longitude");
    for (const Json& resource : arrayField(value, "resources")) asset.resources << resourceOf(resource);
    asset.albums = albumsOf(value);

    if (asset.resources.isEmpty()) throw ArgumentError(QStringLiteral("resources"), QStringLiteral("empty"), {});
    const bool hasPairedVideo = std::any_of(asset.resources.cbegin(), asset.resources.cend(),
                                            [](const PlanResource& r) { return r.kind == ResourceKind::pairedVideo; });
    // The rule runs one way: a live photo needs a paired video, but a paired video on another
    // media type is not refused here.
    if (asset.mediaType == MediaType::livePhoto && !hasPairedVideo)
        throw ArgumentError(QStringLiteral("resources"), QStringLiteral("missing paired video"), {});
    checkAlbumLimits(value, asset.albums);
    return asset;
}

}  // namespace

QString PlanResource::toString() const {
    // The `tl::` is needed because the member function toString hides the free functions of that
    // name inside the class.
    return QStringLiteral("PlanResource(kind: %1, originalFilename: %2, size: %3, sha256: %4)")
        .arg(tl::toString(kind), originalFilename, QString::number(size), sha256.value_or(QStringLiteral("null")));
}

QString PlanAsset::toString() const {
    QStringList files, paths;
    for (const PlanResource& resource : resources) files << resource.toString();
    // Each path gets its own brackets, so two albums read as [Trips, Rome], [Family] and the
    // levels stay apart from the albums.
    for (const QStringList& names : albums) paths << QLatin1Char('[') + names.join(QStringLiteral(", ")) + QLatin1Char(']');
    return QStringLiteral("PlanAsset(assetId: %1, takenAt: %2, modifiedAt: %3, mediaType: %4, resources: [%5], "
                          "albums: [%6])")
        .arg(assetId, dateText(takenAt), dateText(modifiedAt), tl::toString(mediaType), files.join(QStringLiteral(", ")),
             paths.join(QStringLiteral(", ")));
}

BackupPlanRequest BackupPlanRequest::fromJson(const Json& body) {
    BackupPlanRequest request;
    // Assets are read before their number is checked, so a malformed asset in a list of 201 is
    // reported instead of the length. An empty list is accepted.
    for (const Json& asset : arrayField(body, "assets")) request.assets << assetOf(asset);
    if (request.assets.size() > kMaxAssets)
        throw ArgumentError(QStringLiteral("assets"), QStringLiteral("over 200"),
                            QString::number(request.assets.size()));
    const Json* complete = find(body, "albums_complete");
    // Lenient on purpose of safety of meaning: absent, null or a text such as "true" all read as
    // false, so unlisted albums are not taken as left.
    request.albumsComplete = complete && complete->is_boolean() && complete->get<bool>();
    return request;
}

Json PlannedResource::toJson() const {
    Json json = Json::object();
    json["kind"] = toStd(dbName(kind));
    // The id and the offset appear together or not at all. An offset of 0 is still written,
    // telling the phone to send from the start.
    if (uploadId) {
        json["upload_id"] = toStd(*uploadId);
        json["offset"] = offset;
    }
    return json;
}

QString PlannedResource::toString() const {
    return QStringLiteral("PlannedResource(kind: %1, uploadId: %2, offset: %3)")
        .arg(tl::toString(kind), uploadId.value_or(QStringLiteral("null")), QString::number(offset));
}

// False for an asset without resources, since no resource then has an upload id.
bool PlannedAsset::needsUpload() const {
    return std::any_of(resources.cbegin(), resources.cend(),
                       [](const PlannedResource& resource) { return resource.uploadId.has_value(); });
}

Json PlannedAsset::toJson() const {
    Json json = Json::object();
    json["asset_id"] = toStd(assetId);
    // Started as an array so that no resources gives [] and not null.
    Json list = Json::array();
    for (const PlannedResource& resource : resources) list.push_back(resource.toJson());
    json["resources"] = std::move(list);
    // Written only when true; an absent key stands for false.
    if (removed) json["removed"] = true;
    return json;
}

QString PlannedAsset::toString() const {
    QStringList planned;
    for (const PlannedResource& resource : resources) planned << resource.toString();
    return QStringLiteral("PlannedAsset(assetId: %1, resources: [%2], removed: %3)")
        .arg(assetId, planned.join(QStringLiteral(", ")), removed ? QStringLiteral("true") : QStringLiteral("false"));
}

Json BackupPlan::toJson() const {
    Json list = Json::array();
    for (const PlannedAsset& asset : assets) list.push_back(asset.toJson());
    Json json = Json::object();
    json["assets"] = std::move(list);
    return json;
}

CommitRequest CommitRequest::fromJson(const Json& body) {
    // Braces evaluate left to right, so a body lacking both fields is reported for "sha256".
    return CommitRequest{stringField(body, "sha256"), integerField(body, "size")};
}

OriginReport OriginReport::fromJson(const Json& body) {
    // Origin reports use this error throughout, which is why the shared field readers, with their
    // ArgumentError, are not used below.
    const auto invalid = [](const char* key) { return FormatError(QStringLiteral("Invalid field"), keyOf(key)); };
    OriginReport report;
    const Json* assetId = find(body, "asset_id");
    if (!assetId || !assetId->is_string()) throw invalid("asset_id");
    report.assetId = toQString(assetId->get<std::string>());
    if (report.assetId.isEmpty() || report.assetId.size() > kMaxAssetIdLength) throw invalid("asset_id");
    const Json* sizes = find(body, "sizes");
    // A report without sizes is valid and keeps an empty list.
    if (!sizes || sizes->is_null()) return report;
    if (!sizes->is_array() || sizes->size() > std::size_t(kMaxSizes)) throw invalid("sizes");
    for (const Json& size : *sizes) {
        // The JSON library counts unsigned values as integers too, so unsigned is asked first to
        // apply the upper bound. Fractions such as 3.5 fail both tests.
        const bool fits = size.is_number_unsigned()
                              ? size.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<qint64>::max())
                              : size.is_number_integer();
        // `fits` must come first: it guards the conversion against other types and against values
        // that would wrap.
        if (!fits || size.get<qint64>() <= 0) throw invalid("sizes");
        report.sizes << size.get<qint64>();
    }
    return report;
}

QString uploadIdFor(const QString& deviceId, const QString& assetId, ResourceKind kind, qint64 size) {
    const QChar bar = QLatin1Char('|');
    // The bars keep neighbouring parts distinct: "ab" and "c" differ from "a" and "bc". The kind
    // separates a live photo's files, and a changed size gives a new id. Altering the order, the
    // separator or a kind's stored name would change the ids, and uploads under way would no
    // longer match their part files.
    return sha256Hex((deviceId + bar + assetId + bar + dbName(kind) + bar + QString::number(size)).toUtf8()).left(32);
}

QString albumFolderFor(const QString& deviceFolder, const QStringList& albumPath) {
    QStringList segments{safeFolderName(deviceFolder)};
    // Names are made safe one by one before joining, so the slashes added below mark the levels: a
    // path of two names gives three segments, the device folder first.
    for (const QString& name : albumPath) segments << safeFolderName(name, QStringLiteral("Album"));
    return segments.join(QLatin1Char('/'));
}

}  // namespace tl
