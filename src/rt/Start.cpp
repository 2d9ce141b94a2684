// The entry point of VESKFlash.exe: the DLL search restricted to the system
// directory, the static constructors, WinMain, the static destructors,
// ExitProcess. Nothing more is needed: the program is one thread, takes no
// arguments, and reads no environment.
#include "rt/Runtime.h"
#include "os/SystemLibrary.h"

// The linker's list of static constructors (.ctors): -1, the functions, 0.
extern "C" void (*__CTOR_LIST__[])(void);

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int);

namespace {

// The compiler registers each static destructor with atexit from the
// object's constructor; the program has a handful.
const int ExitListSize = 64;
void (*ExitList[ExitListSize])(void);
int ExitCount = 0;

void RunConstructors() {
    // Run last to first, as the compiler's own start-up code does: objects
    // of the files linked first are built first.
    int count = 0;
    while (__CTOR_LIST__[count + 1] != nullptr) ++count;
    for (int i = count; i >= 1; --i) __CTOR_LIST__[i]();
}

}  // namespace

extern "C" int atexit(void (*function)(void)) {
    if (!function || ExitCount == ExitListSize) return -1;
    ExitList[ExitCount++] = function;
    return 0;
}

void VeskExit(UINT code) {
    // A destructor that ends the process itself would come back here:
    // each function is taken off the list before it runs.
    while (ExitCount > 0) {
        void (*function)(void) = ExitList[--ExitCount];
        function();
    }
    ExitProcess(code);
}

// The entry point (named to the linker in src/CMakeLists.txt).
extern "C" void VeskStart() {
    // Before anything can load a library (a static constructor, or
    // Windows on the program's behalf): the system directory only.
    RestrictDllSearch();
    RunConstructors();
    STARTUPINFOA startup;
    startup.cb = sizeof startup;
    GetStartupInfoA(&startup);
    const int show = (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow
                                                              : SW_SHOWDEFAULT;
    char noArguments[] = "";
    const int code = WinMain(GetModuleHandleA(nullptr), nullptr, noArguments, show);
    VeskExit(static_cast<UINT>(code));
}
