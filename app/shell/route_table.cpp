/*
 * Translates between location strings and the screens they show. matchLocation parses a location
 * into decoded segments and query pairs, then picks a route by the first segment and the exact
 * number of segments. The builders at the end encode their values so that parsing gives back the
 * same text. Branch numbers in the routes are indexes into the location table, so the two must
 * change together.
 */
#include "app/shell/route_table.h"

#include <QStringList>
#include <QUrl>

#include <array>
#include <utility>
#include <vector>

namespace tl {
namespace {

using namespace Qt::StringLiterals;

// The order must match ShellBranch and the branch numbers in matchLocation: index 4 is "/trash",
// for instance. An entry left out would leave a null pointer at the end rather than fail to
// compile.
constexpr std::array<const char*, kShellBranchCount> kBranchLocations{"/",      "/transfers", "/devices", "/settings",
                                                                      "/trash", "/imported",  "/peers",   "/private"};

// The path (split into decoded segments) and the query (decoded pairs in order) of a location.
struct ParsedLocation {
    QStringList segments;
    std::vector<std::pair<QString, QString>> query;

    // The first of repeated keys wins. A key present without a value gives an empty text, which
    // differs from none.
    std::optional<QString> first(const QString& key) const {
        for (const auto& [name, value] : query)
            if (name == key) return value;
        return std::nullopt;
    }
    // Keeps repeats in their order: "folder=a&folder=b" gives a, b. A key that is absent gives an
    // empty list.
    QStringList all(const QString& key) const {
        QStringList values;
        for (const auto& [name, value] : query)
            if (name == key) values.append(value);
        return values;
    }
};

QString decodeComponent(QStringView text, bool plusIsSpace) {
    QByteArray bytes = text.toUtf8();
    // Must come before percent-decoding, so that an encoded plus survives: "a+b%2Bc" becomes "a
    // b+c". In paths a plus stays a plus.
    if (plusIsSpace) bytes.replace('+', ' ');
    return QUrl::fromPercentEncoding(bytes);
}

ParsedLocation parse(const QString& location) {
    ParsedLocation parsed;
    const qsizetype queryStart = location.indexOf(u'?');
    const QStringView path = QStringView(location).left(queryStart < 0 ? location.size() : queryStart);
    // Splitting comes before decoding, so an encoded slash stays inside its segment:
    // "/viewer/d1%2Fa2" gives "viewer" and "d1/a2". Empty parts are dropped, which makes "/trash/"
    // equal to "/trash".
    for (QStringView segment : path.split(u'/', Qt::SkipEmptyParts))
        parsed.segments.append(decodeComponent(segment, false));
    if (queryStart >= 0) {
        for (QStringView pair : QStringView(location).mid(queryStart + 1).split(u'&', Qt::SkipEmptyParts)) {
            // Only the first equals sign separates, so "chat=a=b" has the value "a=b".
            const qsizetype equals = pair.indexOf(u'=');
            const QStringView key = equals < 0 ? pair : pair.left(equals);
            const QStringView value = equals < 0 ? QStringView() : pair.mid(equals + 1);
            parsed.query.emplace_back(decodeComponent(key, true), decodeComponent(value, true));
        }
    }
    return parsed;
}

// An absent text becomes an invalid QVariant, while an empty one stays a valid, empty string.
QVariant optionalText(const std::optional<QString>& text) { return text ? QVariant(*text) : QVariant(); }

// Any other text, such as "true", counts as off, as does an absent key.
bool isExactlyOne(const std::optional<QString>& text) { return text && *text == u"1"_s; }

RoutedScreen screen(QString name, std::optional<int> branch, QVariantMap arguments = {},
                    std::optional<QString> parent = std::nullopt) {
    return RoutedScreen{std::move(name), branch, std::move(arguments), std::move(parent)};
}

QString encodeQueryComponent(const QString& text) {
    // Spaces are exempt from the percent-encoding and then turned into plus signs; real plus signs
    // are already "%2B" by then. "a b+c" becomes "a+b%2Bc".
    return QString::fromLatin1(QUrl::toPercentEncoding(text, " ")).replace(u' ', u'+');
}

QString encodeUriComponent(const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

}  // namespace

// An index outside the table throws std::out_of_range; a negative one does too, as the cast makes
// it huge.
QString branchLocation(int branch) { return QString::fromLatin1(kBranchLocations.at(std::size_t(branch))); }

std::optional<RoutedScreen> matchLocation(const QString& location) {
    if (!location.startsWith(u'/')) return std::nullopt;
    const ParsedLocation parsed = parse(location);
    const QStringList& s = parsed.segments;
    const int size = int(s.size());
    const QString top = size > 0 ? s[0] : QString();

    // The album key is present but holds an invalid value, so this route and the album route give
    // the same screen the same set of arguments.
    if (size == 0) return screen(u"TimelineScreen"_s, 0, {{u"album"_s, QVariant()}});
    if (top == u"album" && size == 2) return screen(u"TimelineScreen"_s, 0, {{u"album"_s, s[1]}}, u"/"_s);
    if ((top == u"albums" || top == u"folders") && size == 1) {
        return screen(top == u"albums" ? u"AlbumsPage"_s : u"FoldersPage"_s, 0,
                      {{u"folderPath"_s, parsed.all(u"folder"_s)}}, u"/"_s);
    }
    if (top == u"transfers" && size == 1) return screen(u"TransfersPage"_s, 1);
    if (top == u"devices" && size == 1) return screen(u"DevicesPage"_s, 2);
    if (top == u"settings" && size == 1) return screen(u"SettingsPage"_s, 3);
    if (top == u"settings" && size == 2 && s[1] == u"privacy") return screen(u"PrivacyPage"_s, 3, {}, u"/settings"_s);
    if (top == u"settings" && size == 2 && s[1] == u"feedback") return screen(u"FeedbackPage"_s, 3, {}, u"/settings"_s);
    if (top == u"trash" && size == 1) return screen(u"TrashScreen"_s, 4);
    if (top == u"imported" && size == 1) return screen(u"ImportedScreen"_s, 5);
    if (top == u"peers" && size == 1)
        return screen(u"NearbyScreen"_s, 6, {{u"chat"_s, optionalText(parsed.first(u"chat"_s))}});
    if (top == u"peers" && size == 3 && s[1] == u"batch")
        return screen(u"TransferBatchScreen"_s, 6, {{u"id"_s, s[2]}}, u"/peers"_s);
    if (top == u"private" && size == 1) return screen(u"PrivateScreen"_s, 7);
    // The viewer belongs to no branch and has no parent location. Its scope comes entirely from
    // the query.
    if (top == u"viewer" && size == 2) {
        return screen(u"ViewerScreen"_s, std::nullopt,
                      {{u"id"_s, s[1]},
                       {u"album"_s, optionalText(parsed.first(u"album"_s))},
                       {u"trash"_s, isExactlyOne(parsed.first(u"trash"_s))},
                       {u"imported"_s, isExactlyOne(parsed.first(u"imported"_s))},
                       {u"private"_s, isExactlyOne(parsed.first(u"private"_s))}});
    }
    return std::nullopt;
}

QString conversationLocation(const QString& peerKey) { return u"/peers?chat="_s + encodeQueryComponent(peerKey); }

QString receivedBatchLocation(const QString& batchId) { return u"/peers/batch/"_s + encodeUriComponent(batchId); }

QString viewerLocation(const QString& itemKey, const ViewerScope& scope) {
    // Encoding the slash in the key keeps it one segment, as the viewer route needs exactly two:
    // "d1/a2" gives "/viewer/d1%2Fa2".
    QString location = u"/viewer/"_s + encodeUriComponent(itemKey);
    // The first scope that applies decides the query. An album hides all the flags, and trash
    // hides imported; only the private space combines with trash.
    if (scope.album) return location + u"?album="_s + encodeQueryComponent(*scope.album);
    if (scope.privateSpace) return location + (scope.trash ? u"?private=1&trash=1"_s : u"?private=1"_s);
    if (scope.trash) return location + u"?trash=1"_s;
    if (scope.imported) return location + u"?imported=1"_s;
    return location;
}

}  // namespace tl
