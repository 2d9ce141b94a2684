// Puts a window procedure of our own in front of an existing window's, for
// additions that watch or extend a window without changing its class. The
// procedure in place before is kept in a window property of the given
// name; each addition uses a name of its own, so several may stack.
#pragma once
#include <windows.h>

// False when the window already has this hook (or there is no window).
bool HookWindow(HWND window, const char *property, WNDPROC proc);

// Passes a message on to the procedure that was in place before the hook.
// On WM_NCDESTROY the hook takes itself out first.
LRESULT CallHookedProc(HWND window, const char *property, UINT message, WPARAM wParam,
                       LPARAM lParam);
