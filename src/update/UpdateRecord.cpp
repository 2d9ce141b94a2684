/*
 * Sets WriteTaken when the drive took, or may have taken, a changing write, judging a failed
 * status by whether the drive itself answered CHECK CONDITION.
 */
#include "update/UpdateRecord.h"
#include "drive/Sense.h"
#include "update/UpdateSteps.h"

TUpdateRecord UpdateRecord;

namespace {

// The drive answered the last request itself with CHECK CONDITION.
bool DriveRefused() {
    if (Atapi.IsNt) {
        return Atapi.LastOutcome.End == TRequestEnd::Answered &&
               Atapi.LastOutcome.ScsiStatus == ScsiStatusCheckCondition;
    }
    return UpdateSteps::LastTargetStatus() == ScsiStatusCheckCondition;
}

}  // namespace

void TUpdateRecord::NoteWrite(CommandStatus status) {
    if (status == 1) {
        WriteTaken = true;
        return;
    }
    // Only a plain refusal leaves the flag as it was; the low four bits are the sense key, so a
    // NOT READY refusal from a programming drive still counts as taken. Nothing here ever clears
    // the flag.
    if (!DriveRefused() || (UpdateSteps::LastSense().SenseKey & 0x0F) == SenseKeyNotReady) WriteTaken = true;
}
