// Where the program's libraries come from.
//
// VESKFlash runs with administrator rights from folders that hold anything
// (a Downloads folder). Its import table names only libraries that Windows
// maps from its KnownDLLs list; every other library it loads itself by its
// full path in the system directory, never by a bare name, which Windows
// would look for in the program's own folder first. And the first thing
// the program does is to keep the loads Windows makes on its behalf in the
// system directory too.
#pragma once
#include <windows.h>

// Loads <system directory>\<name> through Os.GetSystemDirectoryA and
// LoadLibraryByPath. Null when the system directory cannot be read, the path
// would not fit in MAX_PATH, or the library cannot be loaded.
HMODULE LoadSystemLibrary(const char *name);

// Loads a library by its full path. The libraries it imports itself are
// looked for as the DLL search was left by RestrictDllSearch: where that
// search is the system directory alone (SetDefaultDllDirectories took),
// Os.LoadLibraryA; elsewhere Os.LoadLibraryExA with
// LOAD_WITH_ALTERED_SEARCH_PATH, so that they are looked for in the
// library's own folder first and never in the program's.
HMODULE LoadLibraryByPath(const char *path);

// Restricts the DLL search of the process to the system directory:
// SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) where kernel32 has
// it (Windows 8 and later; Vista and 7 with the update that added it),
// otherwise SetDllDirectoryA("") where it exists (XP SP1 and later: the
// current folder leaves the search). Both are looked up at run time through
// Os.GetProcAddress; on systems with neither nothing happens. Uses nothing
// that a static constructor sets up: the entry point calls it first.
// Remembers for LoadLibraryByPath which of the two took.
void RestrictDllSearch();
