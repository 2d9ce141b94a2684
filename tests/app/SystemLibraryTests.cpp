// Where the program's libraries come from: every library it loads itself is
// asked for by its full path in the system directory, never by a bare name
// (which Windows would look for beside the program first), and the DLL
// search of the process is restricted to the system directory where
// Windows has the means.
#include <doctest/doctest.h>
#include "drive/Atapi.h"
#include "os/Os.h"
#include "os/SystemLibrary.h"
#include "ui/Ui.h"
#include <functional>
#include <string>
#include <vector>

namespace {

struct TOsGuard {
    ~TOsGuard() { OsRestore(); }
};

// A system directory of its own, so that a path built from it is told
// apart from one Windows would make up.
const char TestSystem[] = "C:\\VESK\\SYSTEM";

UINT WINAPI TestSystemDirectory(LPSTR buffer, UINT size) {
    const UINT length = lstrlenA(TestSystem);
    if (size <= length) return length + 1;
    lstrcpyA(buffer, TestSystem);
    return length;
}

// A system directory as long as MAX_PATH allows: no file name fits after it.
UINT WINAPI FullSystemDirectory(LPSTR buffer, UINT size) {
    const UINT length = MAX_PATH - 1;
    if (size <= length) return length + 1;
    buffer[0] = 'C';
    buffer[1] = ':';
    for (UINT i = 2; i < length; ++i) buffer[i] = (i % 9 == 2) ? '\\' : 'd';
    buffer[length] = 0;
    return length;
}

// The paths asked for, and how: "LoadLibraryA" or "LoadLibraryExA <flags>".
std::vector<std::string> Loaded, LoadedHow, Boxes;

HMODULE WINAPI RefuseLoad(LPCSTR path) {
    Loaded.push_back(path ? path : "(null)");
    LoadedHow.push_back("LoadLibraryA");
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

HMODULE WINAPI RefuseLoadEx(LPCSTR path, HANDLE, DWORD flags) {
    Loaded.push_back(path ? path : "(null)");
    char how[40];
    wsprintfA(how, "LoadLibraryExA %lx", flags);
    LoadedHow.push_back(how);
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

void RefuseLoads() {
    Loaded.clear();
    LoadedHow.clear();
    Os.LoadLibraryA = &RefuseLoad;
    Os.LoadLibraryExA = &RefuseLoadEx;
}

int WINAPI RecordBox(HWND, LPCSTR text, LPCSTR, UINT) {
    Boxes.push_back(text ? text : "");
    return IDOK;
}

BOOL WINAPI Windows98(LPOSVERSIONINFOA info) {
    info->dwPlatformId = VER_PLATFORM_WIN32_WINDOWS;
    info->dwMajorVersion = 4;
    info->dwMinorVersion = 10;
    return TRUE;
}

}  // namespace

TEST_CASE("every library the program loads itself is asked for by its full path in the system directory") {
    struct TCase {
        const char *What;
        std::function<void()> Load;
        const char *Path, *Box;
    };
    const TCase cases[] = {
        {"the common controls, before the first window",
         [] { CHECK_FALSE(Application->Initialize()); }, "C:\\VESK\\SYSTEM\\comctl32.dll",
         "COMCTL32.DLL not found"},
        {"COM, for the taskbar button's progress",
         [] {
             TTaskbarList3 *list = reinterpret_cast<TTaskbarList3 *>(1);
             CHECK(OsReal.CreateTaskbarList(&list) == E_NOINTERFACE);
             CHECK(list == nullptr);
         },
         "C:\\VESK\\SYSTEM\\ole32.dll", nullptr},
        {"the ASPI layer, on Windows 98",
         [] {
             Os.GetVersionExA = &Windows98;
             TAtapi a;
             a.Discover();
             CHECK(a.AspiModule == nullptr);
             CHECK(a.DeviceCount == 0);
         },
         "C:\\VESK\\SYSTEM\\WNASPI32.DLL", "WNASPI32.DLL not found"},
    };
    for (const TCase &c : cases) {
        CAPTURE(c.What);
        TOsGuard restore;
        RefuseLoads();
        Boxes.clear();
        Os.GetSystemDirectoryA = &TestSystemDirectory;
        Os.MessageBoxA = &RecordBox;
        c.Load();
        CHECK(Loaded == std::vector<std::string>{c.Path});
        CHECK(Boxes == (c.Box ? std::vector<std::string>{c.Box} : std::vector<std::string>{}));
    }
}

TEST_CASE("LoadSystemLibrary: the system directory and the name, or nothing") {
    TOsGuard restore;
    RefuseLoads();
    SUBCASE("one backslash between them") {
        Os.GetSystemDirectoryA = &TestSystemDirectory;
        CHECK(LoadSystemLibrary("comctl32.dll") == nullptr);
        CHECK(Loaded == std::vector<std::string>{"C:\\VESK\\SYSTEM\\comctl32.dll"});
    }
    SUBCASE("a path that would not fit is not loaded, not even shortened") {
        Os.GetSystemDirectoryA = &FullSystemDirectory;
        CHECK(LoadSystemLibrary("comctl32.dll") == nullptr);
        CHECK(Loaded.empty());
    }
    SUBCASE("the real system: the library loads, from the system directory") {
        OsRestore();
        HMODULE module = LoadSystemLibrary("comctl32.dll");
        REQUIRE(module != nullptr);
        char loaded[MAX_PATH] = {}, system[MAX_PATH] = {};
        GetModuleFileNameA(module, loaded, sizeof loaded);
        GetSystemDirectoryA(system, sizeof system);
        CHECK(lstrcmpiA(loaded, (std::string(system) + "\\comctl32.dll").c_str()) == 0);
        // It stays loaded, as the program's does: windows of its classes may exist.
    }
}

namespace {

// Kernel32 as each Windows has it: which of the two functions exist, and
// whether the first one takes the flags.
struct TKernel {
    bool HasDefaultDirectories = false, DefaultDirectoriesWork = false, HasDllDirectory = false;
    std::vector<std::string> Calls;
} Kernel;

BOOL WINAPI SetDefaultDllDirectoriesSeen(DWORD flags) {
    char text[64];
    wsprintfA(text, "SetDefaultDllDirectories %lx", flags);
    Kernel.Calls.push_back(text);
    return Kernel.DefaultDirectoriesWork;
}

BOOL WINAPI SetDllDirectoryASeen(LPCSTR directory) {
    Kernel.Calls.push_back(std::string("SetDllDirectoryA \"") + (directory ? directory : "(null)") + "\"");
    return TRUE;
}

template <typename Fn>
FARPROC AsFarProc(Fn fn) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)(void)>(fn));
}

