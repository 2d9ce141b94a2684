/*
 * Shows the entry function's two information boxes, the switch and exit-code help and the notice
 * that another copy runs, through the Os table's MessageBoxA entry, so a run that has replaced
 * that entry logs and answers them instead of showing them.
 */
#include "app/SwitchesHelp.h"
#include "os/Os.h"

namespace {

// Adjacent literals join into one string; the tab after each switch sets off its meaning, and a
// line that starts with a tab continues the meaning above it.
const char HelpText[] =
    "VESKFlash [/s | /c] [/l=FILE] [/report=FILE] [/f] [/r] [/ignorepower]\n"
    "Without switches VESKFlash shows its window.\n"
    "\n"
    "/s\tsilent: update every drive found, no window, no question\n"
    "/c\tcheck only: say what /s would do; nothing is written\n"
    "/l=FILE\tappend the log to FILE (else Temp\\VESKFlash.log in the\n"
    "\tWindows folder)\n"
    "/report=FILE\twrite a report of the run (JSON)\n"
    "/f\talso update a drive that has the new firmware\n"
    "/r\trestart Windows after a verified update (/s)\n"
    "/ignorepower\tupdate even on a low battery\n"
    "\n"
    "Exit codes of /s and /c:\n"
    "0\tnothing to do: the drive has the new firmware\n"
    "1\tfailed; the drive is unchanged: try again\n"
    "2\t(/c) a drive would be updated\n"
    "10\tno drive of the model\n"
    "11\tthe model, with another hardware code\n"
    "12\trefused: low battery\n"
    "13\ta drive could not be opened: run as administrator\n"
    "87\tbad command line\n"
    "1603\tfailed after the drive took it: it needs attention\n"
    "1618\tanother copy runs, or a drive is in use: try later\n"
    "1641\tupdated; Windows is restarting\n"
    "3010\tupdated; restart Windows";

}  // namespace

// No owner window, so the box can be shown before any window exists.
void ShowSwitchesHelp() { Os.MessageBoxA(nullptr, HelpText, "VESKFlash", MB_OK | MB_ICONINFORMATION); }

void ShowRunningElsewhere() {
    // Only informs: with a single OK button there is no answer to act on.
    Os.MessageBoxA(nullptr,
                   "VESKFlash is already running on this computer, for another user or an update "
                   "service.\n\nTry again when it has finished.",
                   "VESKFlash", MB_OK | MB_ICONINFORMATION);
}
