// The current drive's exclusive lock for an update, the span in which the
// drive may reset and leave, letting go of a drive that left, and the one
// system-error box of a press of Start. Finding the drive again is part of
// discovery (drive/Discovery.cpp).
#include "drive/Atapi.h"
#include "os/Os.h"

namespace {

constexpr DWORD ErrorNoSuchDevice = 433;  // not in the headers of the oldest systems

// The errors with which a request on a handle fails once Windows has
// removed the device behind it.
bool SaysDeviceGone(DWORD error) {
    switch (error) {
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEV_NOT_EXIST:
    case ErrorNoSuchDevice:
    case ERROR_NOT_READY:
    case ERROR_INVALID_HANDLE:
        return true;
    default:
        return false;
    }
}

}  // namespace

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
    // A drive that is gone has no handle to ask on; the lock is asked for
    // on the handle taken when it is found again.
    const TDriveLock lock = Current.Gone ? TDriveLock::NotAvailable : LockDrive(Handle, holder, holderSize);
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

void TAtapi::SetMayLeave(bool mayLeave) {
    Current.MayLeave = mayLeave;
    // A new span: the letters are noted when the drive leaves in it.
    if (mayLeave) Current.LettersNoted = false;
}

void TAtapi::NoteLettersWhenLeft() {
    Current.LettersWhenLeft = 0;
    for (char letter = 'A'; letter <= 'Y'; ++letter) {
        const char root[4] = {letter, ':', '\\', 0};
        if (Os.GetDriveTypeA(root) == DRIVE_CDROM) Current.LettersWhenLeft |= 1u << (letter - 'A');
    }
    Current.LettersNoted = true;
}

void TAtapi::LetGoIfGone(DWORD error) {
    // Only the entry's own handle: the handles the search opens to ask a
    // drive are its own to close.
    DeviceEntry &entry = Devices[Current.Index];
    if (!IsNt || !Current.MayLeave || Current.Gone || !Handle || Handle != entry.Handle ||
        !SaysDeviceGone(error))
        return;
    // Closing it also gives back the lock, which went with the device.
    Os.CloseHandle(Handle);
    if (LastOpenedHandle == Handle) LastOpenedHandle = nullptr;
    entry.Handle = nullptr;
    Handle = nullptr;
    Current.Locked = false;
    Current.Gone = true;
    Current.GoneError = error;
    NoteLettersWhenLeft();
}
