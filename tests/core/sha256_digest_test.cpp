#include "app/core/sha256_digest.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <algorithm>

namespace tl {
namespace {

// Known digests, fed in pieces of several sizes (ones that cross the 64-byte block edge and ones that do not);
// the digest read midway leaves the running one as it was.
TEST(Sha256Digest, PiecesGiveTheDigestOfTheWhole) {
    const QByteArray twoBlocks("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq");
    const QByteArray million(1000000, 'a');
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* digest;
    };
    const Case cases[] = {
        {"nothing", {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"two blocks", twoBlocks, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"a million a", million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        for (const qsizetype piece :
             {qsizetype(1), qsizetype(63), qsizetype(64), qsizetype(1000), qsizetype(1 << 20)}) {
            Sha256Digest digest;
            QString midway;
            for (qsizetype at = 0; at < c.bytes.size(); at += piece) {
                digest.add(QByteArrayView(c.bytes).sliced(at, std::min(piece, c.bytes.size() - at)));
                if (midway.isEmpty() && at >= c.bytes.size() / 2) midway = digest.hex();
            }
            EXPECT_EQ(digest.hex(), QString::fromLatin1(c.digest)) << c.name << " in pieces of " << piece;
            if (c.bytes.size() > 1) {
                EXPECT_NE(midway, digest.hex()) << c.name;
            }
        }
    }
}

}  // namespace
}  // namespace tl
