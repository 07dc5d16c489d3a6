/*
 * Turns media requests into calls on one method channel, packing the arguments into a map and
 * reading typed results out of the answers. A failed call throws into the awaiting caller, except
 * in captureDate, which reports it as no date. Each coroutine takes its texts by value, so its
 * frame owns them while the call is pending.
 */
#include "app/shell/media_channel_client.h"

namespace tl {
namespace {

// The arguments map of a call: text keys and their values. Built outside the coroutines, whose frames
// cannot hold the braced lists of text literals.
ChannelValue arguments(std::initializer_list<std::pair<const char*, ChannelValue>> entries) {
    ChannelMap map;
    for (const auto& [key, value] : entries) map.emplace(ChannelValue(QString::fromUtf8(key)), value);
    return map;
}

ChannelValue thumbnailArguments(const QString& source, const QString& out, int size) {
    return arguments({{"source", source}, {"out", out}, {"size", qint32(size)}});
}

ChannelValue pathsArguments(const QStringList& paths) {
    ChannelList list;
    for (const QString& path : paths) list.emplace_back(path);
    return arguments({{"paths", list}});
}

ChannelValue oneArgument(const char* key, const QString& value) { return arguments({{key, value}}); }

}  // namespace

QString name(MediaCodec codec) {
    switch (codec) {
        case MediaCodec::heif:
            return QStringLiteral("heif");
        case MediaCodec::hevc:
            return QStringLiteral("hevc");
    }
    // Reached only by a value outside the enum. These names are also the keys that missingCodecs
    // looks up in the host's answer.
    return {};
}

MediaChannelClient::MediaChannelClient(ChannelMessenger& messenger)
    : channel_(messenger, QStringLiteral("tavo.tessa_line/media")) {}

QCoro::Task<void> MediaChannelClient::thumbnail(QString source, QString out, int size) {
    co_await channel_.call(QStringLiteral("thumbnail"), thumbnailArguments(source, out, size));
}

QCoro::Task<void> MediaChannelClient::reveal(QStringList paths) {
    // Completes without touching the channel, so an empty selection cannot fail.
    if (paths.isEmpty()) co_return;
    co_await channel_.call(QStringLiteral("reveal"), pathsArguments(paths));
}

QCoro::Task<void> MediaChannelClient::open(QString target) {
    co_await channel_.call(QStringLiteral("open"), oneArgument("target", target));
}

QCoro::Task<QList<MediaCodec>> MediaChannelClient::missingCodecs() {
    const ChannelValue answer = co_await channel_.call(QStringLiteral("codecs"));
    QList<MediaCodec> missing;
    for (MediaCodec codec : {MediaCodec::heif, MediaCodec::hevc}) {
        // Only an entry equal to boolean true counts as installed. With heif true and hevc false
        // or left out, the result is a list holding just hevc.
        const ChannelValue* installed = answer.find(name(codec));
        if (!installed || *installed != ChannelValue(true)) missing.append(codec);
    }
    co_return missing;
}

QCoro::Task<std::optional<DateTime>> MediaChannelClient::captureDate(QString path) {
    try {
        const ChannelValue answer = co_await channel_.call(QStringLiteral("captureDate"), oneArgument("path", path));
        // An answer that is not text gives a null pointer here and so no date.
        const QString* text = answer.getIf<QString>();
        co_return text ? DateTime::parseIso8601(*text) : std::nullopt;
    } catch (const std::exception&) {
        // The caller cannot tell a failed call from a file without a date.
        co_return std::nullopt;
    }
}

}  // namespace tl
