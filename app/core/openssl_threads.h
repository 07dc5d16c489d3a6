#pragma once

namespace tl {

// Has the calling thread's OpenSSL state (its error queue, its random generators) freed when Qt finishes the
// thread, before QThread::wait returns for it. Left to OpenSSL, that state goes only once the thread itself has
// ended, which for a pool thread comes after the pool's waitForDone has returned: a program on its way out can
// run OpenSSL's cleanup first, and the state of a thread still ending is then never freed. Everything here that
// calls OpenSSL calls this first; on the application's thread it does nothing, as OpenSSL's cleanup at exit
// frees that thread's state itself.
void releaseOpenSslStateWithThread();

}  // namespace tl
