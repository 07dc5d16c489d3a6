#include "app/core/json.h"

namespace tl {

QByteArray jsonBytes(const Json& value) {
    return QByteArray::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

QString jsonText(const Json& value) { return QString::fromUtf8(jsonBytes(value)); }

std::optional<Json> parseJson(const QByteArray& bytes) {
    Json value = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

QString jsonValueText(const Json& value) {
    if (value.is_string()) return toQString(value.get<std::string>());
    return jsonText(value);
}

}  // namespace tl
