#include "app/database/store/safe_folder_name.h"

#include <QRegularExpression>

namespace tl {

// Folder names follow the strictest rules of the systems a library lives on (Windows' refused characters,
// reserved device names and trailing dots), so that a library folder copied to another computer keeps
// every folder it names.
QString safeFolderName(const QString& name, const QString& fallback) {
    static const QRegularExpression refused(QStringLiteral("[\\x{0000}-\\x{001F}<>:\"/\\\\|?*]"));
    static const QRegularExpression trailingDotsAndBlanks(QStringLiteral("[. ]+\\z"));
    static const QRegularExpression reserved(
        QRegularExpression::anchoredPattern(QStringLiteral("(CON|PRN|AUX|NUL|COM[0-9]|LPT[0-9])(\\..*)?")),
        QRegularExpression::CaseInsensitiveOption);
    QString result = QString(name).replace(refused, QStringLiteral("_")).trimmed();
    result.remove(trailingDotsAndBlanks);
    if (result.isEmpty() || result.startsWith(QLatin1Char('.'))) return fallback;
    if (reserved.match(result).hasMatch()) return QLatin1Char('_') + result;
    return result;
}

}  // namespace tl
