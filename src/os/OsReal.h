// The real functions behind the Os table, and the table made of them as a
// constant expression.
//
// The table in force (Os) is defined outside the core library, in one place
// per program: os/OsTable.cpp for the program and the tests, which start on
// the real functions; a program that must start on other entries (the demo
// program, which installs its simulated machine before the drive-access
// object asks anything) defines its own, from OsRealEntries() with the
// entries it needs changed. Either way the table is filled by constant
// initialisation, before any static constructor runs.
//
// Each entry is a small function of our own rather than the address of the
// imported function itself: our own functions' addresses are constants.
#pragma once
#include "os/Os.h"
#include "os/LateBound.h"
#include "os/SystemLibrary.h"

namespace OsRealEntry {

inline BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA info) { return ::GetVersionExA(info); }
inline UINT WINAPI GetSystemDirectoryA(LPSTR b, UINT n) { return ::GetSystemDirectoryA(b, n); }
inline HMODULE WINAPI LoadLibraryA(LPCSTR p) { return ::LoadLibraryA(p); }
inline HMODULE WINAPI LoadLibraryExA(LPCSTR p, HANDLE h, DWORD f) { return ::LoadLibraryExA(p, h, f); }
inline FARPROC WINAPI GetProcAddress(HMODULE m, LPCSTR n) { return ::GetProcAddress(m, n); }
inline BOOL WINAPI FreeLibrary(HMODULE m) { return ::FreeLibrary(m); }
inline UINT WINAPI GetDriveTypeA(LPCSTR r) { return ::GetDriveTypeA(r); }
inline HANDLE WINAPI CreateFileA(LPCSTR n, DWORD a, DWORD s, LPSECURITY_ATTRIBUTES sa, DWORD d,
                                 DWORD f, HANDLE t) {
    return ::CreateFileA(n, a, s, sa, d, f, t);
}
inline BOOL WINAPI CloseHandle(HANDLE h) { return ::CloseHandle(h); }
inline BOOL WINAPI DeviceIoControl(HANDLE h, DWORD c, LPVOID i, DWORD is, LPVOID o, DWORD os,
                                   LPDWORD r, LPOVERLAPPED ov) {
    return ::DeviceIoControl(h, c, i, is, o, os, r, ov);
}
inline DWORD WINAPI GetLastError(void) { return ::GetLastError(); }
inline DWORD WINAPI FormatMessageA(DWORD f, LPCVOID s, DWORD id, DWORD l, LPSTR b, DWORD n,
                                   va_list *a) {
    return ::FormatMessageA(f, s, id, l, b, n, a);
}
inline HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES sa, BOOL m, BOOL i, LPCSTR n) {
    return ::CreateEventA(sa, m, i, n);
}
inline DWORD WINAPI WaitForSingleObject(HANDLE h, DWORD ms) { return ::WaitForSingleObject(h, ms); }
inline void WINAPI Sleep(DWORD ms) { ::Sleep(ms); }

inline int WINAPI MessageBoxA(HWND o, LPCSTR t, LPCSTR c, UINT ty) { return ::MessageBoxA(o, t, c, ty); }
inline HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES sa, BOOL o, LPCSTR n) {
    return ::CreateMutexA(sa, o, n);
}
inline BOOL WINAPI ReleaseMutex(HANDLE m) { return ::ReleaseMutex(m); }
inline HANDLE WINAPI GetCurrentProcess(void) { return ::GetCurrentProcess(); }
inline BOOL WINAPI OpenProcessToken(HANDLE p, DWORD a, PHANDLE t) { return ::OpenProcessToken(p, a, t); }
inline BOOL WINAPI LookupPrivilegeValueA(LPCSTR s, LPCSTR n, PLUID l) {
    return ::LookupPrivilegeValueA(s, n, l);
}
inline BOOL WINAPI AdjustTokenPrivileges(HANDLE t, BOOL d, PTOKEN_PRIVILEGES n, DWORD l,
                                         PTOKEN_PRIVILEGES p, PDWORD r) {
    return ::AdjustTokenPrivileges(t, d, n, l, p, r);
}
inline BOOL WINAPI ExitWindowsEx(UINT f, DWORD r) { return ::ExitWindowsEx(f, r); }

