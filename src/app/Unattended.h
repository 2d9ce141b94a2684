// The unattended modes: a run with nobody at the screen (silent, /s) or one
// that only finds out what such a run would do (check only, /c). They are
// not a second update sequence: the main window is made as always (never
// shown), its start-up dialogue runs, and for each drive the Start handler
// runs; its boxes are answered through the Os table and written to the log
// file with the answer given, every line of the window's log goes to the
// file too, and the run ends in an exit code and, when asked for, a report.
#pragma once
#include "app/SingleCopy.h"
#include "app/Switches.h"

namespace Unattended {

// Copies a line of the window's log into the run's log file; nothing when
// no run is writing one.
void WindowLogLine(const char *text);

// A bad command line: when /s or /c was among the arguments, the log says
// which argument was bad. Nothing is sent to any drive. Returns 87.
int RefuseCommandLine(const TSwitches &switches, const char *commandLine);

// The silent or check run, once the single-copy mutexes are taken (other:
// what they found). Returns the exit code.
int Run(const TSwitches &switches, const char *commandLine, TOtherCopy other);

}  // namespace Unattended
