// The current drive as its one owner, the drive-access object, holds it on
// the pass-through path: its device-table entry and letter, the exclusive
// lock the update takes on its handle (the handle itself is TAtapi::Handle,
// which every command uses), and whether the drive may now reset and be
// found again as a new device: from the commit until the verification ends
// a drive behind a USB bridge or on a hot-plug port does that once it has
// programmed its flash, and may come back at another letter (its new
// revision makes it a new device to Plug and Play, which gives it a free
// letter while the old one stays reserved).
//
// A drive that left is let go at once: Windows cannot finish removing a
// device while a handle to it is open, and the drive cannot arrive again
// before then. The entry keeps its letter and no handle until the drive is
// found again; meanwhile nothing is sent. It is looked for at its letter,
// and at a letter that has appeared since it left.
#pragma once
#include <windows.h>

struct TCurrentDrive {
    int Index;        // the device-table entry SelectDevice made current
    char Letter;      // its drive letter; 0 on the ASPI path or with no drive
    bool LockWanted;  // the update asked for the exclusive lock on it...
    bool Locked;      // ...and holds it on the current handle
    bool MayLeave;    // from the commit until the verification ends
    bool Gone;        // the drive left and its handle was closed: nothing is sent
    DWORD GoneError;  // ...the system error that said it had left
    // The CD/DVD letters there were when it left (bit n: letter 'A' + n):
    // other drives' letters, where it is never looked for.
    DWORD LettersWhenLeft;
    bool LettersNoted;
};
