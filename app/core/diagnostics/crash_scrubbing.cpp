/*
 * Takes personal and secret data out of a crash event, with one ordered list of text rules at the
 * bottom of every path. scrubCrashEvent drops some fields outright and hands others to helpers for
 * breadcrumbs, nested values and optional texts, which end in scrubCrashText. In nested values the
 * key decides first: a matching key hides its value without the text rules running. The patterns
 * are built on first use and shared afterwards.
 */
#include "app/core/diagnostics/crash_scrubbing.h"

#include <algorithm>

namespace tl {
namespace {

const QString kRedacted = QStringLiteral("<redacted>");

// What follows a user folder or a drive letter: anything up to white space, a quote, "<", ">", ",", ";" or ")".
const QString kPathTail = QStringLiteral(R"([^\s'"<>,;)]*)");

// An absent text stays absent instead of turning into an empty one.
std::optional<QString> scrubbed(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    return scrubCrashText(*text);
}

bool isNativeHeaderFrame(const CrashFrame& frame) {
    // An instruction address marks a real frame, so such a frame is kept whatever its text says.
    if (frame.instructionAddr) return false;
    // Either field may hold the header text. Trimming removes the joining space when one is
    // missing, so a function "*** *** *** ***" without a path still matches at the pattern's ^
    // anchor.
    const QString text =
        (frame.absPath.value_or(QString()) + QLatin1Char(' ') + frame.function.value_or(QString())).trimmed();
    return nativeHeaderPattern().match(text).hasMatch();
}

}  // namespace

const QRegularExpression& crashKeyPattern() {
    static const QRegularExpression pattern =
        ecmaPattern(QStringLiteral("token|code|key|secret|password|fingerprint|link|auth|cert|cookie"), true);
    return pattern;
}

const std::vector<ReplacementRule>& crashValuePatterns() {
    // Order matters: the URL rule runs before the path rules, which would otherwise take
    // "/home/..." and the query out of a URL and leave its scheme and host behind. The
    // placeholders match no later rule. The last rule needs 24 characters and a digit: 24 letters
    // alone stay, 23 letters and a digit are replaced.
    static const std::vector<ReplacementRule> rules{
        {ecmaPattern(QStringLiteral(R"(Bearer\s+\S+)"), true), QStringLiteral("Bearer <redacted>")},
        {ecmaPattern(QStringLiteral(R"(\b[a-z][a-z0-9+.\-]*://[^\s?#]*\?[^\s#]*)"), true), QStringLiteral("<url>")},
        {ecmaPattern(QStringLiteral(R"((?:file://)?~?/(?:Users|home|private|var|Volumes|tmp|Library|System|)"
                                    R"(Applications|mnt|media|storage|data|sdcard)\b)") +
                     kPathTail),
         QStringLiteral("<path>")},
        {ecmaPattern(QStringLiteral(R"(\b[A-Za-z]:\\)") + kPathTail), QStringLiteral("<path>")},
        {ecmaPattern(QStringLiteral(R"([\w.+\-]+@[\w\-]+(?:\.[\w\-]+)+)")), QStringLiteral("<email>")},
        {ecmaPattern(QStringLiteral(R"(\b(?:\d{1,3}\.){3}\d{1,3}\b)")), QStringLiteral("<ip>")},
        {ecmaPattern(QStringLiteral(R"(\b(?:fe80|fc[0-9a-f]{2}|fd[0-9a-f]{2})(?::[0-9a-f]{0,4}){1,7})"), true),
         QStringLiteral("<ip>")},
        {ecmaPattern(QStringLiteral(R"(\b(?:[0-9A-Fa-f]{2}:){15,}[0-9A-Fa-f]{2}\b)")), kRedacted},
        {ecmaPattern(QStringLiteral(R"(\b[0-9A-Fa-f]{32,}\b)")), kRedacted},
        {ecmaPattern(QStringLiteral(R"((?=[A-Za-z_\-]*\d)[A-Za-z0-9_\-]{24,}={0,2})")), kRedacted},
    };
    return rules;
}

const QRegularExpression& nativeHeaderPattern() {
    static const QRegularExpression pattern = ecmaPattern(
        QStringLiteral(R"(^(\*{3} ?){4,}$|\bpid: \d+, tid: |\bos: \S+ arch: |build_id: '|dso_base: |instructions: )"));
    return pattern;
}

QString scrubCrashText(const QString& text) { return applyRules(text, crashValuePatterns()); }

Json scrubCrashValue(const Json& value) {
    if (value.is_string()) return toStd(scrubCrashText(toQString(value.get<std::string>())));
    if (value.is_object()) {
        Json result = Json::object();
        for (const auto& [key, item] : value.items()) {
            // A null under a secret-looking key stays null, which still shows that nothing was
            // set; a whole object or list under such a key becomes the one text.
            const bool secret = !item.is_null() && crashKeyPattern().match(toQString(key)).hasMatch();
            result[key] = secret ? Json(toStd(kRedacted)) : scrubCrashValue(item);
        }
        return result;
    }
    if (value.is_array()) {
        Json result = Json::array();
        for (const Json& item : value) result.push_back(scrubCrashValue(item));
        return result;
    }
    return value;
}

std::optional<CrashBreadcrumb> scrubCrashBreadcrumb(std::optional<CrashBreadcrumb> breadcrumb) {
    if (!breadcrumb) return std::nullopt;
    // The space keeps a type and a category from forming a match across their border, and lower
    // case lets "HTTP" match.
    const QString kind =
        (breadcrumb->type.value_or(QString()) + QLatin1Char(' ') + breadcrumb->category.value_or(QString())).toLower();
    if (kind.contains(QLatin1String("http")) || kind.contains(QLatin1String("network"))) return std::nullopt;
    breadcrumb->message = scrubbed(breadcrumb->message);
    if (breadcrumb->data) breadcrumb->data = scrubCrashValue(*breadcrumb->data);
    return breadcrumb;
}

CrashEvent scrubCrashEvent(CrashEvent event) {
    event.user.reset();
    event.serverName.reset();
    event.request.reset();
    if (event.extra) event.extra = scrubCrashValue(*event.extra);
    for (auto& tag : event.tags) tag.second = scrubCrashText(tag.second);

    std::vector<CrashBreadcrumb> kept;
    for (CrashBreadcrumb& breadcrumb : event.breadcrumbs)
        if (std::optional<CrashBreadcrumb> scrubbedCrumb = scrubCrashBreadcrumb(std::move(breadcrumb)))
            kept.push_back(std::move(*scrubbedCrumb));
    event.breadcrumbs = std::move(kept);

    const auto device = event.contexts.find("device");
    // Erasing by key needs an object, so a device entry of another type is left as it is.
    if (device != event.contexts.end() && device->is_object()) device->erase("name");

    for (CrashException& exception : event.exceptions) {
        exception.value = scrubbed(exception.value);
        if (!exception.stackTrace) continue;
        std::vector<CrashFrame>& frames = exception.stackTrace->frames;
        // Header frames go before the loop below, so they are judged by their original text and
        // not scrubbed for nothing.
        frames.erase(std::remove_if(frames.begin(), frames.end(), isNativeHeaderFrame), frames.end());
        for (CrashFrame& frame : frames) {
            frame.absPath = scrubbed(frame.absPath);
            frame.fileName = scrubbed(frame.fileName);
        }
    }
    return event;
}

}  // namespace tl
