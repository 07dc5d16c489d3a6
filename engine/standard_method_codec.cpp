#include "engine/standard_method_codec.h"

#include "engine/standard_codec.h"

namespace tl {
namespace {

constexpr char kSuccess = 'o';
constexpr char kError = 'e';

std::optional<QString> decodeStringAt(QByteArrayView bytes, qsizetype& offset) {
    std::optional<EncodableValue> value = StandardCodec::decodeAt(bytes, offset);
    if (!value) return std::nullopt;
    const QString* text = value->getIf<QString>();
    if (!text) return std::nullopt;
    return *text;
}

}  // namespace

QString MethodCall::toString() const {
    return QStringLiteral("MethodCall(method: %1, arguments: %2)").arg(method, arguments.toString());
}

QString MethodReply::kindName(Kind kind) {
    switch (kind) {
        case Kind::success:
            return QStringLiteral("success");
        case Kind::error:
            return QStringLiteral("error");
        case Kind::notImplemented:
            return QStringLiteral("notImplemented");
    }
    return {};
}

MethodReply MethodReply::success(EncodableValue value) {
    MethodReply reply;
    reply.kind = Kind::success;
    reply.value = std::move(value);
    return reply;
}

MethodReply MethodReply::error(QString code, QString message, EncodableValue details) {
    MethodReply reply;
    reply.kind = Kind::error;
    reply.code = std::move(code);
    reply.message = std::move(message);
    reply.details = std::move(details);
    return reply;
}

MethodReply MethodReply::notImplemented() { return MethodReply(); }

QString MethodReply::toString() const {
    return QStringLiteral("MethodReply(kind: %1, value: %2, code: %3, message: %4, details: %5)")
        .arg(kindName(kind), value.toString(), code, message, details.toString());
}

QByteArray StandardMethodCodec::encodeMethodCall(const MethodCall& call) {
    QByteArray out;
    StandardCodec::encodeTo(out, EncodableValue(call.method));
    StandardCodec::encodeTo(out, call.arguments);
    return out;
}

std::optional<MethodCall> StandardMethodCodec::decodeMethodCall(QByteArrayView bytes) {
    qsizetype offset = 0;
    std::optional<QString> method = decodeStringAt(bytes, offset);
    if (!method) return std::nullopt;
    std::optional<EncodableValue> arguments = StandardCodec::decodeAt(bytes, offset);
    if (!arguments || offset != bytes.size()) return std::nullopt;
    return MethodCall{std::move(*method), std::move(*arguments)};
}

QByteArray StandardMethodCodec::encodeReply(const MethodReply& reply) {
    QByteArray out;
    switch (reply.kind) {
        case MethodReply::Kind::success:
            out.append(kSuccess);
            StandardCodec::encodeTo(out, reply.value);
            break;
        case MethodReply::Kind::error:
            out.append(kError);
            StandardCodec::encodeTo(out, EncodableValue(reply.code));
            StandardCodec::encodeTo(out, EncodableValue(reply.message));
            StandardCodec::encodeTo(out, reply.details);
            break;
        case MethodReply::Kind::notImplemented:
            break;
    }
    return out;
}

std::optional<MethodReply> StandardMethodCodec::decodeReply(QByteArrayView bytes) {
    if (bytes.isEmpty()) return MethodReply::notImplemented();
    qsizetype offset = 1;
    std::optional<MethodReply> reply;
    if (bytes[0] == kSuccess) {
        std::optional<EncodableValue> value = StandardCodec::decodeAt(bytes, offset);
        if (value) reply = MethodReply::success(std::move(*value));
    } else if (bytes[0] == kError) {
        std::optional<QString> code = decodeStringAt(bytes, offset);
        std::optional<QString> message = code ? decodeStringAt(bytes, offset) : std::nullopt;
        std::optional<EncodableValue> details = message ? StandardCodec::decodeAt(bytes, offset) : std::nullopt;
        if (details) reply = MethodReply::error(std::move(*code), std::move(*message), std::move(*details));
    }
    if (!reply || offset != bytes.size()) return std::nullopt;
    return reply;
}

}  // namespace tl
