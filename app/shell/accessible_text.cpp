#include "app/shell/accessible_text.h"

namespace tl {

QString AccessibleText::withoutMnemonics(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A marker shows the character after it (itself, for "&&"); a trailing one shows nothing.
        if (text[i] == u'&') {
            if (++i == text.size()) break;
        }
        shown.append(text[i]);
    }
    return shown;
}

}  // namespace tl
