// The guard around an update: execution state, shutdown block, the drive's
// exclusive lock, and the waits that keep the window answering.
#include "app/UpdateGuard.h"
#include "drive/Atapi.h"
#include "drive/ExclusiveAccess.h"
#include "os/Os.h"
#include "ui/Ui.h"
#include <string.h>

namespace UpdateGuard {

extern const wchar_t ShutdownReason[] =
    L"Updating the drive firmware. Turning the computer off now can damage the drive.";

namespace {

// Power requests (the values of the Windows headers).
constexpr DWORD EsContinuous = 0x80000000;
constexpr DWORD EsSystemRequired = 0x00000001;

// The step of a wait that keeps the window served: short enough that the
// window never looks hung, and a sent message waits at most this long.
constexpr DWORD WaitStepMs = 50;

struct TSpan {
    bool Busy;
    HWND Window;
    bool Locked;
    HANDLE Drive;
};
TSpan Span = {false, nullptr, false, nullptr};

const char InUsePrefix[] = "Err:The drive is in use by ";
const char InUseSuffix[] = " !!";
const char AnotherProgram[] = "another program";

// Appends text to line (size bytes in all); cut where it does not fit.
void Append(char *line, int size, const char *text) {
    int n = static_cast<int>(strlen(line));
    while (*text && n < size - 1) line[n++] = *text++;
    line[n] = 0;
}

}  // namespace

bool Begin(HWND window, char *line, int lineSize) {
    End();
    if (lineSize > 0) line[0] = 0;

    // Only the pass-through path has a lock; the ASPI path goes on as ever.
    bool locked = false;
    HANDLE drive = Atapi.Handle;
    if (Atapi.IsNt) {
        char holder[CdromCallerNameLength];
        const TDriveLock lock = LockDrive(drive, holder, sizeof holder);
        if (lock == TDriveLock::InUse) {
            if (lineSize > 0) {
                Append(line, lineSize, InUsePrefix);
                Append(line, lineSize, holder[0] ? holder : AnotherProgram);
                Append(line, lineSize, InUseSuffix);
            }
            return false;
        }
        locked = lock == TDriveLock::Locked;
    }

    Span.Busy = true;
    Span.Window = window;
    Span.Locked = locked;
    Span.Drive = drive;
    Os.SetThreadExecutionState(EsContinuous | EsSystemRequired);
    Os.ShutdownBlockReasonCreate(window, ShutdownReason);
    return true;
}

void End() {
    if (!Span.Busy) return;
    Span.Busy = false;
    Os.ShutdownBlockReasonDestroy(Span.Window);
    Os.SetThreadExecutionState(EsContinuous);
    if (Span.Locked) UnlockDrive(Span.Drive);
    Span = TSpan{false, nullptr, false, nullptr};
}

bool Busy() { return Span.Busy; }

void Wait(DWORD ms) {
    if (!Span.Busy) {
        Os.Sleep(ms);
        return;
    }
    const DWORD started = Os.GetTickCount();
    DWORD elapsed = 0;
    while (elapsed < ms) {
        const DWORD left = ms - elapsed;
        Os.Sleep(left < WaitStepMs ? left : WaitStepMs);
        Application->ProcessMessages();
        elapsed = Os.GetTickCount() - started;
    }
}

bool Answer(UINT message, WPARAM wParam, LPARAM, LRESULT &result) {
    if (!Span.Busy) return false;
    if (message == WM_QUERYENDSESSION) {
        result = FALSE;
        return true;
    }
    if (message == WM_POWERBROADCAST && wParam == PBT_APMQUERYSUSPEND) {
        result = BROADCAST_QUERY_DENY;
        return true;
    }
    return false;
}

}  // namespace UpdateGuard
