// The current drive as its one owner, the drive-access object, holds it on
// the pass-through path: its device-table entry and letter, the exclusive
// lock the update takes on its handle (the handle itself is TAtapi::Handle,
// which every command uses), and whether the drive may now reset and be
// found again at its letter as a new device: from the commit until the
// verification ends a drive behind a USB bridge or on a hot-plug port does
// that once it has programmed its flash.
#pragma once
#include <windows.h>

struct TCurrentDrive {
    int Index;        // the device-table entry SelectDevice made current
    char Letter;      // its drive letter; 0 on the ASPI path or with no drive
    bool LockWanted;  // the update asked for the exclusive lock on it...
    bool Locked;      // ...and holds it on the current handle
    bool MayLeave;    // from the commit until the verification ends
};
