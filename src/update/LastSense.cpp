// What the last drive command left for the update steps to read: its sense
// and, on the ASPI path, its target status, taken from where the transport
// keeps them. Nothing is sent to the drive.
#include "drive/Sense.h"
#include "update/UpdateSteps.h"

namespace UpdateSteps {

SenseTriple LastSense() {
    SenseTriple sense{0, 0, 0};
    const BYTE *bytes = nullptr;
    if (Atapi.IsNt) {
        bytes = Atapi.PassThrough.SenseBuffer;
    } else if (Atapi.AspiRequest && Atapi.AspiRequest->SRB_TargStat == ScsiStatusCheckCondition) {
        // The layer writes the sense area only for a command that ended
        // with CHECK CONDITION; after any other it holds nothing of this
        // command (the transport cleared it before sending).
        bytes = Atapi.AspiRequest->SenseArea;
    }
    if (bytes) {
        sense.SenseKey = bytes[2];
        sense.Asc = bytes[12];
        sense.Ascq = bytes[13];
    }
    return sense;
}

BYTE LastTargetStatus() {
    if (!Atapi.IsNt && Atapi.AspiRequest) return Atapi.AspiRequest->SRB_TargStat;
    return 0;
}

}  // namespace UpdateSteps
