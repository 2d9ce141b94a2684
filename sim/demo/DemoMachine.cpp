// The demo program's machine: Windows of the NT family with two CD/DVD
// drives on letters D: and E:, in real time.
//
// D: is the drive the first carried image is made for; E: is a drive of
// another model, which the program does not offer to update. A file named
// by VESK_SIM_SCENARIO (the format of sim/README.md, [drive X] sections)
// replaces this machine, for instance with a drive that fails.
//
// Message boxes are real (the person answers them); the drives take time
// for each command, and programming after the commit takes a few seconds.
// A restart, when the person accepts it, restarts nothing: the simulated
// Windows ends the program, as a restart would.
//
// What happened can be written down for a test or a demonstration script:
// with VESK_SIM_OUTPUT naming a folder, the program writes there
//   trace.txt      one line per command as the drive received it, a line
//                  for each drive opened, for each power request, shutdown
//                  block and exclusive-lock request, for each question
//                  asked in a message box, for a restart request (with the
//                  privilege asked for and the access the token was opened
//                  with), "ended" at the end;
//   summary.txt    per drive its command count, commits, rejected commits,
//                  the 16-bit sum of each memory block and of each block of
//                  the last accepted commit; then the machine's totals;
//   memory-X.bin   the eight 64 KiB memory blocks of the drive on X:.
// The summary and memory files are rewritten after every accepted commit and
// at the end. Without VESK_SIM_OUTPUT the scenario's "trace =" and
// "summary =" paths are used, if it names any.
#include "sim/demo/DemoMachine.h"
#include "sim/SimMachine.h"
#include "sim/SimRecordText.h"
#include "sim/SimScenario.h"
#include "os/OsReal.h"
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

const char BuiltInMachine[] =
    "[drive D]\n"
    "vendor = VESK\n"
    "product = PLM-6100X DVD RW\n"
    "revision = 2.1\n"
    "byte38 = 0x44\n"                     // "D8": the version the first image requires
    "byte39 = 0x38\n"
    "capabilities = 8:2A A:3B B:13\n"     // reads CD and DVD; writes CD-R, CD-RW, DVD-R
    "programming_ms = 4000\n"
    "exclusive_lock = free\n"
    "\n"
    "[drive E]\n"
    "vendor = VESK\n"
    "product = PLM-4820X CD-RW\n"
    "revision = 1.06\n"
    "byte38 = 0x43\n"
    "byte39 = 0x32\n"
    "capabilities = 8:2A A:03 B:03\n"
    "exclusive_lock = free\n";

const char DemoName[] = "VESKFlash-sim";

// The drive's own time for a command, in milliseconds.
DWORD CommandDelayMs(const TSimTraceEntry &e) {
    switch (e.Kind) {
    case TSimCmd::FlashWriteBlock: return 50 + e.Length * 250 / 65536;  // into the drive's RAM
    case TSimCmd::FlashCommit:
    case TSimCmd::FlashRetry: return 50;
    case TSimCmd::WriteMemory: return 10;
    case TSimCmd::ReadBootDescriptor: return 20;
    case TSimCmd::ReadMemory32:
    case TSimCmd::ReadMemory38: return 2;
    default: return 1;
    }
}

// Everything lives on the heap: it is made during static initialisation
// and used until the process ends (the drive-access object closes its
// handle through the machine in its destructor).
struct TDemo {
    TSimMachine *Machine = nullptr;
    BOOL (WINAPI *MachineDeviceIoControl)(HANDLE, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD,
                                          LPOVERLAPPED) = nullptr;
    BOOL (WINAPI *MachineExitWindowsEx)(UINT, DWORD) = nullptr;
    HANDLE (WINAPI *MachineCreateFileA)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                                        HANDLE) = nullptr;
    size_t GuardSeen = 0;           // guard calls written
    std::string SummaryPath, MemoryFolder;
    HANDLE Trace = INVALID_HANDLE_VALUE;
    std::vector<size_t> Seen;       // trace entries written, per drive
    std::vector<int> CommitsSeen;   // commits accounted for, per drive
    uint64_t DelayMs = 0;           // the drives' own time so far
};
TDemo *Demo;

// The power source the scenario gives ("power ="), when it gives one.
SYSTEM_POWER_STATUS DemoPower;
BOOL WINAPI DemoGetSystemPowerStatus(LPSYSTEM_POWER_STATUS status) {
    *status = DemoPower;
    return TRUE;
}

std::string Environment(const char *name) {
    char value[MAX_PATH];
    const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    return n > 0 && n < sizeof value ? std::string(value) : std::string();
}

void Fatal(const std::string &text) {
    OsReal.MessageBoxA(nullptr, text.c_str(), DemoName, MB_OK | MB_ICONERROR);
    ExitProcess(2);
}

void WriteAll(HANDLE file, const char *data, DWORD size) {
    DWORD written = 0;
    if (file != INVALID_HANDLE_VALUE) WriteFile(file, data, size, &written, nullptr);
}

