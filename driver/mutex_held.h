// Whether a step's lock is held, for the debug-build assertions of the
// steps that must run under it.
#ifndef VEXOLAN_DRIVER_MUTEX_HELD_H
#define VEXOLAN_DRIVER_MUTEX_HELD_H

#include <QtCore/QMutex>

namespace vexolan {

// A QMutex that is not recursive refuses tryLock while any thread holds it,
// the caller included; one that is free is given back at once.
inline bool Held(QMutex& mutex) {
    if (!mutex.tryLock()) return true;
    mutex.unlock();
    return false;
}

}  // namespace vexolan

#endif  // VEXOLAN_DRIVER_MUTEX_HELD_H
