/*
 * Wraps an OpenSSL digest context that each object owns alone: copying duplicates the running
 * state, and the destructor frees it. Every path into OpenSSL first registers the thread's state
 * for release, as an object may be used on a thread other than its maker's.
 */
#include "app/core/sha256_digest.h"

#include "app/core/openssl_threads.h"

#include <QByteArray>

#include <openssl/evp.h>

#include <new>
#include <stdexcept>

namespace tl {
namespace {

EVP_MD_CTX* newContext() {
    releaseOpenSslStateWithThread();
    return EVP_MD_CTX_new();
}

}  // namespace

Sha256Digest::Sha256Digest() : context_(newContext()) {
    if (!context_) throw std::bad_alloc();
    if (EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
        // The destructor does not run for a constructor that throws, so the context is freed here.
        EVP_MD_CTX_free(context_);
        throw std::runtime_error("SHA-256 is not available");
    }
}

Sha256Digest::~Sha256Digest() { EVP_MD_CTX_free(context_); }

Sha256Digest::Sha256Digest(const Sha256Digest& other) : context_(newContext()) {
    if (!context_) throw std::bad_alloc();
    if (EVP_MD_CTX_copy_ex(context_, other.context_) != 1) {
        EVP_MD_CTX_free(context_);
        throw std::runtime_error("SHA-256 failed");
    }
}

Sha256Digest& Sha256Digest::operator=(const Sha256Digest& other) {
    releaseOpenSslStateWithThread();
    if (this != &other && EVP_MD_CTX_copy_ex(context_, other.context_) != 1) throw std::runtime_error("SHA-256 failed");
    return *this;
}

void Sha256Digest::add(QByteArrayView bytes) {
    // An empty view may hold a null pointer and would not change the digest.
    if (bytes.isEmpty()) return;
    releaseOpenSslStateWithThread();
    if (EVP_DigestUpdate(context_, bytes.data(), size_t(bytes.size())) != 1) throw std::runtime_error("SHA-256 failed");
}

QString Sha256Digest::hex() const {
    // Finishing works on a copy, so the running digest can go on.
    EVP_MD_CTX* finishing = newContext();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A failed allocation stops the chain at once; freeing null below is allowed.
    const bool done = finishing && EVP_MD_CTX_copy_ex(finishing, context_) == 1 &&
                      EVP_DigestFinal_ex(finishing, digest, &length) == 1;
    EVP_MD_CTX_free(finishing);
    if (!done) throw std::runtime_error("SHA-256 failed");
    // The 32 digest bytes give 64 digits; length leaves out the unused rest of the buffer.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
}

}  // namespace tl
