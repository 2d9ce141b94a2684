// The demo program's Os table. It starts as the real functions, except for
// the single-instance mutex, the first thing the program asks when it
// starts, and the platform question, the first thing the drive-access
// object asks: whichever comes first installs the simulated machine and
// then goes on to it. So a second copy, which stops at the mutex, runs on
// the machine too, and its trace shows that it reached no drive. The table
// is filled by constant initialisation, so nothing depends on the order in
// which static objects are constructed.
#include "os/OsReal.h"
#include "sim/demo/DemoMachine.h"

namespace {

// The machine saves the table as it finds it: leave no way back here.
void Install() {
    Os.GetVersionExA = &OsRealEntry::GetVersionExA;
    Os.CreateMutexA = &OsRealEntry::CreateMutexA;
    DemoInstall();
}

BOOL WINAPI InstallThenGetVersionExA(LPOSVERSIONINFOA info) {
    Install();
    return Os.GetVersionExA(info);
}

HANDLE WINAPI InstallThenCreateMutexA(LPSECURITY_ATTRIBUTES security, BOOL owner, LPCSTR name) {
    Install();
    return Os.CreateMutexA(security, owner, name);
}

constexpr TOs DemoEntries() {
    TOs table = OsRealEntries();
    table.GetVersionExA = &InstallThenGetVersionExA;
    table.CreateMutexA = &InstallThenCreateMutexA;
    return table;
}

constexpr TOs OsInitial = DemoEntries();

}  // namespace

TOs Os = OsInitial;