// Working buffers come whole pages from the system: page-aligned, so that
// every adapter's alignment rule is met, and released as a whole.
inline void *AllocBuffer(DWORD size) {
    return ::VirtualAlloc(nullptr, size ? size : 1, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}
inline void FreeBuffer(void *b) {
    if (b) ::VirtualFree(b, 0, MEM_RELEASE);
}

inline DWORD WINAPI GetTickCount(void) { return ::GetTickCount(); }
inline void WINAPI GetLocalTime(LPSYSTEMTIME t) { ::GetLocalTime(t); }

inline BOOL WINAPI WriteFile(HANDLE h, LPCVOID d, DWORD n, LPDWORD w, LPOVERLAPPED o) {
    return ::WriteFile(h, d, n, w, o);
}
inline DWORD WINAPI SetFilePointer(HANDLE h, LONG d, PLONG hi, DWORD m) {
    return ::SetFilePointer(h, d, hi, m);
}
inline BOOL WINAPI FlushFileBuffers(HANDLE h) { return ::FlushFileBuffers(h); }
inline BOOL WINAPI DeleteFileA(LPCSTR n) { return ::DeleteFileA(n); }
inline BOOL WINAPI MoveFileA(LPCSTR f, LPCSTR t) { return ::MoveFileA(f, t); }

// Functions of kernel32 that not every Windows has, looked up through the
// table's GetProcAddress so that a test can take them away.
template <typename Fn>
inline Fn KernelFunction(const char *name) {
    HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
    return kernel ? FunctionAt<Fn>(Os.GetProcAddress(kernel, name)) : nullptr;
}
inline BOOL WINAPI MoveFileExA(LPCSTR f, LPCSTR t, DWORD flags) {
    typedef BOOL(WINAPI * Fn)(LPCSTR, LPCSTR, DWORD);
    Fn fn = KernelFunction<Fn>("MoveFileExA");
    if (fn) return fn(f, t, flags);
    ::SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}
inline BOOL WINAPI GetSystemPowerStatus(LPSYSTEM_POWER_STATUS status) {
    typedef BOOL(WINAPI * Fn)(LPSYSTEM_POWER_STATUS);
    Fn fn = KernelFunction<Fn>("GetSystemPowerStatus");
    return fn ? fn(status) : FALSE;
}

// COM's two functions are looked up in ole32, loaded at run time from the
// system directory, and COM is initialised for this (the only) thread.
// Both stay so for the life of the process, as the object may. Each call
// loads and initialises again (the shell asks for the object once per
// taskbar button, so rarely); the system counts both.
inline HRESULT CreateTaskbarList(TTaskbarList3 **list) {
    *list = nullptr;
    typedef HRESULT(WINAPI * CoInitializeFn)(LPVOID reserved);
    typedef HRESULT(WINAPI * CoCreateInstanceFn)(REFCLSID clsid, void *outer, DWORD context,
                                                 REFIID iid, LPVOID *object);
    HMODULE ole = LoadSystemLibrary("ole32.dll");
    if (!ole) return E_NOINTERFACE;
    const CoInitializeFn init = FunctionAt<CoInitializeFn>(Os.GetProcAddress(ole, "CoInitialize"));
    const CoCreateInstanceFn create =
        FunctionAt<CoCreateInstanceFn>(Os.GetProcAddress(ole, "CoCreateInstance"));
    if (!init || !create) return E_NOINTERFACE;
    const HRESULT started = init(nullptr);
    if (FAILED(started) && started != RPC_E_CHANGED_MODE) return started;
    const DWORD InProcessServer = 1;  // CLSCTX_INPROC_SERVER
    return create(TaskbarListClsid, nullptr, InProcessServer, TaskbarList3Iid,
                  reinterpret_cast<LPVOID *>(list));
}

inline void *AllocObject(DWORD size) { return ::HeapAlloc(::GetProcessHeap(), 0, size); }
inline void FreeObject(void *o) {
    if (o) ::HeapFree(::GetProcessHeap(), 0, o);
}

// The guard around an update. The power and shutdown functions are looked
// up where they are called, never imported: a program that imports them
// does not start on the systems that lack them.
inline DWORD WINAPI SetThreadExecutionState(DWORD flags) {
    typedef DWORD(WINAPI * Fn)(DWORD);
    Fn fn = LoadedFunction<Fn>("kernel32.dll", "SetThreadExecutionState");
    return fn ? fn(flags) : 0;
}
inline BOOL WINAPI ShutdownBlockReasonCreate(HWND window, LPCWSTR reason) {
    typedef BOOL(WINAPI * Fn)(HWND, LPCWSTR);
    Fn fn = LoadedFunction<Fn>("user32.dll", "ShutdownBlockReasonCreate");
    return fn ? fn(window, reason) : FALSE;
}
inline BOOL WINAPI ShutdownBlockReasonDestroy(HWND window) {
    typedef BOOL(WINAPI * Fn)(HWND);
    Fn fn = LoadedFunction<Fn>("user32.dll", "ShutdownBlockReasonDestroy");
    return fn ? fn(window) : FALSE;
}

}  // namespace OsRealEntry

