#include "app/TaskbarProgress.h"
#include "os/Os.h"
#include "os/LateBound.h"
#include "ui/WindowHook.h"
#include <commctrl.h>

namespace TaskbarProgress {
namespace {

const char FormHook[] = "VESKFlash.TaskbarForm";
const char BarHook[] = "VESKFlash.TaskbarBar";
const ULONGLONG Unknown = ~0ULL;

struct TState {
    HWND Form = nullptr;
    UINT ButtonCreated = 0;      // the shell's registered message
    TTaskbarList3 *List = nullptr;
    bool Running = false;        // within a press of Start
    bool Failed = false;         // an "Err:" line since the last Start
    bool Verified = false;       // "Firmware Verify ok!!" since the last Start
    int Min = 0, Max = 100, Position = 0;  // the bar, as last set
    int ShownState = -1;         // what the button shows (-1: not known)
    ULONGLONG ShownDone = Unknown, ShownTotal = Unknown;
} State;

int WantedState() {
    if (State.Failed) return TaskbarError;
    if (State.Running && !State.Verified) return TaskbarNormal;
    return TaskbarNoProgress;
}

// Brings the button up to date, calling the shell only for a change.
void Show() {
    TTaskbarList3 *list = State.List;
    if (!list) return;
    const int state = WantedState();
    if (state != State.ShownState) {
        list->Table->SetProgressState(list, State.Form, state);
        State.ShownState = state;
        State.ShownDone = State.ShownTotal = Unknown;
    }
    if (state == TaskbarNoProgress || State.Max <= State.Min) return;
    const int position = State.Position < State.Min   ? State.Min
                         : State.Position > State.Max ? State.Max
                                                      : State.Position;
    const ULONGLONG done = static_cast<ULONGLONG>(position - State.Min);
    const ULONGLONG total = static_cast<ULONGLONG>(State.Max - State.Min);
    if (done == State.ShownDone && total == State.ShownTotal) return;
    list->Table->SetProgressValue(list, State.Form, done, total);
    State.ShownDone = done;
    State.ShownTotal = total;
}

void ReleaseList() {
    if (State.List) State.List->Table->Release(State.List);
    State.List = nullptr;
    State.ShownState = -1;
}

// The shell made (or, after a restart of the shell, made again) the button.
void MakeList() {
    ReleaseList();
    TTaskbarList3 *list = nullptr;
    if (FAILED(Os.CreateTaskbarList(&list)) || !list) return;
    if (FAILED(list->Table->HrInit(list))) {
        list->Table->Release(list);
        return;
    }
    State.List = list;
    Show();
}

LRESULT CALLBACK FormProc(HWND form, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == State.ButtonCreated && State.ButtonCreated != 0 && form == State.Form) {
        MakeList();
        return 0;
    }
    if (message == WM_NCDESTROY && form == State.Form) {
        ReleaseList();
        State.Form = nullptr;
    }
    return CallHookedProc(form, FormHook, message, wParam, lParam);
}

// The bar's range and position, taken from the messages that set them.
LRESULT CALLBACK BarProc(HWND bar, UINT message, WPARAM wParam, LPARAM lParam) {
    const LRESULT result = CallHookedProc(bar, BarHook, message, wParam, lParam);
    switch (message) {
    case PBM_SETRANGE:
        State.Min = LOWORD(lParam);
        State.Max = HIWORD(lParam);
        break;
    case PBM_SETRANGE32:
        State.Min = static_cast<int>(wParam);
        State.Max = static_cast<int>(lParam);
        break;
    case PBM_SETPOS:
        State.Position = static_cast<int>(wParam);
        break;
    default:
        return result;
    }
    Show();
    return result;
}

// An elevated program does not receive the shell's message unless it lets
// it through (Windows Vista and later; looked up at run time).
void AllowButtonCreated(HWND form) {
    typedef BOOL(WINAPI * FilterExFn)(HWND, UINT, DWORD, void *);
    typedef BOOL(WINAPI * FilterFn)(UINT, DWORD);
    const DWORD Allow = 1;  // MSGFLT_ALLOW, and MSGFLT_ADD for the older call
    if (FilterExFn filterEx = LoadedFunction<FilterExFn>("user32.dll", "ChangeWindowMessageFilterEx")) {
        filterEx(form, State.ButtonCreated, Allow, nullptr);
    } else if (FilterFn filter = LoadedFunction<FilterFn>("user32.dll", "ChangeWindowMessageFilter")) {
        filter(State.ButtonCreated, Allow);
    }
}

}  // namespace

void Attach(HWND form, HWND bar) {
    ReleaseList();
    State = TState();
    State.Form = form;
    State.ButtonCreated = RegisterWindowMessageA("TaskbarButtonCreated");
    if (State.ButtonCreated) AllowButtonCreated(form);
    HookWindow(form, FormHook, &FormProc);
    HookWindow(bar, BarHook, &BarProc);
}

void LogLine(const char *text) {
    if (!State.Running || !text) return;
    if (text[0] == 'E' && text[1] == 'r' && text[2] == 'r' && text[3] == ':') State.Failed = true;
    if (lstrcmpA(text, "Firmware Verify ok!!") == 0) State.Verified = true;
    Show();
}

TRun::TRun() {
    State.Running = true;
    State.Failed = false;
    State.Verified = false;
    Show();
}

TRun::~TRun() {
    State.Running = false;
    Show();
}

}  // namespace TaskbarProgress
