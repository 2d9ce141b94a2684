// The operating-system boundary.
//
// Every call that leaves the process for the operating system or the ASPI
// layer, and that a test or the simulator must see or steer, goes through
// this one table of function pointers. The entries start as the real Win32
// functions; a test replaces an entry with one assignment and puts it back
// with OsRestore(). Window functions of user32 are not in here: the window
// is always a real window.
#pragma once
#include <windows.h>
#include "os/TaskbarList.h"

struct TOs {
    // Platform and libraries: the family, the system directory, the ASPI
    // layer loaded by its full path.
    BOOL    (WINAPI *GetVersionExA)(LPOSVERSIONINFOA info);
    UINT    (WINAPI *GetSystemDirectoryA)(LPSTR buffer, UINT size);
    HMODULE (WINAPI *LoadLibraryA)(LPCSTR path);
    HMODULE (WINAPI *LoadLibraryExA)(LPCSTR path, HANDLE file, DWORD flags);
    FARPROC (WINAPI *GetProcAddress)(HMODULE module, LPCSTR name);
    BOOL    (WINAPI *FreeLibrary)(HMODULE module);

    // Drives and the pass-through driver, with the error of a failed call.
    UINT    (WINAPI *GetDriveTypeA)(LPCSTR root);
    HANDLE  (WINAPI *CreateFileA)(LPCSTR name, DWORD access, DWORD share,
                                  LPSECURITY_ATTRIBUTES security, DWORD disposition,
                                  DWORD flags, HANDLE templateFile);
    BOOL    (WINAPI *CloseHandle)(HANDLE handle);
    BOOL    (WINAPI *DeviceIoControl)(HANDLE device, DWORD code, LPVOID in, DWORD inSize,
                                      LPVOID out, DWORD outSize, LPDWORD returned,
                                      LPOVERLAPPED overlapped);
    DWORD   (WINAPI *GetLastError)(void);
    DWORD   (WINAPI *FormatMessageA)(DWORD flags, LPCVOID source, DWORD messageId,
                                     DWORD languageId, LPSTR buffer, DWORD size,
                                     va_list *arguments);

    // Events and waits (the ASPI completion event).
    HANDLE  (WINAPI *CreateEventA)(LPSECURITY_ATTRIBUTES security, BOOL manualReset,
                                   BOOL initialState, LPCSTR name);
    DWORD   (WINAPI *WaitForSingleObject)(HANDLE handle, DWORD milliseconds);

    // Time: the plain waits, and the elapsed time in milliseconds since the
    // system started, wrapping at 2^32; unlike the time of day it never
    // jumps when the clock is set. The local date and time stamp the lines
    // of the log file.
    void    (WINAPI *Sleep)(DWORD milliseconds);
    DWORD   (WINAPI *GetTickCount)(void);
    void    (WINAPI *GetLocalTime)(LPSYSTEMTIME time);

    // Files of our own (the log file and the report): writing, appending,
    // and putting a finished file in place of the old one. MoveFileExA is
    // resolved at run time: Windows 9x has only a stub that fails with
    // ERROR_CALL_NOT_IMPLEMENTED, which is what the entry gives where the
    // function is missing.
    BOOL    (WINAPI *WriteFile)(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                                LPOVERLAPPED overlapped);
    DWORD   (WINAPI *SetFilePointer)(HANDLE file, LONG distance, PLONG distanceHigh,
                                     DWORD method);
    BOOL    (WINAPI *FlushFileBuffers)(HANDLE file);
    BOOL    (WINAPI *DeleteFileA)(LPCSTR name);
    BOOL    (WINAPI *MoveFileA)(LPCSTR from, LPCSTR to);
    BOOL    (WINAPI *MoveFileExA)(LPCSTR from, LPCSTR to, DWORD flags);

    // Questions and messages (ShowMessage goes through MessageBoxA too).
    int     (WINAPI *MessageBoxA)(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

    // The single-instance guard.
    HANDLE  (WINAPI *CreateMutexA)(LPSECURITY_ATTRIBUTES security, BOOL initialOwner,
                                   LPCSTR name);
    BOOL    (WINAPI *ReleaseMutex)(HANDLE mutex);

    // The restart.
    HANDLE  (WINAPI *GetCurrentProcess)(void);
    BOOL    (WINAPI *OpenProcessToken)(HANDLE process, DWORD access, PHANDLE token);
    BOOL    (WINAPI *LookupPrivilegeValueA)(LPCSTR system, LPCSTR name, PLUID luid);
    BOOL    (WINAPI *AdjustTokenPrivileges)(HANDLE token, BOOL disableAll,
                                            PTOKEN_PRIVILEGES newState, DWORD length,
                                            PTOKEN_PRIVILEGES previous, PDWORD returnLength);
    BOOL    (WINAPI *ExitWindowsEx)(UINT flags, DWORD reserved);

    // Memory. Working buffers (the 64 KiB buffers of the image and update
    // steps, and the ASPI request blocks), which must meet the adapters'
    // alignment; and the program's own objects (operator new and delete of
    // VESKFlash.exe), from the process heap. Both allocations return null
    // when no memory can be had.
    void   *(*AllocBuffer)(DWORD size);
    void    (*FreeBuffer)(void *buffer);
    void   *(*AllocObject)(DWORD size);
    void    (*FreeObject)(void *object);

    // The shell's taskbar-button progress object (Windows 7 and later; COM
    // is loaded at run time, so the program imports nothing new).
    // CreateTaskbarList gives null and a failure code where the object does
    // not exist.
    HRESULT (*CreateTaskbarList)(TTaskbarList3 **list);

    // The guard around an update: the power and shutdown requests, resolved
    // at run time (Windows 95 and NT 4.0 lack the first, Windows before
    // Vista the other two); where missing they do nothing and return 0.
    DWORD   (WINAPI *SetThreadExecutionState)(DWORD flags);
    BOOL    (WINAPI *ShutdownBlockReasonCreate)(HWND window, LPCWSTR reason);
    BOOL    (WINAPI *ShutdownBlockReasonDestroy)(HWND window);

    // The power source and the battery's charge, resolved at run time
    // (NT 4.0 lacks it); FALSE where missing, as when Windows cannot tell.
    BOOL    (WINAPI *GetSystemPowerStatus)(LPSYSTEM_POWER_STATUS status);
};

// The table in force. Starts as the real functions (constant-initialised,
// so it is usable from any static constructor). Defined in os/OsTable.cpp,
// or by a program that starts on a table of its own (see os/OsReal.h).
extern TOs Os;

// The real functions, for restoring or for wrapping.
extern const TOs OsReal;

// Puts every entry back to the real function.
void OsRestore();
