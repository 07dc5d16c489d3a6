#pragma once

#include <QRegularExpression>
#include <QString>

#include <vector>

namespace tl {

// A regular expression written in ECMAScript syntax, compiled so that it matches as ECMAScript does:
// \s and \S take ECMAScript's white space (which includes the Unicode space separators, U+FEFF and the line
// separators), while \w, \d and \b stay ASCII.
QRegularExpression ecmaPattern(const QString& pattern, bool caseInsensitive = false);

// One ordered replacement rule; the replacement may refer to groups as \1, \2.
struct ReplacementRule {
    QRegularExpression pattern;
    QString replacement;
};

// The text after every rule, in order, each applied to the result of the one before.
QString applyRules(QString text, const std::vector<ReplacementRule>& rules);

}  // namespace tl
