// Where the update steps find the status and sense of the last command.
#include "update/UpdateSteps.h"

namespace UpdateSteps {

namespace {
constexpr DWORD MemoryReadLength = 256;
// What a short memory read returns: the status of a command that did not
// complete properly.
constexpr CommandStatus ShortReadStatus = SS_ERR;
}  // namespace

SenseTriple LastSense() {
    SenseTriple sense{0, 0, 0};
    const BYTE *bytes = nullptr;
    if (Atapi.IsNt) {
        bytes = Atapi.PassThrough.SenseBuffer;
    } else if (Atapi.AspiRequest) {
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

CommandStatus ReadDriveMemory(BYTE *buffer, BYTE block, WORD address) {
    const CommandStatus status = UpdateFlags.UseReadMemory32 ? Atapi.ReadMemory32(buffer, block, address)
                                                              : Atapi.ReadMemory38(buffer, block, address);
    // A read the pass-through driver reports as shorter than asked left the
    // rest of the buffer as it was: it failed, as one with a bad status.
    if (status == 1 && Atapi.IsNt && Atapi.LastOutcome.Transferred < MemoryReadLength) return ShortReadStatus;
    return status;
}

}  // namespace UpdateSteps
