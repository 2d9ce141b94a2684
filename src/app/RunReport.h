// The report of a silent or check run (/report=FILE): one JSON document,
// written whole in place of any earlier one. Its drives come from the drive
// account; the README describes every member.
#pragma once
#include "app/PowerCheck.h"

struct TRunReport {
    const char *Mode;          // "silent" or "check"
    const char *CommandLine;
    int ExitCode;
    bool RestartStarted;       // Windows took the restart request (/r)
    const TPowerState *Power;
    const char *LogPath;       // where the log was to go
    bool LogOpen;              // false: the log file could not be opened
};

// Writes the report to path; false when it could not be written (the old
// file, if any, is then as it was).
bool WriteRunReport(const char *path, const TRunReport &report);