FARPROC WINAPI KernelLookup(HMODULE module, LPCSTR name) {
    CHECK(module == GetModuleHandleA("kernel32.dll"));
    if (lstrcmpA(name, "SetDefaultDllDirectories") == 0 && Kernel.HasDefaultDirectories)
        return AsFarProc(&SetDefaultDllDirectoriesSeen);
    if (lstrcmpA(name, "SetDllDirectoryA") == 0 && Kernel.HasDllDirectory)
        return AsFarProc(&SetDllDirectoryASeen);
    return nullptr;
}

}  // namespace

TEST_CASE("the DLL search is restricted to the system directory where Windows can, and left alone where not") {
    // How a library is then loaded by its full path: where the search is
    // not the system directory alone, with the altered search path, so that
    // the libraries it imports are looked for in its own folder, never in
    // the program's.
    const std::string plain = "LoadLibraryA", altered = "LoadLibraryExA 8";
    struct TCase {
        const char *Windows;
        bool HasDefault, DefaultWorks, HasDirectory;
        std::vector<std::string> Calls;
        std::string Load;
    };
    const TCase cases[] = {
        {"8 and later, Vista and 7 with the update", true, true, true, {"SetDefaultDllDirectories 800"}, plain},
        {"a SetDefaultDllDirectories that refuses", true, false, true,
         {"SetDefaultDllDirectories 800", "SetDllDirectoryA \"\""}, altered},
        {"XP SP1 to 7 without the update", false, false, true, {"SetDllDirectoryA \"\""}, altered},
        {"98, Me, NT 4.0, 2000, XP before SP1", false, false, false, {}, altered},
    };
    for (const TCase &c : cases) {
        CAPTURE(c.Windows);
        TOsGuard restore;
        Kernel = TKernel{c.HasDefault, c.DefaultWorks, c.HasDirectory, {}};
        Os.GetProcAddress = &KernelLookup;
        RestrictDllSearch();
        CHECK(Kernel.Calls == c.Calls);
        RefuseLoads();
        Os.GetSystemDirectoryA = &TestSystemDirectory;
        CHECK(LoadSystemLibrary("comctl32.dll") == nullptr);
        CHECK(LoadedHow == std::vector<std::string>{c.Load});
        CHECK(Loaded == std::vector<std::string>{"C:\\VESK\\SYSTEM\\comctl32.dll"});
    }
    // The test program's own search as the program's is at start.
    RestrictDllSearch();
}
