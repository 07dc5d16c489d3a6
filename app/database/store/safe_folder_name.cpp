#include "app/database/store/safe_folder_name.h"

#include "app/core/utilities.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace tl {
namespace {

qsizetype utf8Length(QStringView text) { return text.toUtf8().size(); }

// The longest start of `text` that takes at most `room` bytes of UTF-8 and ends between two grapheme clusters;
// cut between code points when even the first cluster takes more than the room.
QString cutToBytes(const QString& text, qsizetype room) {
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0, bytes = 0;
    for (qsizetype next = clusters.toNextBoundary(); next > 0; next = clusters.toNextBoundary()) {
        bytes += utf8Length(QStringView(text).mid(end, next - end));
        if (bytes > room) break;
        end = next;
    }
    if (end == 0) return truncateUtf8(text, int(room));
    return text.left(end);
}

}  // namespace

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
    if (reserved.match(result).hasMatch()) result.prepend(QLatin1Char('_'));
    // The cut keeps the first character, which is neither a dot nor a blank.
    return fitNameLength(result);
}

QString fitNameLength(const QString& base, const QString& ending) {
    const qsizetype room = kMaxNameBytes - utf8Length(ending);
    if (utf8Length(base) <= room) return base + ending;
    QString cut = cutToBytes(base, std::max<qsizetype>(room, 0));
    while (!cut.isEmpty() && (cut.back() == QLatin1Char('.') || cut.back().isSpace())) cut.chop(1);
    return cut + ending;
}

}  // namespace tl