void Print(HANDLE file, const char *format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n > 0) WriteAll(file, text, static_cast<DWORD>(n < int(sizeof text) ? n : int(sizeof text) - 1));
}

HANDLE CreateOutput(const std::string &path) {
    return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

void WriteText(HANDLE file, const std::string &text) {
    WriteAll(file, text.data(), static_cast<DWORD>(text.size()));
}

void WriteSummary() {
    TSimMachine &m = *Demo->Machine;
    if (!Demo->SummaryPath.empty()) {
        HANDLE f = CreateOutput(Demo->SummaryPath);
        for (const TSimMachine::NtSlot &s : m.NtSlots)
            WriteText(f, SimSummaryText(std::string("drive ") + s.Letter + ":", *s.Drive));
        uint64_t waits = 0;
        for (DWORD ms : m.Sleeps) waits += ms;
        Print(f, "machine waits_ms=%llu delays_ms=%llu buffers_out=%d restarts=%d\r\n",
              static_cast<unsigned long long>(waits), static_cast<unsigned long long>(Demo->DelayMs),
              m.BuffersOut, m.RestartRequests);
        if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
    }
    if (!Demo->MemoryFolder.empty()) {
        for (const TSimMachine::NtSlot &s : m.NtSlots) {
            HANDLE f = CreateOutput(Demo->MemoryFolder + "\\memory-" + s.Letter + ".bin");
            WriteAll(f, reinterpret_cast<const char *>(s.Drive->Memory), sizeof s.Drive->Memory);
            if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
        }
    }
}

// Writes the commands the drives received since the last call, and the
// summary when a drive accepted a commit. Returns the drives' own time for
// those commands.
// One line per call of the guard around an update.
void WriteGuardCall(const TSimGuardCall &c) {
    const unsigned long long at = static_cast<unsigned long long>(c.AtMs);
    switch (c.Kind) {
    case TSimGuardCall::ExecutionState:
        Print(Demo->Trace, "%llu execution_state flags=%08lX\r\n", at, static_cast<unsigned long>(c.Flags));
        break;
    case TSimGuardCall::BlockShutdown:
        Print(Demo->Trace, "%llu shutdown_block on\r\n", at);
        break;
    case TSimGuardCall::UnblockShutdown:
        Print(Demo->Trace, "%llu shutdown_block off\r\n", at);
        break;
    case TSimGuardCall::Lock:
        Print(Demo->Trace, "%llu %c: lock caller=%s flags=%lu error=%lu\r\n", at, c.Letter,
              c.CallerName.c_str(), static_cast<unsigned long>(c.Flags), static_cast<unsigned long>(c.Error));
        break;
    case TSimGuardCall::Unlock:
        Print(Demo->Trace, "%llu %c: unlock error=%lu\r\n", at, c.Letter, static_cast<unsigned long>(c.Error));
        break;
    case TSimGuardCall::QueryLock:
        Print(Demo->Trace, "%llu %c: lock_query error=%lu\r\n", at, c.Letter, static_cast<unsigned long>(c.Error));
        break;
    }
}

DWORD Flush() {
    TSimMachine &m = *Demo->Machine;
    DWORD delay = 0;
    bool committed = false;
    // Guard calls come between commands: each command is written as it
    // arrives, so whatever the guard did since the last one came before it.
    for (; Demo->GuardSeen < m.GuardCalls.size(); ++Demo->GuardSeen) WriteGuardCall(m.GuardCalls[Demo->GuardSeen]);
    for (size_t k = 0; k < m.NtSlots.size(); ++k) {
        const TSimDrive &d = *m.NtSlots[k].Drive;
        for (; Demo->Seen[k] < d.Trace.size(); ++Demo->Seen[k]) {
            const TSimTraceEntry &e = d.Trace[Demo->Seen[k]];
            delay += CommandDelayMs(e);
            WriteText(Demo->Trace, SimTraceLine(std::string(1, m.NtSlots[k].Letter) + ":", e));
        }
        if (d.CommitCount != Demo->CommitsSeen[k]) {
            Demo->CommitsSeen[k] = d.CommitCount;
            committed = true;
        }
    }
    if (committed) WriteSummary();
    return delay;
}

BOOL WINAPI DemoDeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out,
                                DWORD outSize, LPDWORD returned, LPOVERLAPPED overlapped) {
    const BOOL ok = Demo->MachineDeviceIoControl(device, code, in, inSize, out, outSize, returned, overlapped);
    const DWORD error = GetLastError();
    const DWORD delay = Flush();
    if (delay) {
        Demo->DelayMs += delay;
        Demo->Machine->Clock.Advance(delay);
    }
    SetLastError(error);
    return ok;
}

HANDLE WINAPI DemoCreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                              DWORD disposition, DWORD flags, HANDLE templateFile) {
    const HANDLE h = Demo->MachineCreateFileA(name, access, share, security, disposition, flags, templateFile);
    const DWORD error = GetLastError();
    if (name && strncmp(name, "\\\\.\\", 4) == 0) {
        Flush();
        Print(Demo->Trace, "%llu open %s %s\r\n", static_cast<unsigned long long>(Demo->Machine->Clock.NowMs()),
              name, h == INVALID_HANDLE_VALUE ? "failed" : "ok");
    }
    SetLastError(error);
    return h;
}

