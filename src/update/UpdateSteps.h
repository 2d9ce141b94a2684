// Small helpers shared by the steps of the update procedure.
#pragma once
#include "app/MainForm.h"
#include "os/Os.h"

namespace UpdateSteps {

// The sense of the last command where the transport keeps it: the
// pass-through request's sense buffer on the NT family, the ASPI request
// block's sense area on the 9x family, there only when the command ended
// with CHECK CONDITION (else all zero). Nothing is sent.
SenseTriple LastSense();

// The target status of the ASPI request block (9x family); 0 otherwise.
BYTE LastTargetStatus();

// Reads 256 bytes of drive memory with the read command the probes chose.
// On the pass-through path a read that delivered fewer than 256 bytes is a
// failed read (status other than 1).
CommandStatus ReadDriveMemory(BYTE *buffer, BYTE block, WORD address);

// After the failure line of the completion poll or the verification: when
// the drive left after the commit and was not found again, a line that
// says so and what to do.
void ExplainIfNotBack(TForm1 &form);

}  // namespace UpdateSteps
