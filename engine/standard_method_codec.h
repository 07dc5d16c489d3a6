#pragma once

#include "engine/channel_value.h"
#include "engine/standard_codec.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace tl {

// One call on a method channel: the method's name and its arguments.
struct MethodCall {
    QString method;
    ChannelValue arguments;

    QString toString() const;
    bool operator==(const MethodCall&) const = default;
};

// The answer to a method call: success with a value, an error with a code, a message and details,
// or "not implemented" (the channel has no such method, or no handler at all).
struct MethodReply {
    enum class Kind { success, error, notImplemented };
    static QString kindName(Kind kind);

    Kind kind = Kind::notImplemented;
    ChannelValue value;    // success only
    QString code;          // error only
    QString message;       // error only
    ChannelValue details;  // error only

    static MethodReply success(ChannelValue value = {});
    static MethodReply error(QString code, QString message, ChannelValue details = {});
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
    // None when the bytes are not exactly one well-formed call; then `error`, when given, tells why.
    static std::optional<MethodCall> decodeMethodCall(QByteArrayView bytes,
                                                      StandardCodec::DecodeError* error = nullptr);

    static QByteArray encodeReply(const MethodReply& reply);
    // None when the bytes are not exactly one well-formed reply; then `error`, when given, tells why.
    static std::optional<MethodReply> decodeReply(QByteArrayView bytes, StandardCodec::DecodeError* error = nullptr);
};

}  // namespace tl
