// The simulated machine: drives behind the two front doors of the program.
//
// NT: drive letters answer GetDriveTypeA / CreateFileA / DeviceIoControl
// with the pass-through request decoded as the class driver would.
// 9x: GetVersionExA reports the 9x family, loading WNASPI32.DLL
// gives a module whose two entry points decode the ASPI records. Any other
// library of the machine's system directory is the real system's own.
// Install() replaces the entries of Os; Uninstall() restores them. Sleep,
// the millisecond tick count and the ASPI event wait
// run on the machine's clock.
//
// Entries replaced: GetVersionExA, GetSystemDirectoryA, LoadLibraryA, LoadLibraryExA,
// GetProcAddress, FreeLibrary, GetDriveTypeA, CreateFileA, CloseHandle,
// DeviceIoControl, CreateEventA, WaitForSingleObject, Sleep, GetTickCount,
// MessageBoxA, OpenProcessToken, LookupPrivilegeValueA,
// AdjustTokenPrivileges, ExitWindowsEx, AllocBuffer, FreeBuffer,
// SetThreadExecutionState, ShutdownBlockReasonCreate,
// ShutdownBlockReasonDestroy. Handles,
// modules and names that are not the machine's go on to the real functions.
// The error of a failing call is set with SetLastError, so Os.GetLastError
// stays the real one.
#pragma once
#include "sim/SimDrive.h"
#include "sim/SimAspi.h"
#include "os/Os.h"
#include "drive/PassThrough.h"
#include <memory>
#include <string>
#include <vector>

// One DeviceIoControl call as the driver received it.
struct TSimIoctl {
    HANDLE Device;
    DWORD Code;
    DWORD InSize, OutSize;
    bool SameBuffer;         // input and output buffer are one
    bool Overlapped;
    BYTE Request[sizeof(PassThroughRequest)];  // the input buffer as it arrived (at most this much)
    DWORD Error;             // 0 when the call succeeded
    uint64_t AtMs;           // the machine's clock when it was made
};

// One call of the guard around an update, as the machine received it: the
// power request, the shutdown block, and the exclusive-lock requests to a
// drive (IOCTL_CDROM_EXCLUSIVE_ACCESS).
struct TSimGuardCall {
    enum TKind { ExecutionState, BlockShutdown, UnblockShutdown, Lock, Unlock, QueryLock };
    TKind Kind;
    DWORD Flags;             // ExecutionState: the flags; Lock: the request's flags
    HWND Window;             // the shutdown block's window
    std::wstring Reason;     // BlockShutdown: the reason given
    char Letter;             // lock requests: the drive
    std::string CallerName;  // Lock: the name the request carried
    DWORD InSize, OutSize;   // lock requests: the buffer sizes
    DWORD Error;             // lock requests: 0 when granted, else the Win32 error
    int CommandsBefore;      // drive commands the machine's drives had received before it
    uint64_t AtMs;
};

class TSimMachine {
public:
    TSimMachine();
    ~TSimMachine();

    TSimClock Clock;

    // NT: a CD/DVD drive on a letter. OpenFails: CreateFileA fails for it,
    // with ERROR_ACCESS_DENIED (a user without the rights) unless
    // SetOpenError names another error.
    TSimDrive *AddNtDrive(char letter, bool openFails = false);
    // Makes CreateFileA of a letter's drive fail with this error.
    void SetOpenError(char letter, DWORD error);
    // NT: a letter of another type (DRIVE_FIXED, DRIVE_REMOTE, ...); letters
    // without a drive answer DRIVE_NO_ROOT_DIR.
    void SetDriveType(char letter, UINT type);
    // 9x: a device at an ASPI address with a device type (5 = CD/DVD).
    TSimDrive *AddAspiDevice(BYTE adapter, BYTE target, BYTE lun, BYTE deviceType = 5);
    BYTE AspiAdapterCount = 1;
    bool AspiLibraryPresent = true;
    const char *AspiMissingEntry = nullptr;  // this entry point of the library is missing
    bool DeviceTypeQueryLate = false;        // type queries complete through a window message
    bool CreateEventFails = false;
    std::string SystemDirectory = "C:\\WINDOWS\\SYSTEM";

    // The drive on a letter / at an ASPI address (null if none), and the
    // handle CreateFileA gave for a letter last (while it is open), else
    // the one the next open gives. A drive that left and came back is a new
    // device: its handles have new values; one that came back at another
    // letter is found at that letter only.
    TSimDrive *NtDrive(char letter);
    TSimDrive *AspiDrive(BYTE adapter, BYTE target, BYTE lun);
    HANDLE NtHandle(char letter);
    // True while a handle is open to a drive as it is now (not closed, and
    // not from before the drive last left).
    bool HandleOpen(HANDLE handle);