// A question to the person: written down before it is asked.
int WINAPI DemoMessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    Flush();
    std::string line;  // on one line: a line feed is written as \n
    for (const char *c = text ? text : ""; *c; ++c) line += *c == '\n' ? std::string("\\n") : std::string(1, *c);
    Print(Demo->Trace, "%llu question %s\r\n", static_cast<unsigned long long>(Demo->Machine->Clock.NowMs()),
          line.c_str());
    return OsReal.MessageBoxA(owner, text, caption, type);
}

// The simulated Windows restarts: it ends the program, as a real restart
// would, once the program has gone back to its message loop. A request the
// machine refuses ends nothing.
BOOL WINAPI DemoExitWindowsEx(UINT flags, DWORD reserved) {
    const BOOL ok = Demo->MachineExitWindowsEx(flags, reserved);
    Flush();
    const TSimMachine &m = *Demo->Machine;
    Print(Demo->Trace, "%llu restart flags=%u privilege=%s token_access=%lx\r\n",
          static_cast<unsigned long long>(m.Clock.NowMs()), flags,
          m.PrivilegeNames.empty() ? "(none)" : m.PrivilegeNames.back().c_str(),
          static_cast<unsigned long>(m.TokenAccess));
    WriteSummary();
    if (ok) PostQuitMessage(0);
    return ok;
}

void AtEnd() {
    Flush();
    WriteSummary();
    Print(Demo->Trace, "%llu ended\r\n", static_cast<unsigned long long>(Demo->Machine->Clock.NowMs()));
    if (Demo->Trace != INVALID_HANDLE_VALUE) CloseHandle(Demo->Trace);
    Demo->Trace = INVALID_HANDLE_VALUE;
}

}  // namespace

void DemoInstall() {
    if (Demo) return;

    TSimScenario scenario;
    const std::string file = Environment("VESK_SIM_SCENARIO");
    const bool loaded = file.empty() ? scenario.Parse(BuiltInMachine) : scenario.Load(file.c_str());
    if (!loaded) {
        char line[16];
        snprintf(line, sizeof line, "%d", scenario.ErrorLine);
        Fatal("Scenario " + (file.empty() ? std::string("(built in)") : file) + ", line " + line + ": " +
              scenario.Error);
    }

    Demo = new TDemo();
    TSimMachine *m = new TSimMachine();
    Demo->Machine = m;
    m->Clock.Virtual = false;
    m->Clock.CalendarSteps = scenario.ClockSteps;
    m->Clock.TickBase = scenario.TickBase;
    m->RestartError = scenario.RestartError;
    for (TSimScenarioDevice &device : scenario.Devices) {
        if (!device.Letter) Fatal("Scenario " + file + ": the machine has drive letters only ([drive X])");
        TSimDrive *drive = m->AddNtDrive(device.Letter, device.OpenFails);
        if (device.OpenFails) m->SetOpenError(device.Letter, device.OpenError);
        TSimClock *clock = drive->Clock;
        *drive = *device.Drive;
        drive->Clock = clock;
    }
    m->Install(true);

    // The person answers the boxes; the drives take their time; a restart
    // ends the program.
    Os.MessageBoxA = &DemoMessageBoxA;
    Demo->MachineCreateFileA = Os.CreateFileA;
    Os.CreateFileA = &DemoCreateFileA;
    Demo->MachineDeviceIoControl = Os.DeviceIoControl;
    Os.DeviceIoControl = &DemoDeviceIoControl;
    Demo->MachineExitWindowsEx = Os.ExitWindowsEx;
    Os.ExitWindowsEx = &DemoExitWindowsEx;
    if (scenario.PowerGiven) {
        DemoPower = SYSTEM_POWER_STATUS{};
        DemoPower.ACLineStatus = scenario.Power.AcLine;
        DemoPower.BatteryFlag = scenario.Power.Flag;
        DemoPower.BatteryLifePercent = scenario.Power.Percent;
        DemoPower.BatteryLifeTime = DemoPower.BatteryFullLifeTime = static_cast<DWORD>(-1);
        Os.GetSystemPowerStatus = &DemoGetSystemPowerStatus;
    }

    const std::string folder = Environment("VESK_SIM_OUTPUT");
    std::string trace = scenario.TracePath;
    Demo->SummaryPath = scenario.SummaryPath;
    if (!folder.empty()) {
        trace = folder + "\\trace.txt";
        Demo->SummaryPath = folder + "\\summary.txt";
        Demo->MemoryFolder = folder;
    }
    if (!trace.empty()) {
        Demo->Trace = CreateOutput(trace);
        Print(Demo->Trace, "scenario %s\r\n", file.empty() ? "(built in)" : file.c_str());
    }
    Demo->Seen.assign(m->NtSlots.size(), 0);
    Demo->CommitsSeen.assign(m->NtSlots.size(), 0);
    WriteSummary();
    atexit(&AtEnd);
}
