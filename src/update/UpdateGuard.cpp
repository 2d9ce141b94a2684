// The guard around an update: execution state, shutdown block, the drive's
// exclusive lock, and the waits that keep the window answering.
#include "update/UpdateGuard.h"
#include "drive/Atapi.h"
#include "drive/ExclusiveAccess.h"
#include "os/Os.h"
#include "os/Text.h"
#include "ui/ServedWait.h"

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
            FormatText(line, lineSize, "Err:The drive is in use by %s !!",
                       holder[0] ? holder : "another program");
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
    if (Span.Busy) {
        WaitServed(ms, WaitStepMs);
    } else {
        Os.Sleep(ms);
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
