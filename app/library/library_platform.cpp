#include "app/library/library_platform.h"

#include "app/library/library_folder.h"

namespace tl {

QStringList pickableMediaExtensions() {
    return {QStringLiteral("heic"), QStringLiteral("heif"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
            QStringLiteral("png"),  QStringLiteral("gif"),  QStringLiteral("tif"), QStringLiteral("tiff"),
            QStringLiteral("webp"), QStringLiteral("avif"), QStringLiteral("bmp"), QStringLiteral("dng"),
            QStringLiteral("cr2"),  QStringLiteral("cr3"),  QStringLiteral("nef"), QStringLiteral("arw"),
            QStringLiteral("orf"),  QStringLiteral("raf"),  QStringLiteral("rw2"), QStringLiteral("mov"),
            QStringLiteral("mp4"),  QStringLiteral("m4v"),  QStringLiteral("3gp"), QStringLiteral("avi"),
            QStringLiteral("mkv")};
}

LibraryPlatform defaultLibraryPlatform() {
    LibraryPlatform platform;
    platform.defaultFolder = []() -> QCoro::Task<std::optional<QString>> { co_return picturesLibraryFolder(); };
    platform.makeBookmark = [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    platform.resolveBookmark = [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    platform.captureDate = [](QString) -> QCoro::Task<std::optional<DateTime>> { co_return std::nullopt; };
    return platform;
}

}  // namespace tl
