// One copy of the program per machine. The "MyAPP" mutex is seen only
// within a session; a copy that a deployment tool starts as the system
// account runs in another session than the one at the desk, and both could
// talk to the same drive. So a second, machine-wide mutex is taken as well
// (in the Global\ namespace on Windows 2000 and later, where sessions
// exist; elsewhere by its plain name), before any drive is looked for.
// Both handles stay open for the life of the process; the existence of the
// named objects is the marker.
#pragma once

enum class TOtherCopy {
    None,         // this is the only copy
    SameSession,  // "MyAPP" exists: a copy runs in this session
    OtherSession, // only the machine-wide one exists: another user, or an update service
};

// The machine-wide mutex's name for this Windows ("Global\..." or plain).
const char *MachineMutexName();

// Takes "MyAPP" exactly as the single-instance guard always has, then, when
// this is the only copy in its session, the machine-wide mutex.
TOtherCopy TakeSingleCopyMutexes();
