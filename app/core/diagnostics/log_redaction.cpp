/*
 * Takes secrets out of log records by two routes: message text goes through pattern rules, while a
 * data value is either replaced whole because of its key or sent through the same rules.
 */
#include "app/core/diagnostics/log_redaction.h"

namespace tl {
namespace {

const QString kRedacted = QStringLiteral("<redacted>");

}  // namespace

const std::vector<ReplacementRule>& redactionRules() {
    // The order matters: in "Authorization: Bearer abc" the last rule alone would take only the
    // word "Bearer" and leave "abc", so the bearer rule runs before it.
    static const std::vector<ReplacementRule> rules{
        {ecmaPattern(QStringLiteral(R"(Bearer\s+\S+)"), true), QStringLiteral("Bearer <redacted>")},
        {ecmaPattern(QStringLiteral(R"(\beyJ[A-Za-z0-9_\-]+\.[A-Za-z0-9_\-]+\.[A-Za-z0-9_\-]+)")), kRedacted},
        {ecmaPattern(QStringLiteral(R"(\b[a-z][a-z0-9+.\-]*://[^\s?#]*\?[^\s#"]*)"), true), QStringLiteral("<url>")},
        {ecmaPattern(QStringLiteral(R"(\b(token|password|secret|authorization)(\s*[=:]\s*)\S+)"), true),
         QStringLiteral("\\1\\2<redacted>")},
    };
    return rules;
}

QString redactLogText(const QString& text) { return applyRules(text, redactionRules()); }

bool isSensitiveKey(const QString& key) {
    static const QRegularExpression pattern = ecmaPattern(
        QStringLiteral(
            "token|secret|password|passwd|authorization|cookie|api_key|apikey|pairing_code|pairingcode|link"),
        true);
    // The pattern is not anchored, so a key that merely contains a word, such as "access_token",
    // matches too.
    return pattern.match(key).hasMatch();
}

LogRecord redactedRecord(const LogRecord& record) {
    LogRecord copy = record;
    copy.message = redactLogText(record.message);
    for (auto& [key, value] : copy.data) value = isSensitiveKey(key) ? kRedacted : redactLogText(value);
    return copy;
}

}  // namespace tl