    // Installs the machine into Os, as the NT family (nt true) or the 9x family.
    void Install(bool nt);
    void Uninstall();
    bool Installed() const { return Current == this; }
    bool IsNt = true;

    // Every message box shown through Os.MessageBoxA, and the scripted
    // answers (taken in order; IDOK when none left).
    struct Box { std::string Text, Caption; UINT Type; HWND Owner; };
    std::vector<Box> Boxes;
    std::vector<int> Answers;
    size_t AnswersUsed = 0;

    // Calls made through Os that tests look at.
    int AbortCount = 0;
    int RestartRequests = 0;     // ExitWindowsEx calls
    DWORD RestartError = 0;      // non-zero: ExitWindowsEx refuses with this error
    int PrivilegeRequests = 0;   // AdjustTokenPrivileges calls
    int BuffersOut = 0;          // AllocBuffer minus FreeBuffer
    int FailAllocAfter = -1;     // AllocBuffer fails from this allocation on (-1 never)
    bool GuardedBuffers = false; // buffers end on a no-access page

    DWORD VersionInfoSize = 0;            // size field GetVersionExA was given
    UINT SystemDirectorySize = 0;         // buffer size GetSystemDirectoryA was given
    std::vector<std::string> LoadedPaths; // LoadLibraryA and LoadLibraryExA paths
    std::vector<DWORD> LoadedFlags;       // ...and the flags (0 for LoadLibraryA)
    int FreeLibraryCount = 0;
    std::vector<std::string> ProbedRoots; // GetDriveTypeA roots
    struct Open {
        std::string Name;
        DWORD Access, Share, Disposition, Flags;
        bool Security, Template;
        HANDLE Result;
    };
    std::vector<Open> Opens;              // CreateFileA calls
    std::vector<HANDLE> Closed;           // CloseHandle calls on the machine's handles
    std::vector<TSimIoctl> Ioctls;        // DeviceIoControl calls
    struct Event {
        HANDLE Handle;
        bool Security, ManualReset, InitialState, Named;
        bool Open, Signalled;
    };
    std::vector<Event> Events;            // CreateEventA calls
    int EventsOpen() const;
    std::vector<DWORD> Waits;             // WaitForSingleObject time-outs on events
    std::vector<DWORD> Sleeps;            // Sleep calls
    int AllocCalls = 0;                   // AllocBuffer calls (also failed ones)
    std::vector<DWORD> AllocSizes;
    int BadFrees = 0;                     // FreeBuffer of a pointer not handed out
    struct Restart { UINT Flags; DWORD Reserved; };
    std::vector<Restart> Restarts;
    std::vector<std::string> PrivilegeNames;  // LookupPrivilegeValueA names
    DWORD TokenAccess = 0;                    // OpenProcessToken access

    // The guard around an update: every call in order, and the state it
    // left. LeftAsFound: no power request in force, no shutdown block, no
    // drive locked by the program.
    std::vector<TSimGuardCall> GuardCalls;
    DWORD ContinuousState = 0;   // flags in force from SetThreadExecutionState(ES_CONTINUOUS | ...)
    bool ShutdownBlocked = false;
    bool LeftAsFound() const;
    // Drive commands received so far by all the machine's drives.
    int CommandsReceived() const;

    // The ASPI layer (devices, requests received, requests held).
    TSimAspi Aspi;
    const std::vector<TSimAspiCall> &AspiCalls() const { return Aspi.Calls; }

    static TSimMachine *Current;

    // Internal: the front-door functions reach the machine through these.
    struct NtSlot {
        char Letter;
        bool OpenFails;
        DWORD OpenError;
        int Index;                    // place among the letters (handle values)
        std::vector<HANDLE> Live;     // handles open to the drive as it is now
        struct Old { HANDLE Handle; DWORD Error; };
        std::vector<Old> Stale;       // handles opened before it last left
        std::vector<HANDLE> Given;    // every handle ever given for the letter
        HANDLE Locker = nullptr;      // the handle whose request holds the exclusive lock
        int Generation = 0;           // times the drive was found again
        int SeenDepartures = 0;
        char ComingBackAt = 0;        // away: the letter it comes back at, when another
        std::unique_ptr<TSimDrive> Drive;
    };
    std::vector<NtSlot> NtSlots;
    std::vector<std::unique_ptr<TSimDrive>> AspiDrives;
    UINT DriveTypes[26];
    struct Buffer { void *Pointer; void *Base; DWORD Size; bool Guarded; long Id; };
    long NextBufferId = 1;
    std::vector<Buffer> Buffers;
    TOs Saved;
};
