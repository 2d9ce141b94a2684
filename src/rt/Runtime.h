// The program's own start-up and heap: what VESKFlash.exe uses instead of
// the compiler's prebuilt start-up code and C++ support library, which are
// compiled for newer processors than the oldest ones the program runs on.
// The test programs keep the compiler's full runtime and do not link this.
#pragma once
#include <windows.h>

// Runs the functions registered with atexit (the static destructors among
// them), newest first, and ends the process with the given code.
[[noreturn]] void VeskExit(UINT code);
