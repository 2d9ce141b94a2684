// operator new and delete of VESKFlash.exe: the process heap, through the
// Os table. The program is built without exceptions, so a refused
// allocation cannot be thrown: it is shown as the application shows an
// escaped error ("Out of memory") and the program ends with exit code 0,
// as it does on every path.
#include "rt/Runtime.h"
#include "os/Os.h"
#include "ui/Ui.h"
#include <stddef.h>

namespace {

void *Allocate(size_t size) {
    // A zero-byte request still gets a distinct object; a request beyond
    // what a DWORD counts is refused, not cut short.
    void *memory = size <= 0xFFFFFFF0u ? Os.AllocObject(static_cast<DWORD>(size ? size : 1))
                                       : nullptr;
    if (!memory) {
        Application->ShowException("Out of memory");
        VeskExit(0);
    }
    return memory;
}

}  // namespace

void *operator new(size_t size) { return Allocate(size); }
void *operator new[](size_t size) { return Allocate(size); }
void operator delete(void *memory) noexcept { Os.FreeObject(memory); }
void operator delete[](void *memory) noexcept { Os.FreeObject(memory); }
void operator delete(void *memory, size_t) noexcept { Os.FreeObject(memory); }
void operator delete[](void *memory, size_t) noexcept { Os.FreeObject(memory); }

// Called if a pure virtual function is ever reached through an object under
// construction or destruction: a fault of the program, ended at once.
extern "C" void __cxa_pure_virtual() { ExitProcess(0); }
