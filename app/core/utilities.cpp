/*
 * Stateless helpers for random tokens, SHA-256 hashes, secret comparison, a thread check and text
 * shortening; text is hashed through its UTF-8 bytes.
 */
#include "app/core/utilities.h"

#include "app/core/openssl_threads.h"
#include "app/core/sha256_digest.h"

#include <QCoreApplication>
#include <QThread>

#include <openssl/rand.h>

#include <stdexcept>

namespace tl {

QString randomToken(int byteCount) {
    if (byteCount <= 0) return {};
    QByteArray bytes(byteCount, Qt::Uninitialized);
    releaseOpenSslStateWithThread();
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), byteCount) != 1)
        throw std::runtime_error("secure random source failed");
    // Base64 turns 3 bytes into 4 characters, so 32 bytes give 43 characters once the padding is
    // left off.
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

bool isUiThread() {
    const QCoreApplication* application = QCoreApplication::instance();
    return !application || QThread::currentThread() == application->thread();
}

QString sha256Hex(const QByteArray& bytes) {
    Sha256Digest digest;
    digest.add(bytes);
    return digest.hex();
}

QString tokenHash(const QString& text) { return sha256Hex(text.toUtf8()); }

bool constantTimeEquals(QStringView a, QStringView b) {
    if (a.size() != b.size()) return false;
    char16_t difference = 0;
    // Differing bits pile up in difference and the loop runs to the end, so no early exit tells
    // where the texts part.
    for (qsizetype i = 0; i < a.size(); ++i) difference |= char16_t(a[i].unicode() ^ b[i].unicode());
    return difference == 0;
}

QString shortId(const QString& id) { return id.size() <= 8 ? id : id.left(8); }

QString truncateUtf8(const QString& text, int byteLimit) {
    if (byteLimit <= 0) return {};
    if (text.toUtf8().size() <= byteLimit) return text;
    // Walk code points, counting their UTF-8 length, and stop before the one that would not fit.
    qsizetype bytes = 0, end = 0;
    for (qsizetype i = 0; i < text.size();) {
        const char32_t cp = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()
                                ? QChar::surrogateToUcs4(text[i], text[i + 1])
                                : char32_t(text[i].unicode());
        // A code point above 0xFFFF takes two UTF-16 units, so i steps over the pair and the cut
        // cannot fall inside it.
        const int units = cp > 0xFFFF ? 2 : 1;
        const int width = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        // For "aé€" and a limit of 5, the widths 1 and 2 use 3 bytes; the 3 bytes of "€" would
        // make 6, so end stays at 2.
        if (bytes + width > byteLimit) break;
        bytes += width;
        i += units;
        end = i;
    }
    return text.left(end);
}

}  // namespace tl
