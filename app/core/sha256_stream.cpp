/*
 * Keeps a running SHA-256 in an OpenSSL digest context that each object owns alone: copying
 * duplicates the state into another context and does not share the pointer, and reading the digest
 * relies on that.
 */
#include "app/core/sha256_stream.h"

#include <QByteArray>

#include <openssl/evp.h>

#include <new>

namespace tl {
namespace {

EVP_MD_CTX* newContext() {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (!context) throw std::bad_alloc();
    return context;
}

}  // namespace

Sha256Stream::Sha256Stream() : context_(newContext()) {
    if (EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
        // No destructor runs for an object whose constructor throws, so the context has to be
        // freed here or it would leak.
        EVP_MD_CTX_free(context_);
        throw std::bad_alloc();
    }
}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(context_); }

Sha256Stream::Sha256Stream(const Sha256Stream& other) : context_(newContext()) {
    if (EVP_MD_CTX_copy_ex(context_, other.context_) != 1) {
        EVP_MD_CTX_free(context_);
        throw std::bad_alloc();
    }
}

Sha256Stream& Sha256Stream::operator=(const Sha256Stream& other) {
    if (this != &other && EVP_MD_CTX_copy_ex(context_, other.context_) != 1) throw std::bad_alloc();
    return *this;
}

void Sha256Stream::add(const char* data, std::size_t size) { EVP_DigestUpdate(context_, data, size); }

QString Sha256Stream::hex() const {
    // Finalising ends a context, so it is done on a copy; context_ stays open for further add()
    // calls.
    const Sha256Stream finished(*this);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(finished.context_, digest, &length);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
}

}  // namespace tl
