/*
 * Packs method calls and their replies as StandardCodec values laid end to end, and takes them
 * apart again. The decoders pass one running offset from value to value, and atEnd finally demands
 * that it has reached the end of the bytes. The first step that fails sets the error, and the
 * steps after it are skipped, so its reason is the one reported. A reply starts with a byte for
 * its kind, and an empty reply stands for "not implemented".
 */
#include "engine/standard_method_codec.h"

#include "engine/standard_codec.h"

namespace tl {
namespace {

// These marks come before the first value of a reply and are no StandardCodec tags; encodeReply
// and decodeReply must agree on them.
constexpr char kSuccess = 'o';
constexpr char kError = 'e';

using DecodeError = StandardCodec::DecodeError;

std::optional<QString> decodeStringAt(QByteArrayView bytes, qsizetype& offset, DecodeError* error) {
    std::optional<ChannelValue> value = StandardCodec::decodeAt(bytes, offset, error);
    if (!value) return std::nullopt;
    const QString* text = value->getIf<QString>();
    // The value is well-formed but of another kind, such as an int32 where the method name
    // belongs. StandardCodec saw no error there, so it is set here.
    if (!text) {
        if (error) *error = DecodeError::malformed;
        return std::nullopt;
    }
    // A copy, since `text` points into the local value.
    return *text;
}

// None for a value that is not followed by exactly the end of `bytes`.
template <typename T>
std::optional<T> atEnd(std::optional<T> value, QByteArrayView bytes, qsizetype offset, DecodeError* error) {
    // An empty value passes through untouched, so the error of the step that failed stays in
    // place.
    if (value && offset != bytes.size()) {
        if (error) *error = DecodeError::malformed;
        return std::nullopt;
    }
    return value;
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

MethodReply MethodReply::success(ChannelValue value) {
    MethodReply reply;
    reply.kind = Kind::success;
    reply.value = std::move(value);
    return reply;
}

MethodReply MethodReply::error(QString code, QString message, ChannelValue details) {
    MethodReply reply;
    reply.kind = Kind::error;
    reply.code = std::move(code);
    reply.message = std::move(message);
    reply.details = std::move(details);
    return reply;
}

// A default MethodReply has this kind already, with all other fields empty.
MethodReply MethodReply::notImplemented() { return MethodReply(); }

QString MethodReply::toString() const {
    return QStringLiteral("MethodReply(kind: %1, value: %2, code: %3, message: %4, details: %5)")
        .arg(kindName(kind), value.toString(), code, message, details.toString());
}

QByteArray StandardMethodCodec::encodeMethodCall(const MethodCall& call) {
    QByteArray out;
    // The name is written with its tag and size, so the reader knows where the arguments begin.
    // The method "go" with null arguments gives five bytes: 's', 02, 'g', 'o', 'N'.
    StandardCodec::encodeTo(out, ChannelValue(call.method));
    StandardCodec::encodeTo(out, call.arguments);
    return out;
}

std::optional<MethodCall> StandardMethodCodec::decodeMethodCall(QByteArrayView bytes, DecodeError* error) {
    qsizetype offset = 0;
    std::optional<QString> method = decodeStringAt(bytes, offset, error);
    if (!method) return std::nullopt;
    std::optional<ChannelValue> arguments = StandardCodec::decodeAt(bytes, offset, error);
    if (!arguments) return std::nullopt;
    // The offset now stands behind both values; any byte after the arguments makes the call
    // malformed.
    return atEnd(std::optional(MethodCall{std::move(*method), std::move(*arguments)}), bytes, offset, error);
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
            StandardCodec::encodeTo(out, ChannelValue(reply.code));
            StandardCodec::encodeTo(out, ChannelValue(reply.message));
            StandardCodec::encodeTo(out, reply.details);
            break;
        // Writes nothing. It cannot be confused with a success that carries null, which is the two
        // bytes 'o' and 'N'.
        case MethodReply::Kind::notImplemented:
            break;
    }
    return out;
}

std::optional<MethodReply> StandardMethodCodec::decodeReply(QByteArrayView bytes, DecodeError* error) {
    // Must come before bytes[0] is read below.
    if (bytes.isEmpty()) return MethodReply::notImplemented();
    // Starts behind the kind byte, which is no part of the first value.
    qsizetype offset = 1;
    std::optional<MethodReply> reply;
    if (bytes[0] == kSuccess) {
        std::optional<ChannelValue> value = StandardCodec::decodeAt(bytes, offset, error);
        if (value) reply = MethodReply::success(std::move(*value));
    } else if (bytes[0] == kError) {
        std::optional<QString> code = decodeStringAt(bytes, offset, error);
        // Each part is read only if the one before it succeeded, because the offset is unspecified
        // after a failure.
        std::optional<QString> message = code ? decodeStringAt(bytes, offset, error) : std::nullopt;
        std::optional<ChannelValue> details = message ? StandardCodec::decodeAt(bytes, offset, error) : std::nullopt;
        if (details) reply = MethodReply::error(std::move(*code), std::move(*message), std::move(*details));
    } else if (error) {
        *error = DecodeError::malformed;
    }
    // An unknown kind byte arrives here as an empty reply with its error set, and atEnd hands it
    // on unchanged.
    return atEnd(std::move(reply), bytes, offset, error);
}

}  // namespace tl
