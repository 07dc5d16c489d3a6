#pragma once

#include <QString>

#include <stdexcept>

namespace tl {

// A file's role within its item, in declaration order; `dbName` is its stored name.
enum class ResourceKind {
    photo,
    video,
    pairedVideo,
    fullSizePhoto,
    fullSizeVideo,
    fullSizePairedVideo,
    alternatePhoto,
    adjustmentData,
};

// A text that does not have the expected form; `source` is the text.
class FormatError : public std::runtime_error {
public:
    FormatError(const QString& message, const QString& source);
    const QString& message() const { return message_; }
    const QString& source() const { return source_; }

private:
    QString message_;
    QString source_;
};

QString name(ResourceKind kind);
QString dbName(ResourceKind kind);
// "ResourceKind." followed by the value's name.
QString toString(ResourceKind kind);
// The kind whose stored name is exactly the text; FormatError "Unknown resource kind" otherwise.
ResourceKind resourceKindFromDbName(const QString& text);

}  // namespace tl
