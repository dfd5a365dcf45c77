// ThreadSanitizer cannot see Qt's mutex: QMutex::lock() and unlock() live in
// libQt5Core, which is not built with -fsanitize=thread, and they block on a
// futex, which the sanitizer does not intercept. Without help it would take
// every access to the driver's lists and image as a race.
//
// Instead of suppressing those reports (which would hide real races too),
// this file, linked only into the ThreadSanitizer build of the stress test,
// defines the three QMutex members the driver calls: each forwards to Qt's
// own implementation and tells the sanitizer about the lock and unlock
// (tsan_interface.h). The driver's objects are linked into the test, so
// their calls bind to these definitions; the sanitizer then checks the
// driver's locking for real, including its lock-order detector, which
// reports a listMutex/imageMutex order inversion as a potential deadlock.
#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>

#include <QtCore/QMutex>
#include <cstdio>
#include <cstdlib>

namespace {

template <typename Fn>
Fn QtMember(const char* mangled) {
    void* f = dlsym(RTLD_NEXT, mangled);
    if (f == nullptr) {
        std::fprintf(stderr, "qmutex_tsan: %s not found in libQt5Core\n", mangled);
        std::abort();
    }
    return reinterpret_cast<Fn>(f);
}

using LockFn = void (*)(QMutex*);
using TryLockFn = bool (*)(QMutex*, int);

LockFn QtLock() {
    static const LockFn f = QtMember<LockFn>("_ZN6QMutex4lockEv");
    return f;
}
LockFn QtUnlock() {
    static const LockFn f = QtMember<LockFn>("_ZN6QMutex6unlockEv");
    return f;
}
TryLockFn QtTryLock() {
    static const TryLockFn f = QtMember<TryLockFn>("_ZN6QMutex7tryLockEi");
    return f;
}

}  // namespace

void QMutex::lock() QT_MUTEX_LOCK_NOEXCEPT {
    __tsan_mutex_pre_lock(this, 0);
    QtLock()(this);
    __tsan_mutex_post_lock(this, 0, 0);
}

bool QMutex::tryLock(int timeout) QT_MUTEX_LOCK_NOEXCEPT {
    __tsan_mutex_pre_lock(this, __tsan_mutex_try_lock);
    const bool locked = QtTryLock()(this, timeout);
    __tsan_mutex_post_lock(this,
                           __tsan_mutex_try_lock | (locked ? 0u : __tsan_mutex_try_lock_failed), 0);
    return locked;
}

void QMutex::unlock() noexcept {
    __tsan_mutex_pre_unlock(this, 0);
    QtUnlock()(this);
    __tsan_mutex_post_unlock(this, 0);
}
