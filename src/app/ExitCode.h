// The exit code of a silent or check run: what a deployment tool reads to
// judge it. The codes follow Windows Installer's where they mean the same
// (0, 1603, 1618, 1641, 3010; 87 is ERROR_INVALID_PARAMETER); the others
// are the program's own. When several apply, the first of this order wins.
#pragma once

enum TExitCode : int {
    ExitBadCommandLine = 87,      // nothing sent to any drive
    ExitRetryLater = 1618,        // another copy runs, or a drive was held by another program
    ExitFailedAfterWrite = 1603,  // the drive took the commit or a boot region write, then failed
    ExitFailedBeforeWrite = 1,    // failed before the drive took anything: safe to retry
    ExitLowBattery = 12,          // refused on a low battery: nothing written
    ExitAccessDenied = 13,        // no drive of the model, and a drive could not be opened
    ExitRestartStarted = 1641,    // updated and verified, Windows restarting (/r)
    ExitRestartRequired = 3010,   // updated and verified; restart Windows
    ExitWouldUpdate = 2,          // check only: a drive would be updated
    ExitNothingToDo = 0,          // no drive to update; one already carries the image's revision
    ExitOtherHardware = 11,       // drives of the model, none the carried images are built for
    ExitNoDrive = 10,             // no drive of the model
};

// What a run found and did, counted over its drives, and the facts of the
// run that decide the code beside them.
struct TRunTally {
    int Applicable;     // drives the window would list (decision "applicable")
    int Carries;        // drives of the model that already carry the image's revision
    int OtherCode;      // drives of the model with another hardware code
    int Denied;         // CD/DVD drives that could not be opened: access denied
    int Held;           // drives held by another program (nothing sent)
    int Verified;       // updates verified
    int FailedBeforeWrite;
    int FailedAfterWrite;
    int WouldUpdate;    // check only: drives that would be updated

    bool BadCommandLine;
    bool OtherCopy;      // another copy runs on this machine
    bool CheckOnly;
    bool PowerRefused;   // low battery, not overridden
    bool RestartStarted; // Windows took the restart request (/r)
};

// The first code of the order above that applies.
int DecideExitCode(const TRunTally &tally);

// A short name ("restart-required") and the meaning the log gives it.
const char *ExitCodeName(int code);
const char *ExitCodeMeaning(int code);
