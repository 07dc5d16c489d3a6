#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

namespace tl {

// Keeps the program to one instance per user session. The first instance holds the lock file
// "tavo.glimmerhold.desktop.lock" in the runtime folder (XDG_RUNTIME_DIR) and, once its window exists,
// listens on the local socket "tavo.glimmerhold.desktop.socket" beside it. A later start finds the lock
// held, asks the first instance over the socket to show its window, and ends.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    static inline const QString kName = QStringLiteral("tavo.glimmerhold.desktop");

    // `folder`: where the lock file and the socket live; the user's runtime folder by default.
    explicit SingleInstance(QString folder = QString());
    ~SingleInstance() override;

    // True when this process goes on as the first instance: it took the lock, or the lock could not be
    // tried at all. False when another instance holds it; that instance has then been asked to show
    // its window, if it already listens.
    bool claim();
    // Starts taking the requests of later starts; each one emits `showRequested`.
    bool listen();

Q_SIGNALS:
    void showRequested();

private:
    void askFirstInstanceToShow() const;
    void readRequest(class QLocalSocket* socket);

    QString folder_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer server_;
};

}  // namespace tl
