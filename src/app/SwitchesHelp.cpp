#include "app/SwitchesHelp.h"
#include "os/Os.h"

namespace {

const char HelpText[] =
    "VESKFlash [/s | /c] [/l=FILE] [/report=FILE] [/f] [/r] [/ignorepower]\n"
    "\n"
    "Without switches VESKFlash shows its window.\n"
    "\n"
    "/s\tsilent: update every drive it finds, without a window or a question\n"
    "/c\tcheck only: say what /s would do; nothing is written to any drive\n"
    "/l=FILE\tappend the log to FILE (default: VESKFlash.log in the Temp folder\n"
    "\tof the Windows directory)\n"
    "/report=FILE\twrite a report of the run to FILE (JSON)\n"
    "/f\talso update a drive that already has the new firmware\n"
    "/r\trestart Windows after a verified update (with /s)\n"
    "/ignorepower\tupdate even on a low battery\n"
    "\n"
    "Exit codes of /s and /c:\n"
    "0\tnothing to do: the drive already has the new firmware\n"
    "1\tan update failed; the drive is unchanged, try again\n"
    "2\t(/c) a drive would be updated\n"
    "10\tno drive of the model\n"
    "11\tdrives of the model with another hardware code\n"
    "12\trefused: the computer runs on a low battery\n"
    "13\tno drive found: a drive could not be opened (run as administrator)\n"
    "87\tbad command line\n"
    "1603\tan update failed after the drive took it: the drive needs attention\n"
    "1618\tanother copy is running, or a drive is in use: try again later\n"
    "1641\tupdated; Windows is restarting\n"
    "3010\tupdated; restart Windows";

}  // namespace

void ShowSwitchesHelp() { Os.MessageBoxA(nullptr, HelpText, "VESKFlash", MB_OK | MB_ICONINFORMATION); }

void ShowRunningElsewhere() {
    Os.MessageBoxA(nullptr,
                   "VESKFlash is already running on this computer, for another user or an update "
                   "service.\n\nTry again when it has finished.",
                   "VESKFlash", MB_OK | MB_ICONINFORMATION);
}