// The table of the real functions, filled entry by entry by name: two pairs
// of entries share a signature, so a table filled by position would still
// compile with a pair swapped. Every entry of TOs is set here.
constexpr TOs OsRealEntries() {
    TOs t{};
    t.GetVersionExA = &OsRealEntry::GetVersionExA;
    t.GetSystemDirectoryA = &OsRealEntry::GetSystemDirectoryA;
    t.LoadLibraryA = &OsRealEntry::LoadLibraryA;
    t.LoadLibraryExA = &OsRealEntry::LoadLibraryExA;
    t.GetProcAddress = &OsRealEntry::GetProcAddress;
    t.FreeLibrary = &OsRealEntry::FreeLibrary;

    t.GetDriveTypeA = &OsRealEntry::GetDriveTypeA;
    t.CreateFileA = &OsRealEntry::CreateFileA;
    t.CloseHandle = &OsRealEntry::CloseHandle;
    t.DeviceIoControl = &OsRealEntry::DeviceIoControl;
    t.GetLastError = &OsRealEntry::GetLastError;
    t.FormatMessageA = &OsRealEntry::FormatMessageA;

    t.CreateEventA = &OsRealEntry::CreateEventA;
    t.WaitForSingleObject = &OsRealEntry::WaitForSingleObject;

    t.Sleep = &OsRealEntry::Sleep;
    t.GetTickCount = &OsRealEntry::GetTickCount;
    t.GetLocalTime = &OsRealEntry::GetLocalTime;

    t.WriteFile = &OsRealEntry::WriteFile;
    t.SetFilePointer = &OsRealEntry::SetFilePointer;
    t.FlushFileBuffers = &OsRealEntry::FlushFileBuffers;
    t.DeleteFileA = &OsRealEntry::DeleteFileA;
    t.MoveFileA = &OsRealEntry::MoveFileA;
    t.MoveFileExA = &OsRealEntry::MoveFileExA;

    t.MessageBoxA = &OsRealEntry::MessageBoxA;

    t.CreateMutexA = &OsRealEntry::CreateMutexA;
    t.ReleaseMutex = &OsRealEntry::ReleaseMutex;

    t.GetCurrentProcess = &OsRealEntry::GetCurrentProcess;
    t.OpenProcessToken = &OsRealEntry::OpenProcessToken;
    t.LookupPrivilegeValueA = &OsRealEntry::LookupPrivilegeValueA;
    t.AdjustTokenPrivileges = &OsRealEntry::AdjustTokenPrivileges;
    t.ExitWindowsEx = &OsRealEntry::ExitWindowsEx;

    t.AllocBuffer = &OsRealEntry::AllocBuffer;
    t.FreeBuffer = &OsRealEntry::FreeBuffer;
    t.AllocObject = &OsRealEntry::AllocObject;
    t.FreeObject = &OsRealEntry::FreeObject;

    t.CreateTaskbarList = &OsRealEntry::CreateTaskbarList;

    t.SetThreadExecutionState = &OsRealEntry::SetThreadExecutionState;
    t.ShutdownBlockReasonCreate = &OsRealEntry::ShutdownBlockReasonCreate;
    t.ShutdownBlockReasonDestroy = &OsRealEntry::ShutdownBlockReasonDestroy;

    t.GetSystemPowerStatus = &OsRealEntry::GetSystemPowerStatus;
    return t;
}
