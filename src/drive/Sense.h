// The sense codes the program tells apart (fixed-format sense data: key in
// byte 2, taken whole, ASC in byte 12, ASCQ in byte 13).
#pragma once
#include "drive/Atapi.h"

// The SCSI status of a command that ended with sense data to fetch.
enum : BYTE { ScsiStatusCheckCondition = 0x02 };

// Sense keys.
enum : BYTE { SenseKeyNoSense = 0x00, SenseKeyNotReady = 0x02, SenseKeyIllegalRequest = 0x05 };

// Additional sense codes.
enum : BYTE { AscLogicalUnitNotReady = 0x04, AscParameterListLength = 0x1A, AscMediumNotPresent = 0x3A };

// 2/3A: the drive is ready but holds no disc.
inline bool IsMediumNotPresent(const SenseTriple &s) {
    return s.SenseKey == SenseKeyNotReady && s.Asc == AscMediumNotPresent;
}

// 5/1A/00: the drive objects to the parameter list length of a command.
inline bool IsParameterListLengthError(const SenseTriple &s) {
    return s.SenseKey == SenseKeyIllegalRequest && s.Asc == AscParameterListLength && s.Ascq == 0;
}
