// User albums.

#include "app/database/store/library_store_albums.h"

#include "app/database/library_tables.h"
#include "app/database/store/library_store_settings.h"
#include "app/database/store/store_sql.h"
#include "app/model/item_id_token.h"

#include <stdexcept>

namespace tl {
namespace {

// The library setting that holds the version counter, written as decimal text.
const QString kAlbumsVersionKey = QStringLiteral("albums_version");

// The trimmed "title" of an operation's arguments; an operation without one cannot be applied.
QString titleOf(const MutationOp& mutation) {
    // Only a missing or non-text title throws. A title of blanks passes and becomes an empty
    // string after trimming.
    const auto title = mutation.args.find("title");
    if (title == mutation.args.end() || !title->is_string())
        throw std::invalid_argument("Album operation " + mutation.op.toStdString() + " has no title");
    return toQString(title->get<std::string>()).trimmed();
}

// The items named by the decodable tokens of an operation's "items"; anything else is passed over.
QList<ItemId> itemsOf(const MutationOp& mutation) {
    // Lenient where titleOf is strict: a missing list or a bad token costs only itself, not the
    // whole operation. Repeated tokens stay in the list, and the callers cope with an item that
    // comes up twice.
    QList<ItemId> items;
    const auto tokens = mutation.args.find("items");
    if (tokens == mutation.args.end() || !tokens->is_array()) return items;
    for (const Json& token : *tokens) {
        if (!token.is_string()) continue;
        if (const std::optional<ItemId> item = decodeItemId(toQString(token.get<std::string>()))) items.append(*item);
    }
    return items;
}

}  // namespace

qint64 StoreAlbums::albumsVersion(DatabaseConnection& connection) {
    return readLibraryNumber(connection, kAlbumsVersionKey);
}

// Reads the number and writes it back one higher, so 7 becomes 8. The two steps belong in one
// transaction with the change they announce; applyAlbumMutations and StoreDeletes::deleteItemRows
// both call it inside theirs.
void StoreAlbums::bumpAlbumsVersion(DatabaseConnection& connection) {
    writeLibrarySetting(connection, kAlbumsVersionKey, QString::number(albumsVersion(connection) + 1));
}

// Works through the list in order, adding one result per operation, so results[i] belongs to
// mutations[i]. For a new album A, the list create, rename, delete, rename gives ok, ok, ok,
// notFound, and the version goes up by one. A title error leaves the lambda as an exception, so no
// results are returned at all.
QList<AlbumMutationResult> StoreAlbums::applyAlbumMutations(DatabaseConnection& connection,
                                                            const QList<MutationOp>& mutations, const DateTime& now) {
    return connection.transaction([&] {
        QList<AlbumMutationResult> results;
        bool changed = false;
        for (const MutationOp& mutation : mutations) {
            // Read anew for each operation, so that an operation sees what the earlier ones in the
            // same list did to its album.
            const std::optional<UserAlbumRow> album =
                connection.selectOne<UserAlbumsTable>(QStringLiteral("WHERE album_id = ?"), {mutation.target});
            // Handled before the check for a missing album, because this is the one operation that
            // may name an album that does not exist yet.
            if (mutation.op == QLatin1String("album_create")) {
                // Read before the album is looked at, so a create without a title fails even when
                // the album is already there.
                const QString title = titleOf(mutation);
                // An album that exists keeps its title and creation time.
                if (!album) {
                    connection.insert(
                        UserAlbumsCompanion::insert({.albumId = mutation.target, .title = title, .createdAt = now}));
                    changed = true;
                }
                results.append(AlbumMutationResult::ok);
                continue;
            }
            // Comes before any arguments are read: a rename of an unknown album is notFound,
            // whether or not it carries a title.
            if (!album) {
                results.append(AlbumMutationResult::notFound);
                continue;
            }
            const SqlArgs ofAlbum{mutation.target};
            if (mutation.op == QLatin1String("album_rename")) {
                const QString title = titleOf(mutation);
                // Sending the same title again changes nothing and leaves the version alone, so a
                // copy held at that version stays current.
                if (title != album->title) {
                    connection.update(UserAlbumsCompanion{.title = title}, QStringLiteral("album_id = ?"), ofAlbum);
                    changed = true;
                }
            } else if (mutation.op == QLatin1String("album_delete")) {
                // The memberships go along with the album; left behind, they would show up again
                // if an album with the same id were created later.
                connection.deleteWhere<UserAlbumMembersTable>(QStringLiteral("album_id = ?"), ofAlbum);
                connection.deleteWhere<UserAlbumsTable>(QStringLiteral("album_id = ?"), ofAlbum);
                changed = true;
            } else if (mutation.op == QLatin1String("album_add")) {
                for (const ItemId& item : itemsOf(mutation)) {
                    // Items without any row are not in the library; a file marked missing still counts.
                    const bool known =
                        connection
                            .queryValue<qint64>(
                                QStringLiteral(
                                    "SELECT 1 FROM library_resources WHERE device_id = ? AND asset_id = ? LIMIT 1"),
                                {item.deviceId, item.assetId})
                            .has_value();
                    if (!known) continue;
                    // The insert stands in its own statement on purpose of order: inside `changed
                    // || ...` it would be skipped as soon as `changed` was true. An ignored insert
                    // gives false, so adding only items that are already members does not raise
                    // the version.
                    const bool added =
                        connection.insertOrIgnore(UserAlbumMembersCompanion::insert({.albumId = mutation.target,
                                                                                     .deviceId = item.deviceId,
                                                                                     .assetId = item.assetId,
                                                                                     .addedAt = now}));
                    changed = changed || added;
                }
            } else if (mutation.op == QLatin1String("album_remove")) {
                // The arguments follow the placeholders: the album id first, then the device and
                // asset ids that kOfItem expects.
                for (const ItemId& item : itemsOf(mutation))
                    if (connection.deleteWhere<UserAlbumMembersTable>(QStringLiteral("album_id = ? AND ") + kOfItem,
                                                                      {mutation.target, item.deviceId, item.assetId}) >
                        0)
                        changed = true;
            }
            // Also the result when nothing had to change, such as adding an item the library does
            // not know or removing one that is not a member.
            results.append(AlbumMutationResult::ok);
        }
        // Inside the same transaction as the changes, so the new number and the rows it stands for
        // are written together.
        if (changed) bumpAlbumsVersion(connection);
        return results;
    });
}

// The queued form: it hands the connection form above to the shared context, which runs it as a
// transaction job.
QCoro::Task<QList<AlbumMutationResult>> StoreAlbums::applyAlbumMutations(QList<MutationOp> mutations, DateTime now) {
    return context_->run(JobKind::transaction, &StoreAlbums::applyAlbumMutations, mutations, now);
}

// True for membership in at least one album, whichever it is; the query stops at the first row.
bool StoreAlbums::isInUserAlbum(DatabaseConnection& connection, const QString& deviceId, const QString& assetId) {
    return connection
        .queryValue<qint64>(
            QStringLiteral("SELECT 1 FROM user_album_members WHERE device_id = ? AND asset_id = ? LIMIT 1"),
            {deviceId, assetId})
        .has_value();
}

QCoro::Task<bool> StoreAlbums::isInUserAlbum(QString deviceId, QString assetId) {
    return context_->run(JobKind::read, &StoreAlbums::isInUserAlbum, deviceId, assetId);
}

QCoro::Task<qint64> StoreAlbums::albumsVersion() { return context_->run(JobKind::read, &StoreAlbums::albumsVersion); }

}  // namespace tl
