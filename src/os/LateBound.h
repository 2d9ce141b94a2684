// Functions looked up at run time rather than imported: those of newer
// Windows versions (a program that imports a missing function does not
// start at all) and those of libraries loaded on demand.
#pragma once
#include <windows.h>

// GetProcAddress gives a generic address; this is the function of the
// type the caller knows it to have. Null stays null.
template <typename Fn>
inline Fn FunctionAt(FARPROC address) {
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)(void)>(address));
}

// An export of a module the process has already loaded (kernel32, user32);
// null where the module or the function is missing.
template <typename Fn>
inline Fn LoadedFunction(const char *module, const char *name) {
    HMODULE m = ::GetModuleHandleA(module);
    return m ? FunctionAt<Fn>(::GetProcAddress(m, name)) : nullptr;
}
