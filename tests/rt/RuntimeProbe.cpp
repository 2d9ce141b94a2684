// rt-probe.exe: built as VESKFlash.exe is (its own entry point and heap,
// no exceptions, the i486, nothing but import libraries), it reports on
// standard output what the start-up code did: static objects built in
// order before WinMain and destroyed in reverse after it, the heap through
// the Os table, and a refused allocation shown as "Out of memory" with
// exit code 0. VESK_PROBE_RETURN=n makes WinMain return n instead of
// allocating too much.
//
// It also reports what the entry point did with the DLL search before the
// first static object was built. The probe brings its own Os table for
// that: the real functions, constant-initialised as the program's is, but
// with a GetProcAddress that notes the lookups of the two search functions
// and every call made through them. VESK_PROBE_KERNEL=old makes both look
// missing (Windows 98, NT 4.0), =xp only SetDefaultDllDirectories.
#include "os/OsReal.h"
#include "os/Text.h"

namespace {

char BeforeObjects[256];  // what was noted before the first static object

void Note(const char *text) {
    if (lstrlenA(BeforeObjects) + lstrlenA(text) + 2 > static_cast<int>(sizeof BeforeObjects)) return;
    if (BeforeObjects[0]) lstrcatA(BeforeObjects, ", ");
    lstrcatA(BeforeObjects, text);
}

typedef BOOL(WINAPI *SetDefaultDllDirectoriesFn)(DWORD flags);
typedef BOOL(WINAPI *SetDllDirectoryAFn)(LPCSTR directory);
SetDefaultDllDirectoriesFn RealSetDefault;
SetDllDirectoryAFn RealSetDirectory;

BOOL WINAPI NotedSetDefault(DWORD flags) {
    const BOOL done = RealSetDefault(flags);
    char text[64];
    FormatText(text, sizeof text, "SetDefaultDllDirectories(%x) = %d", flags, done);
    Note(text);
    return done;
}

BOOL WINAPI NotedSetDirectory(LPCSTR directory) {
    const BOOL done = RealSetDirectory(directory);
    char text[64];
    FormatText(text, sizeof text, "SetDllDirectoryA(\"%s\") = %d", directory, done);
    Note(text);
    return done;
}

bool Missing(const char *name) {
    char kernel[8] = {};
    GetEnvironmentVariableA("VESK_PROBE_KERNEL", kernel, sizeof kernel);
    if (lstrcmpA(kernel, "old") == 0) return true;
    return lstrcmpA(kernel, "xp") == 0 && lstrcmpA(name, "SetDefaultDllDirectories") == 0;
}

FARPROC WINAPI NotingGetProcAddress(HMODULE module, LPCSTR name) {
    FARPROC found = ::GetProcAddress(module, name);
    if (reinterpret_cast<ULONG_PTR>(name) >> 16 == 0) return found;  // by ordinal
    const bool setDefault = lstrcmpA(name, "SetDefaultDllDirectories") == 0;
    if (!setDefault && lstrcmpA(name, "SetDllDirectoryA") != 0) return found;
    if (Missing(name)) found = nullptr;
    char text[64];
    FormatText(text, sizeof text, "looked up %s%s", name, found ? "" : " (missing)");
    Note(text);
    if (!found) return nullptr;
    if (setDefault) {
        RealSetDefault = FunctionAt<SetDefaultDllDirectoriesFn>(found);
        return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)(void)>(&NotedSetDefault));
    }
    RealSetDirectory = FunctionAt<SetDllDirectoryAFn>(found);
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)(void)>(&NotedSetDirectory));
}

constexpr TOs ProbeEntries() {
    TOs table = OsRealEntries();
    table.GetProcAddress = &NotingGetProcAddress;
    return table;
}
constexpr TOs ProbeInitial = ProbeEntries();

}  // namespace

// In place of os/OsTable.cpp's table.
TOs Os = ProbeInitial;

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

// The first static object says what happened before it.
struct TSearchReport {
    TSearchReport() {
        char line[320];
        FormatText(line, sizeof line, "before the static objects: %s\n",
                   BeforeObjects[0] ? BeforeObjects : "nothing");
        Say(line);
    }
} SearchReport;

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
