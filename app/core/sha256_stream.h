#pragma once

#include <QString>

#include <cstddef>

struct evp_md_ctx_st;

namespace tl {

// A SHA-256 fed piece by piece. A copy carries the state so far, so a caller can keep the digest of a prefix
// and go on from there later. Not for use from two threads at once.
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream& other);
    Sha256Stream& operator=(const Sha256Stream& other);

    void add(const char* data, std::size_t size);
    // The digest of everything added so far, as 64 lower-case hex digits; adding may go on afterwards.
    QString hex() const;

private:
    evp_md_ctx_st* context_;
};

}  // namespace tl
