#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

namespace tl {

// Keeps the program to one instance per user session. The first instance holds the lock file
// "tavo.glimmerhold.desktop.lock" in a folder of the user's own (see `privateFolder`) and, once its window
// exists, listens on the local socket "tavo.glimmerhold.desktop.socket" beside it. A later start finds the
// lock held, asks the first instance over the socket to show its window, and ends.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    static inline const QString kName = QStringLiteral("tavo.glimmerhold.desktop");

    // `folder`: where the lock file and the socket live; `privateFolder()` by default. A folder that is
    // not `isPrivateFolder` is not used at all.
    explicit SingleInstance(QString folder = QString());
    ~SingleInstance() override;

    // True when `path` itself (not a link to it) is a folder that this user owns and nobody else may
    // enter: the only kind of folder where another user cannot take the lock or the socket's name.
    static bool isPrivateFolder(const QString& path);
    // The user's runtime folder when it is private; otherwise "<GenericCacheLocation>/<application name>",
    // made private first. Empty when neither can be had.
    static QString privateFolder();

    // True when this process goes on as the first instance: it took the lock, or the lock could not be
    // tried at all (no private folder). False when another instance holds it; that instance has then been asked to show
    // its window, if it already listens.
    bool claim();
    // Starts taking the requests of later starts; each one emits `showRequested`. False when that is
    // not possible, also when there is no private folder.
    bool listen();

Q_SIGNALS:
    void showRequested();

private:
    void askFirstInstanceToShow() const;
    void readRequest(class QLocalSocket* socket);
    QString socketPath() const;

    QString folder_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer server_;
};

}  // namespace tl
