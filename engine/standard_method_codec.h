#pragma once

#include "engine/encodable_value.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace tl {

// One call on a method channel: the method's name and its arguments.
struct MethodCall {
    QString method;
    EncodableValue arguments;

    QString toString() const;
    bool operator==(const MethodCall&) const = default;
};

// The answer to a method call: success with a value, an error with a code, a message and details,
// or "not implemented" (the channel has no such method, or no handler at all).
struct MethodReply {
    enum class Kind { success, error, notImplemented };
    static QString kindName(Kind kind);

    Kind kind = Kind::notImplemented;
    EncodableValue value;    // success only
    QString code;            // error only
    QString message;         // error only
    EncodableValue details;  // error only

    static MethodReply success(EncodableValue value = {});
    static MethodReply error(QString code, QString message, EncodableValue details = {});
    static MethodReply notImplemented();

    QString toString() const;
    bool operator==(const MethodReply&) const = default;
};

// The envelopes of method calls and replies, built on StandardCodec values:
//   call:            the method name as a string value, then the arguments value
//   success:         'o', then the value
//   error:           'e', then the code and the message as string values, then the details value
//   not implemented: no bytes at all
class StandardMethodCodec {
public:
    static QByteArray encodeMethodCall(const MethodCall& call);
    // None when the bytes are not exactly one well-formed call.
    static std::optional<MethodCall> decodeMethodCall(QByteArrayView bytes);

    static QByteArray encodeReply(const MethodReply& reply);
    // None when the bytes are not exactly one well-formed reply.
    static std::optional<MethodReply> decodeReply(QByteArrayView bytes);
};

}  // namespace tl
