#include "app/database/store/library_path.h"

#include <QDir>
#include <QStringList>

namespace tl {

std::optional<QString> resolveLibraryPath(const QString& root, const QString& relativePath) {
    if (relativePath.isEmpty() || relativePath.startsWith(QLatin1Char('/')) ||
        relativePath.contains(QLatin1Char('\\')) || relativePath.contains(QChar(u'\0')))
        return std::nullopt;
    for (const QString& segment : relativePath.split(QLatin1Char('/')))
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String("..")) return std::nullopt;
    const QString base = QDir::cleanPath(root);
    const QString resolved = QDir::cleanPath(base + QLatin1Char('/') + relativePath);
    if (!resolved.startsWith(base + QLatin1Char('/'))) return std::nullopt;
    return resolved;
}

QString lastSegment(const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

QString extensionOf(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? fileName.mid(dot) : QString();
}

QString withoutExtension(const QString& fileName) {
    return fileName.left(fileName.size() - extensionOf(fileName).size());
}

}  // namespace tl
