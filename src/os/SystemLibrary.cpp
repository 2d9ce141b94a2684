/*
 * RestrictDllSearch narrows the process's DLL search at start-up and records in SearchSystemOnly
 * whether SetDefaultDllDirectories took; LoadLibraryByPath reads that flag to choose how to load,
 * and LoadSystemLibrary builds the full system-directory path it passes on.
 */
#include "os/SystemLibrary.h"
#include "os/Os.h"
#include "os/LateBound.h"

namespace {

// The DLL search of the process is the system directory alone.
bool SearchSystemOnly = false;

const DWORD LoadWithAlteredSearchPath = 0x00000008;  // LOAD_WITH_ALTERED_SEARCH_PATH

}  // namespace

HMODULE LoadLibraryByPath(const char *path) {
    if (SearchSystemOnly) return Os.LoadLibraryA(path);
    return Os.LoadLibraryExA(path, nullptr, LoadWithAlteredSearchPath);
}

HMODULE LoadSystemLibrary(const char *name) {
    char path[MAX_PATH];
    const UINT length = Os.GetSystemDirectoryA(path, MAX_PATH);
    // 0: the call failed; MAX_PATH or more: the size it would need.
    if (length == 0 || length >= MAX_PATH || !name || !name[0]) return nullptr;
    UINT at = length;
    if (path[at - 1] != '\\') path[at++] = '\\';
    // The name and its NUL must fit after the separator: at plus the name's length equal to
    // MAX_PATH leaves no room for the NUL.
    if (at + static_cast<UINT>(lstrlenA(name)) >= MAX_PATH) return nullptr;
    lstrcpyA(path + at, name);
    return LoadLibraryByPath(path);
}

void RestrictDllSearch() {
    // Reset first, so the flag is true only when SetDefaultDllDirectories succeeded in this call.
    SearchSystemOnly = false;
    HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
    if (!kernel) return;
    typedef BOOL(WINAPI * SetDefaultDllDirectoriesFn)(DWORD flags);
    typedef BOOL(WINAPI * SetDllDirectoryAFn)(LPCSTR directory);
    const DWORD SearchSystem32 = 0x00000800;  // LOAD_LIBRARY_SEARCH_SYSTEM32
    const SetDefaultDllDirectoriesFn setDefault = FunctionAt<SetDefaultDllDirectoriesFn>(
        Os.GetProcAddress(kernel, "SetDefaultDllDirectories"));
    if (setDefault && setDefault(SearchSystem32)) {
        SearchSystemOnly = true;
        return;
    }
    const SetDllDirectoryAFn setDirectory =
        FunctionAt<SetDllDirectoryAFn>(Os.GetProcAddress(kernel, "SetDllDirectoryA"));
    if (setDirectory) setDirectory("");
}
