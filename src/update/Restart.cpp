// The offer to restart Windows once the new firmware is verified: the drive
// runs it only after a restart. A restart Windows refused is said in the
// log; one it took leaves the window without Start (see the Start handler)
// until the session ends, or until another program cancels the restart.
#include "update/UpdateSteps.h"

namespace {

const char NotRestartedLine[] = "Err:Windows did not restart; restart it yourself.";

}  // namespace

void TForm1::PromptRestart() {
    const UINT style = MB_OKCANCEL | MB_ICONWARNING | MB_SYSTEMMODAL;
    if (Os.MessageBoxA(nullptr, "Reboot this computer right now ?", "Warning", style) != IDOK) {
        return;
    }
    RestartWindows();
}

// The restart itself, also asked for by a silent run after its last drive.
bool TForm1::RestartWindows() {
    // The restart needs the shutdown privilege on the NT family; the 9x
    // family has no tokens, and the restart is asked for either way.
    HANDLE token = nullptr;
    Os.OpenProcessToken(Os.GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token);
    TOKEN_PRIVILEGES privileges;
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Luid.LowPart = 0;
    privileges.Privileges[0].Luid.HighPart = 0;
    Os.LookupPrivilegeValueA(nullptr, "SeShutdownPrivilege", &privileges.Privileges[0].Luid);
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    Os.AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    if (Os.ExitWindowsEx(EWX_REBOOT, 0)) {
        // The session ends when Windows gets there, which another program
        // may delay; until then no second update may begin.
        UpdateFlags.RestartUnderWay = true;
        return true;
    }
    LogMessage(NotRestartedLine);
    return false;
}

void TForm1::SessionEnding(bool ends) {
    // Windows took the request, but another program said no to the end of
    // the session: the restart will not come, and the window is usable
    // again, as after a refused request.
    if (ends || !UpdateFlags.RestartUnderWay) return;
    UpdateFlags.RestartUnderWay = false;
    LogMessage(NotRestartedLine);
    BitBtn2->SetEnabled(true);
    BitBtn3->SetEnabled(true);
    SelDevice->SetEnabled(true);
}
