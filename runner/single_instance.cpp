#include "runner/single_instance.h"

#include "runner/runner_log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

#include <optional>

namespace tl {
namespace {

const QByteArray kShowRequest = QByteArrayLiteral("show\n");
constexpr int kHandOverTimeoutMs = 2000;
constexpr mode_t kPrivateMode = S_IRWXU;

// The permission bits of `path` when the path itself is a folder of this user's: lstat() follows no
// link, and the path is cleaned first because a trailing "/" would make it follow one.
std::optional<mode_t> ownFolderMode(const QString& path) {
    struct stat info {};
    if (path.isEmpty() || ::lstat(QFile::encodeName(QDir::cleanPath(path)).constData(), &info) != 0) return {};
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return {};
    return info.st_mode & 0777;
}

}  // namespace

SingleInstance::SingleInstance(QString folder) : folder_(folder.isEmpty() ? privateFolder() : std::move(folder)) {
    if (!folder_.isEmpty() && !isPrivateFolder(folder_)) {
        qCWarning(lcRunner).noquote() << "not a private folder, so no single-instance lock in it:" << folder_;
        folder_.clear();
    }
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::isPrivateFolder(const QString& path) { return ownFolderMode(path) == kPrivateMode; }

QString SingleInstance::privateFolder() {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (isPrivateFolder(runtime)) return QDir::cleanPath(runtime);
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty() || QCoreApplication::applicationName().isEmpty()) return {};
    const QString own = QDir::cleanPath(QDir(cache).filePath(QCoreApplication::applicationName()));
    QDir().mkpath(cache);
    QDir().mkdir(own, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // A folder of ours made with other modes earlier is closed now; a link or someone else's folder is not used.
    const std::optional<mode_t> mode = ownFolderMode(own);
    if (mode && *mode != kPrivateMode) ::chmod(QFile::encodeName(own).constData(), kPrivateMode);
    if (!isPrivateFolder(own)) return {};
    qCDebug(lcRunner).noquote() << "no private runtime folder; the single-instance lock lives in" << own;
    return own;
}

QString SingleInstance::socketPath() const { return QDir(folder_).filePath(kName + QLatin1String(".socket")); }

bool SingleInstance::claim() {
    if (folder_.isEmpty()) {
        qCWarning(lcRunner) << "no private folder for the single-instance lock; going on as the first instance";
        return true;
    }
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
    if (folder_.isEmpty()) return false;
    const QString path = socketPath();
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
    socket.connectToServer(socketPath());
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
