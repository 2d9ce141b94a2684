// The shell's taskbar-button progress object (ITaskbarList3, Windows 7 and
// later), described here as its binary interface: a pointer to a table of
// functions that take the object first, in the order the shell lays them
// out. Only the entries the program calls are typed; the others keep their
// places. The system headers offer it only to programs that give up the
// older Windows, which this one does not.
#pragma once
#include <windows.h>

struct TTaskbarList3;

struct TTaskbarList3Table {
    // IUnknown
    HRESULT(STDMETHODCALLTYPE *QueryInterface)(TTaskbarList3 *self, REFIID iid, void **object);
    ULONG(STDMETHODCALLTYPE *AddRef)(TTaskbarList3 *self);
    ULONG(STDMETHODCALLTYPE *Release)(TTaskbarList3 *self);
    // ITaskbarList
    HRESULT(STDMETHODCALLTYPE *HrInit)(TTaskbarList3 *self);
    void *AddTab, *DeleteTab, *ActivateTab, *SetActiveAlt;
    // ITaskbarList2
    void *MarkFullscreenWindow;
    // ITaskbarList3 (the rest of its entries follow these two)
    HRESULT(STDMETHODCALLTYPE *SetProgressValue)(TTaskbarList3 *self, HWND window,
                                                 ULONGLONG completed, ULONGLONG total);
    HRESULT(STDMETHODCALLTYPE *SetProgressState)(TTaskbarList3 *self, HWND window, int flags);
};

struct TTaskbarList3 {
    const TTaskbarList3Table *Table;
};

// Progress states of SetProgressState.
enum : int {
    TaskbarNoProgress = 0,
    TaskbarIndeterminate = 1,
    TaskbarNormal = 2,
    TaskbarError = 4,
    TaskbarPaused = 8,
};

// CLSID_TaskbarList {56FDF344-FD6D-11D0-958A-006097C9A090} and
// IID_ITaskbarList3 {EA1AFB91-9E28-4B86-90E9-9E9F8A5EEFAF}.
constexpr CLSID TaskbarListClsid = {
    0x56FDF344, 0xFD6D, 0x11D0, {0x95, 0x8A, 0x00, 0x60, 0x97, 0xC9, 0xA0, 0x90}};
constexpr IID TaskbarList3Iid = {
    0xEA1AFB91, 0x9E28, 0x4B86, {0x90, 0xE9, 0x9E, 0x9F, 0x8A, 0x5E, 0xEF, 0xAF}};
