// What the last press of Start did, for a run that must report it rather
// than show it: whether another program held the drive (nothing was sent),
// whether the drive took a write that changes it (a boot region write or
// the commit: from then on its flash or memory may differ from before),
// and whether the new firmware was verified. The window itself never reads
// it; the Start handler clears it at every press.
#pragma once
#include "drive/Atapi.h"

struct TUpdateRecord {
    bool Held;        // another program held the drive: nothing was sent
    bool WriteTaken;  // the drive took (or may have taken) a boot region write or the commit
    bool Verified;    // the read-back matched the image

    void Clear() { *this = TUpdateRecord{}; }
    // After a boot region write or a commit with its status: taken unless
    // the drive plainly refused it (CHECK CONDITION with a sense other than
    // NOT READY, which a drive that is programming gives). A request lost
    // in the driver or the ASPI layer may have reached the drive: taken.
    void NoteWrite(CommandStatus status);
};

extern TUpdateRecord UpdateRecord;
