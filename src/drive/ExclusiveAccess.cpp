// Exclusive access to a drive through the CD-ROM class driver.
#include "drive/ExclusiveAccess.h"
#include "os/Os.h"
#include <string.h>

extern const char ExclusiveCallerName[] = "VESKFlash";

namespace {

// The holder's name as it can be shown: its printable characters, up to the
// first NUL. A name of spaces only is no name.
void CopyHolder(const BYTE *name, char *holder, int holderSize) {
    int n = 0;
    bool seen = false;
    for (int i = 0; i < CdromCallerNameLength && name[i] != 0 && n < holderSize - 1; ++i) {
        if (name[i] < 0x20 || name[i] > 0x7E) continue;
        if (name[i] != ' ') seen = true;
        holder[n++] = static_cast<char>(name[i]);
    }
    holder[seen ? n : 0] = 0;
}

}  // namespace

TDriveLock LockDrive(HANDLE drive, char *holder, int holderSize) {
    if (holderSize > 0) holder[0] = 0;

    CdromExclusiveLock lock;
    memset(&lock, 0, sizeof lock);
    lock.Access.RequestType = ExclusiveAccessLockDevice;
    lock.Access.Flags = CdromLockIgnoreVolume;
    memcpy(lock.CallerName, ExclusiveCallerName, sizeof ExclusiveCallerName);
    DWORD returned = 0;
    if (Os.DeviceIoControl(drive, IoctlCdromExclusiveAccess, &lock, sizeof lock, nullptr, 0,
                           &returned, nullptr))
        return TDriveLock::Locked;
    if (Os.GetLastError() != ERROR_ACCESS_DENIED) return TDriveLock::NotAvailable;

    // Somebody else has it: who, if the driver says.
    CdromExclusiveAccess query;
    memset(&query, 0, sizeof query);
    query.RequestType = ExclusiveAccessQueryState;
    CdromExclusiveLockState state;
    memset(&state, 0, sizeof state);
    returned = 0;
    if (Os.DeviceIoControl(drive, IoctlCdromExclusiveAccess, &query, sizeof query, &state,
                           sizeof state, &returned, nullptr) &&
        state.LockState && holderSize > 0)
        CopyHolder(state.CallerName, holder, holderSize);
    return TDriveLock::InUse;
}

void UnlockDrive(HANDLE drive) {
    CdromExclusiveAccess unlock;
    memset(&unlock, 0, sizeof unlock);
    unlock.RequestType = ExclusiveAccessUnlockDevice;
    unlock.Flags = 0;
    DWORD returned = 0;
    Os.DeviceIoControl(drive, IoctlCdromExclusiveAccess, &unlock, sizeof unlock, nullptr, 0,
                       &returned, nullptr);
}
