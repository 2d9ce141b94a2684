// Small helpers shared by the steps of the update procedure.
#pragma once
#include "app/MainForm.h"
#include "os/Os.h"

namespace UpdateSteps {

// The sense of the last command where the transport keeps it: the
// pass-through request's sense buffer on the NT family, the ASPI request
// block's sense area on the 9x family. Nothing is sent.
SenseTriple LastSense();

// The target status of the ASPI request block (9x family); 0 otherwise.
BYTE LastTargetStatus();

// Reads 256 bytes of drive memory with the read command the probes chose.
CommandStatus ReadDriveMemory(BYTE *buffer, BYTE block, WORD address);

}  // namespace UpdateSteps
