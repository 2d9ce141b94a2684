/*
 * Turns what a run counted into one exit code, and gives each code a short name and a meaning for
 * the log. DecideExitCode tests its conditions in a fixed priority order and returns at the first
 * that holds. ExitCodeName and ExitCodeMeaning both look the code up in the one table below and
 * give "unknown" for a code it lacks.
 */
#include "app/ExitCode.h"

int DecideExitCode(const TRunTally &t) {
    if (t.BadCommandLine) return ExitBadCommandLine;
    if (t.OtherCopy || t.Held > 0) return ExitRetryLater;
    if (t.FailedAfterWrite > 0) return ExitFailedAfterWrite;
    if (t.FailedBeforeWrite > 0) return ExitFailedBeforeWrite;
    if (t.PowerRefused) return ExitLowBattery;
    // A drive counts as of the model when it was applicable, carries the revision, has another
    // hardware code or was held.
    const bool ofModel = t.Applicable + t.Carries + t.OtherCode + t.Held > 0;
    if (!ofModel && t.Denied > 0) return ExitAccessDenied;
    if (t.Verified > 0) return t.RestartStarted ? ExitRestartStarted : ExitRestartRequired;
    if (t.CheckOnly && t.WouldUpdate > 0) return ExitWouldUpdate;
    if (t.Applicable == 0 && t.Carries > 0) return ExitNothingToDo;
    if (ofModel) return ExitOtherHardware;
    return ExitNoDrive;
}

namespace {

struct TCodeText {
    int Code;
    const char *Name;
    const char *Meaning;
};

// Each code appears once, so the first match Find meets is the only one.
const TCodeText CodeTexts[] = {
    {ExitBadCommandLine, "bad-command-line", "bad command line; nothing was sent to any drive"},
    {ExitRetryLater, "retry-later",
     "another copy runs on this computer, or another program holds a drive: retry later"},
    {ExitFailedAfterWrite, "failed-after-write",
     "an update failed after the drive took the commit or a boot region write: the drive needs attention"},
    {ExitFailedBeforeWrite, "failed-before-write",
     "an update failed before the drive took anything: its firmware is as it was, safe to retry"},
    {ExitLowBattery, "low-battery", "refused: the computer runs on a low battery; nothing was written"},
    {ExitAccessDenied, "access-denied",
     "no drive of the model found, and a CD/DVD drive could not be opened: run as administrator"},
    {ExitRestartStarted, "restart-started", "updated and verified; Windows is restarting"},
    {ExitRestartRequired, "restart-required", "updated and verified; Windows must be restarted"},
    {ExitWouldUpdate, "would-update", "check only: a drive would be updated"},
    {ExitNothingToDo, "nothing-to-do", "nothing to do: the drive already carries the image's revision"},
    {ExitOtherHardware, "other-hardware-code",
     "drives of the model found, but none has a hardware code the carried images are built for"},
    {ExitNoDrive, "no-drive", "no drive of the model found"},
};

const TCodeText *Find(int code) {
    for (const TCodeText &t : CodeTexts)
        if (t.Code == code) return &t;
    return nullptr;
}

}  // namespace

const char *ExitCodeName(int code) {
    const TCodeText *t = Find(code);
    return t ? t->Name : "unknown";
}

const char *ExitCodeMeaning(int code) {
    const TCodeText *t = Find(code);
    return t ? t->Meaning : "unknown";
}
