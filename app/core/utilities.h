#pragma once

#include <QByteArray>
#include <QRegularExpressionMatch>
#include <QString>

namespace tl {

// URL-safe base64 (RFC 4648 section 5) of `byteCount` secure random bytes, without padding.
QString randomToken(int byteCount = 32);

// True on the thread of the application object, or before there is one: the thread that view models, bindings
// and the other UI-side state live on.
bool isUiThread();

// SHA-256 of bytes as 64 lower-case hex digits.
QString sha256Hex(const QByteArray& bytes);

// SHA-256 over the UTF-8 encoding of a text, as lower-case hex.
QString tokenHash(const QString& text);

// Whether two texts are equal, found in a time that depends on their length only, not on where they differ:
// for comparing secrets (codes, token hashes) with what a peer sent.
bool constantTimeEquals(QStringView a, QStringView b);

// An id cut to its first 8 characters, for log data.
QString shortId(const QString& id);

// The text shortened from its end, by whole code points, until its UTF-8 encoding fits in `byteLimit` bytes.
QString truncateUtf8(const QString& text, int byteLimit);

// Small callbacks that sequence and map operations share.
inline bool isNonEmptyText(const QString& text) { return !text.isEmpty(); }
inline int plusOne(int count) { return count + 1; }
// A backslash followed by the whole matched text.
inline QString escapeMatch(const QRegularExpressionMatch& match) { return QLatin1Char('\\') + match.captured(0); }
// A predicate that holds for elements whose first field (their key) equals `key`.
template <typename Key>
auto hasKey(Key key) {
    return [key = std::move(key)](const auto& element) { return element.first == key; };
}

}  // namespace tl
