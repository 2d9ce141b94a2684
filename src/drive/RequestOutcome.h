// What happened to the last request of the transport, beside the one-byte
// status the update steps print: the drive answered it (with a SCSI status,
// and sense data when it gave any), the request failed in the driver (with
// the system's error code), or the driver gave up waiting for the drive.
// A drive that resets behind a USB bridge or on a hot-plug port is removed
// by Windows, and every request on the handle opened before fails in the
// driver; only this record tells that apart from a drive that said "not
// ready". On the ASPI path it says whether the drive gave a target status
// (the layer's own failures, an abort and a time-out give none); the data
// length is kept on the pass-through path only.
#pragma once
#include <windows.h>

enum class TRequestEnd : BYTE {
    None,          // nothing recorded (no layer, no request block)
    NotSent,       // the transport could not send it (no aligned data area)
    Answered,      // the drive ended it with a SCSI status
    DriverFailed,  // it failed in the driver without a status from the drive
    TimedOut,      // the driver gave up waiting (ERROR_SEM_TIMEOUT) without a status,
                   // or the ASPI request was not completed in time
    NoStatus,      // ASPI: the layer ended it without a status from the drive
};

struct TRequestOutcome {
    TRequestEnd End = TRequestEnd::None;
    BYTE ScsiStatus = 0;     // Answered: the drive's status byte
    bool SenseData = false;  // Answered: the driver (or the layer) wrote sense data
    DWORD SystemError = 0;   // the Win32 error of a failed call (also 121/1117 with a status)
    DWORD Transferred = 0;   // the data length the driver reported back

    bool FailedInDriver() const { return End == TRequestEnd::DriverFailed; }
};
