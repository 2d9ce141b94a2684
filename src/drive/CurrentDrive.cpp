// The current drive's exclusive lock for an update, the span in which the
// drive may reset and leave, and the one system-error box of a press of
// Start. Reopening the drive by its letter is part of discovery
// (drive/Discovery.cpp).
#include "drive/Atapi.h"

void TAtapi::BeginPress() {
    SystemErrorShown = false;
    Current.MayLeave = false;
}

TDriveLock TAtapi::LockCurrent(char *holder, int holderSize) {
    Current.LockWanted = false;
    Current.Locked = false;
    if (!IsNt) {
        if (holderSize > 0) holder[0] = 0;
        return TDriveLock::NotAvailable;
    }
    const TDriveLock lock = LockDrive(Handle, holder, holderSize);
    // Refused or unsupported, the update goes on without it, and asks again
    // on a handle it takes for a drive that came back.
    Current.LockWanted = lock != TDriveLock::InUse;
    Current.Locked = lock == TDriveLock::Locked;
    return lock;
}

void TAtapi::UnlockCurrent() {
    if (Current.Locked) UnlockDrive(Handle);
    Current.Locked = false;
    Current.LockWanted = false;
}

void TAtapi::SetMayLeave(bool mayLeave) { Current.MayLeave = mayLeave; }
