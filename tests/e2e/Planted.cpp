// planted.dll: stands for a DLL that a web page dropped into the Downloads
// folder beside the program. The tests copy it under the names of the
// libraries the program loads (comctl32.dll, wnaspi32.dll). When any
// process loads it, its start-up code leaves a mark beside itself,
// "<its file>.ran", naming the program that loaded it: the one thing an
// elevated program must never let happen.
//
// It exports the functions the program looks up in those libraries, so that
// a program that binds to it starts as it would with the real one and the
// mark is the only sign.
#include <windows.h>

namespace {

void LeaveMark(HINSTANCE self) {
    char path[MAX_PATH + 8];
    const DWORD n = GetModuleFileNameA(self, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return;
    lstrcatA(path, ".ran");
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    char host[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, host, sizeof host);
    DWORD written = 0;
    WriteFile(file, host, length < sizeof host ? length : 0, &written, nullptr);
    CloseHandle(file);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) LeaveMark(instance);
    return TRUE;
}

// comctl32
extern "C" __declspec(dllexport) void WINAPI InitCommonControls(void) {}
extern "C" __declspec(dllexport) BOOL WINAPI InitCommonControlsEx(const void *) { return TRUE; }
// wnaspi32: no host adapters.
extern "C" __declspec(dllexport) DWORD GetASPI32SupportInfo(void) { return 0x0100; }
extern "C" __declspec(dllexport) DWORD SendASPI32Command(void *) { return 0; }
