// rt-probe.exe: built as VESKFlash.exe is (its own entry point and heap,
// no exceptions, the i486, nothing but import libraries), it reports on
// standard output what the start-up code did: static objects built in
// order before WinMain and destroyed in reverse after it, the heap through
// the Os table, and a refused allocation shown as "Out of memory" with
// exit code 0. VESK_PROBE_RETURN=n makes WinMain return n instead of
// allocating too much.
#include "os/Os.h"
#include "os/Text.h"

namespace {

void Say(const char *text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(lstrlenA(text)),
              &written, nullptr);
}

struct TWitness {
    const char *Name;
    explicit TWitness(const char *name) : Name(name) {
        char line[64];
        FormatText(line, sizeof line, "built %s\n", Name);
        Say(line);
    }
    ~TWitness() {
        char line[64];
        FormatText(line, sizeof line, "destroyed %s\n", Name);
        Say(line);
    }
};

TWitness First("first");
TWitness Second("second");

int WINAPI ShowBox(HWND, LPCSTR text, LPCSTR caption, UINT) {
    char line[256];
    FormatText(line, sizeof line, "box \"%s\": %s\n", caption, text);
    Say(line);
    return IDOK;
}

DWORD Allocations = 0;
void *CountedAlloc(DWORD size) {
    ++Allocations;
    return OsReal.AllocObject(size);
}
void *Refuse(DWORD) { return nullptr; }

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    Say("WinMain\n");
    Os.AllocObject = CountedAlloc;
    int *number = new int(7);
    char line[64];
    FormatText(line, sizeof line, "allocated %d through the Os table: %lu\n", *number, Allocations);
    Say(line);
    delete number;

    char value[16];
    if (GetEnvironmentVariableA("VESK_PROBE_RETURN", value, sizeof value) > 0) {
        return static_cast<int>(value[0] - '0');
    }
    Os.MessageBoxA = ShowBox;
    Os.AllocObject = Refuse;
    volatile char *refused = new char[100];
    refused[0] = 1;
    Say("went on after a refused allocation\n");
    return 3;
}
