// Writes the golden byte forms of the codec tests into <folder>/codec and <folder>/method_codec, one
// file each, as the fuzzers' seed corpora.
#include "tests/engine/codec_goldens.h"

#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

bool writeAll(const QString& folder, const QList<QByteArray>& seeds) {
    if (!QDir().mkpath(folder)) return false;
    for (qsizetype index = 0; index < seeds.size(); ++index) {
        QFile file(QDir(folder).filePath(QStringLiteral("golden-%1").arg(index)));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(seeds[index]) != seeds[index].size())
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds <folder>\n");
        return 2;
    }
    const QDir root(QString::fromLocal8Bit(argv[1]));
    QList<QByteArray> values;
    for (const auto& golden : tl::test::goldens()) values.append(golden.bytes);
    QList<QByteArray> envelopes;
    for (const auto& golden : tl::test::goldenCalls()) envelopes.append(golden.bytes);
    for (const auto& golden : tl::test::goldenReplies()) envelopes.append(golden.bytes);
    const bool written = writeAll(root.filePath(QStringLiteral("codec")), values) &&
                         writeAll(root.filePath(QStringLiteral("method_codec")), envelopes);
    if (!written) std::fprintf(stderr, "fuzz_seeds: cannot write the seeds under %s\n", argv[1]);
    return written ? 0 : 1;
}
