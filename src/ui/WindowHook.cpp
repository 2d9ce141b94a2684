/*
 * Installs a procedure in front of a window's own, keeping the previous one in a named window
 * property that HookWindow sets and CallHookedProc reads to forward each message, restoring it on
 * WM_NCDESTROY.
 */
#include "ui/WindowHook.h"

bool HookWindow(HWND window, const char *property, WNDPROC proc) {
    // A property already present marks the hook as installed, so a second call leaves the chain
    // unchanged.
    if (!window || GetPropA(window, property)) return false;
    const LONG_PTR previous = GetWindowLongPtrA(window, GWLP_WNDPROC);
    SetPropA(window, property, reinterpret_cast<HANDLE>(previous));
    SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc));
    return true;
}

LRESULT CallHookedProc(HWND window, const char *property, UINT message, WPARAM wParam,
                       LPARAM lParam) {
    const WNDPROC previous = reinterpret_cast<WNDPROC>(GetPropA(window, property));
    if (message == WM_NCDESTROY && previous) {
        SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
        RemovePropA(window, property);
    }
    return previous ? CallWindowProcA(previous, window, message, wParam, lParam)
                    : DefWindowProcA(window, message, wParam, lParam);
}
