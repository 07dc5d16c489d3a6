#pragma once

#include "app/core/date_time.h"

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tl {

// The platform services the library host is given at construction. Each is asynchronous.
struct LibraryPlatform {
    // The folder picker for one folder: the chosen path, or none when cancelled.
    std::function<QCoro::Task<std::optional<QString>>()> pickFolder;
    // The proposed default library folder.
    std::function<QCoro::Task<std::optional<QString>>()> defaultFolder;
    // A persistent access grant for a folder as text, or none.
    std::function<QCoro::Task<std::optional<QString>>(QString path)> makeBookmark;
    // The folder a grant leads to, or none.
    std::function<QCoro::Task<std::optional<QString>>(QString bookmark)> resolveBookmark;
    // The file picker for several photos and videos: the chosen paths, empty when cancelled.
    std::function<QCoro::Task<QStringList>()> pickFiles;
    // The folder picker for several folders: the chosen paths.
    std::function<QCoro::Task<QStringList>()> pickFolders;
    // The capture time of a media file, or none on any failure.
    std::function<QCoro::Task<std::optional<DateTime>>(QString path)> captureDate;
};

// The label and extensions of the one type group the file picker offers.
inline const QString kMediaFilesLabel = QStringLiteral("Photos and videos");
QStringList pickableMediaExtensions();

// This computer's set: the default folder from picturesLibraryFolder, the pickers of the desktop's file
// chooser portal on `bus`, no grants (folders are reached by path), and no capture times until the host
// program's media channel can be asked.
LibraryPlatform defaultLibraryPlatform(QDBusConnection bus = QDBusConnection::sessionBus());

}  // namespace tl
