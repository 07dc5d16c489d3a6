/*
 * Holds the naming rules of library files in both directions: it builds names from an asset's id,
 * time and kind, and reads kind, date or matching upload back from a name. Extensions are compared
 * in upper case throughout, through extensionUpper. canonicalStem and buildFileName define the
 * form that matchPendingUpload and dateFromCanonicalName rely on, so a change to the form has to
 * be made on both sides.
 */
#include "app/library_layout/library_files.h"

#include "app/core/utilities.h"
#include "app/database/store/library_path.h"

#include <QRegularExpression>
#include <QStringList>

namespace tl {
namespace {

// Entries have to be upper case, since lookups are made with extensionUpper. The raw formats are
// listed here as well as in rawExtensions, so a raw file also counts as a photo.
const QSet<QString>& photoExtensions() {
    static const QSet<QString> set{
        QStringLiteral("HEIC"), QStringLiteral("HEIF"), QStringLiteral("JPG"), QStringLiteral("JPEG"),
        QStringLiteral("PNG"),  QStringLiteral("GIF"),  QStringLiteral("TIF"), QStringLiteral("TIFF"),
        QStringLiteral("WEBP"), QStringLiteral("AVIF"), QStringLiteral("BMP"), QStringLiteral("DNG"),
        QStringLiteral("CR2"),  QStringLiteral("CR3"),  QStringLiteral("NEF"), QStringLiteral("ARW"),
        QStringLiteral("ORF"),  QStringLiteral("RAF"),  QStringLiteral("RW2")};
    return set;
}

const QSet<QString>& rawExtensions() {
    static const QSet<QString> set{QStringLiteral("DNG"), QStringLiteral("CR2"), QStringLiteral("CR3"),
                                   QStringLiteral("NEF"), QStringLiteral("ARW"), QStringLiteral("ORF"),
                                   QStringLiteral("RAF"), QStringLiteral("RW2")};
    return set;
}

const QSet<QString>& videoExtensions() {
    static const QSet<QString> set{QStringLiteral("MOV"), QStringLiteral("MP4"), QStringLiteral("M4V"),
                                   QStringLiteral("3GP"), QStringLiteral("AVI"), QStringLiteral("MKV")};
    return set;
}

// Marks the edited rendition in a file name; buildFileName writes it and classifyResourceKind
// looks for it, in exactly this case.
const QString kEdited = QStringLiteral("_edited");

bool isEditedKind(ResourceKind kind) {
    return kind == ResourceKind::fullSizePhoto || kind == ResourceKind::fullSizeVideo ||
           kind == ResourceKind::fullSizePairedVideo;
}

QString pad(int number, int width) { return QString::number(number).rightJustified(width, QLatin1Char('0')); }

int capturedNumber(const QRegularExpressionMatch& match, int group) { return match.captured(group).toInt(); }

// Both date patterns share this, so their first six groups must stay year, month, day, hour,
// minute and second.
DateTime localTimeOf(const QRegularExpressionMatch& match) {
    return DateTime::fromLocal(capturedNumber(match, 1), capturedNumber(match, 2), capturedNumber(match, 3),
                               capturedNumber(match, 4), capturedNumber(match, 5), capturedNumber(match, 6));
}

}  // namespace

// Gives "HEIC" for "a/b.heic" and an empty string without an extension, which is in none of the
// sets.
QString extensionUpper(const QString& path) {
    const QString extension = extensionOf(lastSegment(path));
    return extension.isEmpty() ? QString() : extension.mid(1).toUpper();
}

bool isPhotoFile(const QString& path) { return photoExtensions().contains(extensionUpper(path)); }
bool isRawFile(const QString& path) { return rawExtensions().contains(extensionUpper(path)); }
bool isVideoFile(const QString& path) { return videoExtensions().contains(extensionUpper(path)); }
bool isAdjustmentFile(const QString& path) {
    const QString extension = extensionUpper(path);
    return extension == QLatin1String("PLIST") || extension == QLatin1String("AAE");
}
bool isMediaFile(const QString& path) { return isPhotoFile(path) || isVideoFile(path); }

// Leaves out hidden names, such as the .tessaline folder with the previews, and names with a line
// feed.
bool isIgnoredSegment(const QString& segment) {
    return segment.startsWith(QLatin1Char('.')) || segment.contains(QLatin1Char('\n'));
}

// Four hex digits give only 65536 values, so two assets taken in the same second can share a
// prefix; the collision number of canonicalStem tells them apart.
QString assetHashPrefix(const QString& assetId) { return sha256Hex(assetId.toUtf8()).left(4).toUpper(); }

// An asset taken on 5 March 2024 at 07:08:09 local time with the prefix A1B2 gets
// 20240305_070809_A1B2, and with collision 2 the same followed by _2. Zero adds no suffix. The
// fixed widths make names sort by time.
QString canonicalStem(const QString& assetId, const DateTime& takenAt, int collision) {
    const DateTime local = takenAt.toLocal();
    QString stem = pad(local.year(), 4) + pad(local.month(), 2) + pad(local.day(), 2) + QLatin1Char('_') +
                   pad(local.hour(), 2) + pad(local.minute(), 2) + pad(local.second(), 2) + QLatin1Char('_') +
                   assetHashPrefix(assetId);
    if (collision > 0) stem += QLatin1Char('_') + QString::number(collision);
    return stem;
}

QString buildFileName(const QString& stem, ResourceKind kind, const QString& extension) {
    // Anchored at the very end: "$" would also take an extension followed by a line feed.
    static const QRegularExpression valid(QRegularExpression::anchoredPattern(QStringLiteral("[A-Z0-9]+")));
    // The extension may come with or without its dot: ".jpg" and "jpg" both end as "JPG". For an
    // edited kind the stem X then gives X_edited.JPG.
    const QString upper = (extension.startsWith(QLatin1Char('.')) ? extension.mid(1) : extension).toUpper();
    if (upper.isEmpty() || !valid.match(upper).hasMatch())
        throw FormatError(QStringLiteral("Invalid file extension"), extension);
    return stem + (isEditedKind(kind) ? kEdited : QString()) + QLatin1Char('.') + upper;
}

std::optional<ResourceKind> classifyResourceKind(const QString& path, MediaType mediaType,
                                                 const QSet<ResourceKind>& presentKinds) {
    const QString name = lastSegment(path);
    const bool edited = withoutExtension(name).endsWith(kEdited);
    // Tested before the marker is used, so an adjustment file stays adjustment data even when its
    // name ends in the edited marker.
    if (isAdjustmentFile(name)) return ResourceKind::adjustmentData;
    if (isPhotoFile(name)) {
        if (edited) return ResourceKind::fullSizePhoto;
        // The answer depends on what the item already has: the first unedited photo becomes the
        // photo and a further one the alternate. A caller that classifies several files has to add
        // each kind to the set before it asks about the next file.
        return presentKinds.contains(ResourceKind::photo) ? ResourceKind::alternatePhoto : ResourceKind::photo;
    }
    if (isVideoFile(name)) {
        if (mediaType == MediaType::video) return edited ? ResourceKind::fullSizeVideo : ResourceKind::video;
        // In an item that is not a video, a video file can only be the moving part of a photo.
        return edited ? ResourceKind::fullSizePairedVideo : ResourceKind::pairedVideo;
    }
    return std::nullopt;
}

std::optional<UploadSession> matchPendingUpload(const QString& relativePath, qint64 size,
                                                const QList<UploadSession>& uploads,
                                                const QMap<QString, QString>& folderByDevice) {
    static const QRegularExpression collisionSuffix(QRegularExpression::anchoredPattern(QStringLiteral("_[0-9]+")));
    const QString name = lastSegment(relativePath);
    const QString stem = stemOf(name);
    // The first upload that fits wins, so the order of the list decides between equals.
    for (const UploadSession& upload : uploads) {
        const auto folder = folderByDevice.constFind(upload.deviceId);
        // The slash keeps the folder "Phone" from matching a file in "Phone2". An upload whose
        // device has no folder is passed over.
        if (folder == folderByDevice.constEnd() || !relativePath.startsWith(*folder + QLatin1Char('/'))) continue;
        // A size hint of 0 means that the size is not known, so it rules out no file.
        if (upload.sizeHint != 0 && upload.sizeHint != size) continue;
        const QString canonical = canonicalStem(upload.assetId, upload.takenAt);
        // Besides the plain stem, one with a collision number is accepted: canonical plus "_3"
        // fits, canonical plus "_x" does not.
        if (stem != canonical &&
            !(stem.startsWith(canonical) && collisionSuffix.match(stem.mid(canonical.size())).hasMatch()))
            continue;
        const QString announced = extensionOf(upload.filename);
        const QString extension = announced.isEmpty() ? QStringLiteral("BIN") : announced.mid(1);
        try {
            // The name built from the upload's kind and extension has to equal the file's name
            // exactly, so a file with the right stem but another extension or edited state does
            // not match. A name announced without an extension is compared as BIN.
            if (name == buildFileName(stem, upload.kind, extension)) return upload;
        } catch (const FormatError&) {
            // An announced name whose extension no library file can carry explains no file.
        }
    }
    return std::nullopt;
}

// Finds a date and time anywhere in the name: "IMG_20240305_070809.jpg" gives 5 March 2024,
// 07:08:09. The pattern starts only where no digit precedes, so it does not begin inside a longer
// number, and it takes years from 1900 to 2099. Digits after the seconds are ignored.
std::optional<DateTime> dateFromFileName(const QString& path) {
    static const QRegularExpression pattern(
        QStringLiteral("(?<!\\d)(20\\d{2}|19\\d{2})(\\d{2})(\\d{2})[_\\- ]?(\\d{2})(\\d{2})(\\d{2})"));
    const QRegularExpressionMatch match = pattern.match(lastSegment(path));
    if (!match.hasMatch()) return std::nullopt;
    const int month = capturedNumber(match, 2), day = capturedNumber(match, 3);
    // Fourteen digits may be a plain number, so values outside the calendar and clock ranges give
    // none. Only the first match in the name is looked at.
    if (month < 1 || month > 12 || day < 1 || day > 31 || capturedNumber(match, 4) > 23 ||
        capturedNumber(match, 5) > 59 || capturedNumber(match, 6) > 59)
        return std::nullopt;
    return localTimeOf(match);
}

// Reads back the local time that canonicalStem writes. The pattern is bound to the start of the
// name, so "IMG_20240305_070809" gives none here; the prefix, collision number and extension after
// the time play no part.
std::optional<DateTime> dateFromCanonicalName(const QString& relativePath) {
    static const QRegularExpression pattern(QStringLiteral("^(\\d{4})(\\d{2})(\\d{2})_(\\d{2})(\\d{2})(\\d{2})"));
    const QRegularExpressionMatch match = pattern.match(lastSegment(relativePath));
    if (!match.hasMatch()) return std::nullopt;
    return localTimeOf(match);
}

}  // namespace tl
