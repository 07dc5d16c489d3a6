/*
 * Rewrites ECMAScript white-space escapes for Qt's Perl-compatible engine and applies lists of
 * compiled rules. ecmaPattern walks the pattern once and tracks whether it is inside a character
 * class, because "\s" needs its own brackets outside a class and bare characters inside one.
 */
#include "app/core/diagnostics/ecma_pattern.h"

namespace tl {
namespace {

// ECMAScript's WhiteSpace and LineTerminator characters, for use inside a character class.
const QString kEcmaSpace = QStringLiteral(
    "\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}");

}  // namespace

QRegularExpression ecmaPattern(const QString& pattern, bool caseInsensitive) {
    QString translated;
    bool inClass = false;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (c == QLatin1Char('\\') && i + 1 < pattern.size()) {
            // An escape is consumed as a pair, so "\[" or "\]" never opens or closes a class.
            const QChar next = pattern[++i];
            if (next == QLatin1Char('s'))
                translated += inClass ? kEcmaSpace : QLatin1Char('[') + kEcmaSpace + QLatin1Char(']');
            else if (next == QLatin1Char('S') && !inClass)
                translated += QLatin1String("[^") + kEcmaSpace + QLatin1Char(']');
            else
                translated += c + QString(next);
            continue;
        }
        if (c == QLatin1Char('[') && !inClass)
            inClass = true;
        else if (c == QLatin1Char(']') && inClass)
            inClass = false;
        translated += c;
    }
    QRegularExpression expression(
        translated, caseInsensitive ? QRegularExpression::CaseInsensitiveOption : QRegularExpression::NoPatternOption);
    // Compiles the pattern now instead of at its first matches, which suits expressions that are
    // kept and reused.
    expression.optimize();
    return expression;
}

QString applyRules(QString text, const std::vector<ReplacementRule>& rules) {
    for (const ReplacementRule& rule : rules) text.replace(rule.pattern, rule.replacement);
    return text;
}

}  // namespace tl
