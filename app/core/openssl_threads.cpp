/*
 * Ties OpenSSL's per-thread state to Qt's thread storage: each thread that asks, except the
 * application's, gets one marker object whose destructor releases the state.
 */
#include "app/core/openssl_threads.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadStorage>

#include <openssl/crypto.h>

namespace tl {
namespace {

// Deleted by Qt as it finishes the thread it belongs to.
struct OpenSslThreadRelease {
    OpenSslThreadRelease() = default;
    ~OpenSslThreadRelease() { OPENSSL_thread_stop(); }
    OpenSslThreadRelease(const OpenSslThreadRelease&) = delete;
    OpenSslThreadRelease& operator=(const OpenSslThreadRelease&) = delete;
};

QThreadStorage<OpenSslThreadRelease*>& releases() {
    static QThreadStorage<OpenSslThreadRelease*> storage;
    return storage;
}

}  // namespace

void releaseOpenSslStateWithThread() {
    const QCoreApplication* application = QCoreApplication::instance();
    if (application && QThread::currentThread() == application->thread()) return;
    QThreadStorage<OpenSslThreadRelease*>& storage = releases();
    // The storage owns the marker. Setting a second one would delete the first, and so release
    // OpenSSL's state while the thread still uses it.
    if (!storage.hasLocalData()) storage.setLocalData(new OpenSslThreadRelease);
}

}  // namespace tl
