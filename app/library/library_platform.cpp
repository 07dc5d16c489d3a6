/*
 * Fills a LibraryPlatform with ready-made callbacks for a desktop without a host program. The
 * three pickers each build a FileChooserRequest and await chooseWithPortal on the bus connection
 * they captured, so they differ only in title, in folder or file mode, and in how many choices
 * they accept. The default folder comes from picturesLibraryFolder. The bookmark and capture time
 * callbacks finish at once with none, whatever path they are given.
 */
#include "app/library/library_platform.h"

#include "app/library_layout/library_folder.h"
#include "app/platform/portal_file_chooser.h"

namespace tl {
namespace {

// The third member asks for folders instead of files; the label and extension list stay empty
// because a folder request has no file type to offer.
FileChooserRequest folderRequest(const QString& title, bool multiple) { return {title, multiple, true, {}, {}}; }

}  // namespace

QStringList pickableMediaExtensions() {
    return {QStringLiteral("heic"), QStringLiteral("heif"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
            QStringLiteral("png"),  QStringLiteral("gif"),  QStringLiteral("tif"), QStringLiteral("tiff"),
            QStringLiteral("webp"), QStringLiteral("avif"), QStringLiteral("bmp"), QStringLiteral("dng"),
            QStringLiteral("cr2"),  QStringLiteral("cr3"),  QStringLiteral("nef"), QStringLiteral("arw"),
            QStringLiteral("orf"),  QStringLiteral("raf"),  QStringLiteral("rw2"), QStringLiteral("mov"),
            QStringLiteral("mp4"),  QStringLiteral("m4v"),  QStringLiteral("3gp"), QStringLiteral("avi"),
            QStringLiteral("mkv")};
}

LibraryPlatform defaultLibraryPlatform(QDBusConnection bus) {
    LibraryPlatform platform;
    // A coroutine lambda reads its captures through the closure object, so the LibraryPlatform has
    // to stay alive until a picker's task has finished.
    platform.pickFolder = [bus]() -> QCoro::Task<std::optional<QString>> {
        const FileChooserRequest request = folderRequest(QStringLiteral("Choose the library folder"), false);
        const QStringList chosen = co_await chooseWithPortal(request, bus);
        // An empty list becomes none here, which also keeps first() from being called on an empty
        // list.
        if (chosen.isEmpty()) co_return std::nullopt;
        co_return chosen.first();
    };
    platform.pickFiles = [bus]() -> QCoro::Task<QStringList> {
        const FileChooserRequest request{QStringLiteral("Choose photos and videos"), true, false, kMediaFilesLabel,
                                         pickableMediaExtensions()};
        co_return co_await chooseWithPortal(request, bus);
    };
    platform.pickFolders = [bus]() -> QCoro::Task<QStringList> {
        const FileChooserRequest request = folderRequest(QStringLiteral("Choose folders"), true);
        co_return co_await chooseWithPortal(request, bus);
    };
    platform.defaultFolder = []() -> QCoro::Task<std::optional<QString>> { co_return picturesLibraryFolder(); };
    platform.makeBookmark = [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    platform.resolveBookmark = [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    platform.captureDate = [](QString) -> QCoro::Task<std::optional<DateTime>> { co_return std::nullopt; };
    return platform;
}

}  // namespace tl
