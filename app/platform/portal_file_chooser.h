#pragma once

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QString>
#include <QStringList>

namespace tl {

// One question to the desktop's file chooser (the FileChooser interface of the desktop portal).
struct FileChooserRequest {
    QString title;
    bool multiple = false;
    bool directory = false;
    // One type group offered to the user, with its file extensions (without dots); none when empty.
    QString filterLabel;
    QStringList extensions;
};

// Asks the desktop portal on `bus` and gives the local paths the user chose: empty when the user cancelled,
// and without the entries that are no local files. Fails when the portal cannot be reached.
QCoro::Task<QStringList> chooseWithPortal(FileChooserRequest request,
                                          QDBusConnection bus = QDBusConnection::sessionBus());

}  // namespace tl
