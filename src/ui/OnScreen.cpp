// Keeps a form's window on the screen: a window whose described place
// would put part of it outside the work area of its screen (a small
// screen, or a high pixel density that made the window larger) is moved
// into the middle of that work area. Where it fits, it stays where it is.
#include "ui/Ui.h"
#include "os/LateBound.h"

namespace {

// The monitor functions of Windows 98 and 2000 and later, looked up at run
// time: NT 4.0 does not have them, and a program importing them would not
// start there. The record is GetMonitorInfoA's, as the system fills it.
struct TMonitorInfo {
    DWORD Size;
    RECT Monitor;
    RECT Work;
    DWORD Flags;
};
typedef HANDLE(WINAPI *MonitorFromWindowFn)(HWND window, DWORD flags);
typedef BOOL(WINAPI *GetMonitorInfoFn)(HANDLE monitor, TMonitorInfo *info);
const DWORD MonitorDefaultToNearest = 2;

// The work area (the screen without the taskbar and the desktop's bars) of
// the screen that holds most of the window: its monitor's where the system
// knows monitors, the primary screen's otherwise.
bool WorkAreaOf(HWND window, RECT &area) {
    const MonitorFromWindowFn monitorOf =
        LoadedFunction<MonitorFromWindowFn>("user32.dll", "MonitorFromWindow");
    const GetMonitorInfoFn infoOf = LoadedFunction<GetMonitorInfoFn>("user32.dll", "GetMonitorInfoA");
    if (monitorOf && infoOf) {
        HANDLE monitor = monitorOf(window, MonitorDefaultToNearest);
        TMonitorInfo info = {};
        info.Size = sizeof info;
        if (monitor && infoOf(monitor, &info)) {
            area = info.Work;
            return true;
        }
    }
    return SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0) != FALSE;
}

// The start of a span of 'length' in the middle of first .. last; at the
// start when it is longer, so that the caption stays within reach.
int Centred(LONG first, LONG last, int length) {
    const int room = static_cast<int>(last - first);
    if (length >= room) return static_cast<int>(first);
    return static_cast<int>(first) + (room - length) / 2;
}

}  // namespace

void TForm::KeepOnScreen() {
    if (!Handle) return;
    RECT area;
    if (!WorkAreaOf(Handle, area) || area.right <= area.left || area.bottom <= area.top) return;
    RECT r;
    if (!GetWindowRect(Handle, &r)) return;
    if (r.left >= area.left && r.top >= area.top && r.right <= area.right && r.bottom <= area.bottom)
        return;
    const int width = static_cast<int>(r.right - r.left);
    const int height = static_cast<int>(r.bottom - r.top);
    Left = Centred(area.left, area.right, width);
    Top = Centred(area.top, area.bottom, height);
    SetWindowPos(Handle, nullptr, Left, Top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}
