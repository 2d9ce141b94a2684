// Exclusive access to a drive on the pass-through path: while the drive
// firmware is rewritten, the CD-ROM class driver (Windows Vista and later)
// turns away every other program's commands to the drive. Older systems,
// and Wine, do not know the request; there the update runs as it always did.
#pragma once
#include <windows.h>

// The class driver's request for exclusive access.
constexpr DWORD IoctlCdromExclusiveAccess = 0x2405C;

// What the request asks for.
enum : DWORD {
    ExclusiveAccessQueryState = 0,
    ExclusiveAccessLockDevice = 1,
    ExclusiveAccessUnlockDevice = 2,
};
// Lock even while a file system is mounted on the disc.
constexpr DWORD CdromLockIgnoreVolume = 1;
constexpr int CdromCallerNameLength = 64;

#pragma pack(push, 1)
struct CdromExclusiveAccess {
    DWORD RequestType;
    DWORD Flags;
};
struct CdromExclusiveLock {
    CdromExclusiveAccess Access;
    BYTE CallerName[CdromCallerNameLength];  // NUL-padded
};
struct CdromExclusiveLockState {
    BYTE LockState;  // non-zero: somebody holds the drive
    BYTE CallerName[CdromCallerNameLength];
};
#pragma pack(pop)

static_assert(sizeof(CdromExclusiveAccess) == 8, "the access request is 8 bytes");
static_assert(sizeof(CdromExclusiveLock) == 72, "the lock request is 72 bytes");
static_assert(sizeof(CdromExclusiveLockState) == 65, "the lock state is 65 bytes");

// The name our lock carries, which another program's query shows.
extern const char ExclusiveCallerName[];

enum class TDriveLock {
    Locked,        // ours until UnlockDrive
    InUse,         // another program holds it: send it nothing
    NotAvailable,  // no such lock here (older Windows, another error): go on without it
};

// Asks for the drive behind the handle. When another program holds it,
// holder receives that program's caller name (printable characters only,
// at most 63 and a NUL), empty when the driver gives none.
TDriveLock LockDrive(HANDLE drive, char *holder, int holderSize);
// Gives the drive back.
void UnlockDrive(HANDLE drive);
