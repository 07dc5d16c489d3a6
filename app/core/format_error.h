#pragma once

#include <QString>

#include <stdexcept>

namespace tl {

// A text or request that does not have the expected form: an unknown stored name, malformed JSON, an invalid
// field, a number that does not fit. `source` is the offending text where there is one; it is kept out of the
// message, which may be sent to a peer.
class FormatError : public std::runtime_error {
public:
    explicit FormatError(const QString& message, const QString& source = {});
    const QString& message() const { return message_; }
    const QString& source() const { return source_; }

private:
    QString message_;
    QString source_;
};

}  // namespace tl
