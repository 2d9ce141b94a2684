#include "app/SingleCopy.h"
#include "os/Os.h"

namespace {

const char GlobalMutexName[] = "Global\\VESKFlash.Running";
const char *const PlainMutexName = GlobalMutexName + 7;  // without "Global\"

}  // namespace

const char *MachineMutexName() {
    // Windows 2000 (NT 5.0) and later know the Global\ namespace; NT 4.0
    // (without Terminal Server) and the 9x family take the plain name.
    OSVERSIONINFOA info = {};
    info.dwOSVersionInfoSize = sizeof info;
    const bool sessions = Os.GetVersionExA(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT &&
                          info.dwMajorVersion >= 5;
    return sessions ? GlobalMutexName : PlainMutexName;
}

TOtherCopy TakeSingleCopyMutexes() {
    // The session's mutex: the initial ownership is given up at once, the
    // handle kept; another instance's mutex is released (which changes
    // nothing, as it is not ours).
    HANDLE mutex = Os.CreateMutexA(nullptr, TRUE, "MyAPP");
    const DWORD error = Os.GetLastError();
    Os.ReleaseMutex(mutex);
    if (error == ERROR_ALREADY_EXISTS) return TOtherCopy::SameSession;

    // The machine's. A copy started by the system account makes it with the
    // system account's default security, which lets an administrator see
    // it but not open it: access denied means it exists just as well.
    Os.CreateMutexA(nullptr, FALSE, MachineMutexName());
    const DWORD machineError = Os.GetLastError();
    if (machineError == ERROR_ALREADY_EXISTS || machineError == ERROR_ACCESS_DENIED)
        return TOtherCopy::OtherSession;
    return TOtherCopy::None;
}
