/*
 * Turns a phone's mutation request into a checked batch, and the batch back into JSON and text.
 * Reading goes from the batch id to the length of the operation list, then through each operation,
 * and last to the item total. The first broken rule throws, so a caller gets a whole batch or
 * none. Lookups give a shared JSON null for an absent key, which lets absent and null values take
 * one path.
 */
#include "app/servers/phone_library/mutation_batch.h"

#include "app/core/format_error.h"

#include <QStringList>

#include <algorithm>
#include <limits>

namespace tl {
namespace {

[[noreturn]] void invalid(const char* key) {
    throw FormatError(QStringLiteral("Invalid field"), QString::fromLatin1(key));
}

// The text of a JSON value when it is a text of `min` to `max` characters (after trimming when asked).
bool isTextOfLength(const Json& value, qsizetype min, qsizetype max, bool trimmed = false) {
    // The type test comes first because reading a text out of another JSON type throws the JSON
    // library's own error.
    if (!value.is_string()) return false;
    QString text = toQString(value.get<std::string>());
    // Trimming is for measuring alone: a title of three spaces counts as 0 and is refused, while "
    // Trip " counts as 4 and stays untrimmed in the arguments.
    if (trimmed) text = text.trimmed();
    return text.size() >= min && text.size() <= max;
}

// The member of an object, or null when it has none.
const Json& member(const Json& object, const char* key) {
    // Being static, the null outlives the call, so the returned reference stays valid; a found
    // member lives as long as `object` does.
    static const Json none;
    const auto found = object.find(key);
    return found == object.end() ? none : *found;
}

MutationOp parseOp(const Json& entry) {
    if (!entry.is_object()) invalid("ops");
    MutationOp op;
    const Json& name = member(entry, "op");
    // The upper limit can't be exceeded, so this refuses an empty text or another type. Names
    // unknown here pass.
    if (!isTextOfLength(name, 1, std::numeric_limits<qsizetype>::max())) invalid("op");
    op.op = toQString(name.get<std::string>());
    const Json& target = member(entry, "target");
    if (!isTextOfLength(target, 1, 1024)) invalid("target");
    op.target = toQString(target.get<std::string>());
    if (const Json& version = member(entry, "base_version"); !version.is_null()) {
        // An integer that a signed 64-bit number holds.
        if (!version.is_number_integer() ||
            (version.is_number_unsigned() && version.get<std::uint64_t>() > std::uint64_t(INT64_MAX)))
            invalid("base_version");
        // Reached once the value is known to fit: 9223372036854775807 passes, while one more would
        // wrap to a negative number here.
        op.baseVersion = version.get<qint64>();
    }
    if (const Json& args = member(entry, "args"); !args.is_null()) {
        if (!args.is_object()) invalid("args");
        op.args = args;
    }
    // The arguments needed depend on the operation; album_delete and names not listed here get no
    // argument check.
    if (op.op == QLatin1String("album_create") || op.op == QLatin1String("album_rename")) {
        if (!isTextOfLength(member(op.args, "title"), 1, 100, true)) invalid("title");
    } else if (op.op == QLatin1String("album_add") || op.op == QLatin1String("album_remove")) {
        const Json& items = member(op.args, "items");
        if (!items.is_array()) invalid("items");
        for (const Json& item : items)
            if (!isTextOfLength(item, 1, 1024)) invalid("items");
    }
    return op;
}

}  // namespace

MutationBatch MutationBatch::fromJson(const Json& body) {
    MutationBatch batch;
    const Json& id = member(body, "mutation_id");
    if (!isTextOfLength(id, 1, 64)) invalid("mutation_id");
    batch.mutationId = toQString(id.get<std::string>());
    const Json& ops = member(body, "ops");
    // The length is checked before any entry is parsed, so an oversized list costs no parsing.
    if (!ops.is_array() || ops.empty() || qsizetype(ops.size()) > kMaxOps) invalid("ops");
    for (const Json& entry : ops) batch.ops.append(parseOp(entry));
    // The total spans operations: three with 150 items each make 450 and are refused, though each
    // list is fine alone.
    if (batch.itemCount() > kMaxItems) invalid("items");
    return batch;
}

// Repeated items count each time. Texts are picked out one by one because "items" is not
// type-checked for operations other than album_add and album_remove.
qsizetype MutationBatch::itemCount() const {
    qsizetype count = 0;
    for (const MutationOp& op : ops)
        if (const Json& items = member(op.args, "items"); items.is_array())
            count += std::count_if(items.begin(), items.end(), [](const Json& item) { return item.is_string(); });
    return count;
}

Json MutationBatch::toJson() const {
    Json list = Json::array();
    for (const MutationOp& op : ops) list.push_back(op.toJson());
    return Json{{"mutation_id", toStd(mutationId)}, {"ops", std::move(list)}};
}

QString MutationBatch::toString() const {
    QStringList texts;
    for (const MutationOp& op : ops) texts << op.toString();
    return QStringLiteral("MutationBatch(mutationId: %1, ops: [%2])").arg(mutationId, texts.join(QLatin1String(", ")));
}

bool isAlbumOperation(const QString& op) {
    static const QStringList names{QStringLiteral("album_create"), QStringLiteral("album_rename"),
                                   QStringLiteral("album_delete"), QStringLiteral("album_add"),
                                   QStringLiteral("album_remove")};
    return names.contains(op);
}

}  // namespace tl
