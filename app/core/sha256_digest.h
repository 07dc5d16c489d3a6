#pragma once

#include <QByteArrayView>
#include <QString>

// OpenSSL's context type, declared here so that users need not see OpenSSL.
struct evp_md_ctx_st;

namespace tl {

// SHA-256 of bytes given piece by piece. OpenSSL computes it, with the processor's SHA instructions where there
// are any: several times as fast as a portable implementation, which matters for whole photos and videos. A
// copy carries the state so far, so that a caller can keep the digest of a prefix and go on from there later.
class Sha256Digest {
public:
    Sha256Digest();
    ~Sha256Digest();
    Sha256Digest(const Sha256Digest& other);
    Sha256Digest& operator=(const Sha256Digest& other);

    void add(QByteArrayView bytes);
    // The digest of everything added so far, as 64 lower-case hex digits; more may be added afterwards.
    QString hex() const;

private:
    evp_md_ctx_st* context_;
};

}  // namespace tl
