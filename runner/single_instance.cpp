#include "runner/single_instance.h"

#include "runner/runner_log.h"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

namespace tl {
namespace {

const QByteArray kShowRequest = QByteArrayLiteral("show\n");
constexpr int kHandOverTimeoutMs = 2000;

}  // namespace

SingleInstance::SingleInstance(QString folder) : folder_(std::move(folder)) {
    if (folder_.isEmpty()) folder_ = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::claim() {
    lock_ = std::make_unique<QLockFile>(QDir(folder_).filePath(kName + QLatin1String(".lock")));
    // Only a lock whose holder is gone counts as stale, however old it is.
    lock_->setStaleLockTime(0);
    if (lock_->tryLock(0)) return true;
    if (lock_->error() != QLockFile::LockFailedError) {
        qCWarning(lcRunner) << "the single-instance lock cannot be taken; going on as the first instance";
        return true;
    }
    askFirstInstanceToShow();
    return false;
}

bool SingleInstance::listen() {
    const QString path = QDir(folder_).filePath(kName + QLatin1String(".socket"));
    // This process holds the lock, so a socket file left there belongs to an instance that is gone.
    QLocalServer::removeServer(path);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(path)) {
        qCWarning(lcRunner).noquote() << "later starts cannot reach this instance:" << server_.errorString();
        return false;
    }
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequest(socket); });
            readRequest(socket);
        }
    });
    return true;
}

void SingleInstance::readRequest(QLocalSocket* socket) {
    if (!socket->canReadLine()) {
        // A sender that writes more than a request without a line end is not one of ours.
        if (socket->bytesAvailable() > kShowRequest.size()) socket->abort();
        return;
    }
    const QByteArray line = socket->readLine(kShowRequest.size() + 1);
    socket->disconnectFromServer();
    if (line != kShowRequest) return;
    qCDebug(lcRunner) << "a later start asks to show the window";
    Q_EMIT showRequested();
}

void SingleInstance::askFirstInstanceToShow() const {
    QLocalSocket socket;
    socket.connectToServer(QDir(folder_).filePath(kName + QLatin1String(".socket")));
    if (!socket.waitForConnected(kHandOverTimeoutMs)) {
        // The first instance has no window yet; it shows one itself soon.
        qCDebug(lcRunner) << "another instance runs but does not listen yet";
        return;
    }
    socket.write(kShowRequest);
    socket.waitForBytesWritten(kHandOverTimeoutMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(kHandOverTimeoutMs);
    qCDebug(lcRunner) << "asked the running instance to show its window";
}

}  // namespace tl
