// The simulated machine's front doors: the Os entries it puts in place.
#include "sim/SimMachine.h"
#include "drive/PassThrough.h"
#include "drive/ExclusiveAccess.h"
#include <string.h>

TSimMachine *TSimMachine::Current = nullptr;

namespace {

// Handle values no real object of the process has.
const uintptr_t DriveHandleBase = 0x7D000000;
const uintptr_t EventHandleBase = 0x7E000000;
const HANDLE TokenHandle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x7C000004));
const HMODULE AspiModuleHandle = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x7A5F0000));

// Fresh buffers are not zero, so code that relies on cleared memory shows it.
const BYTE FreshBufferFill = 0xA5;

TSimMachine &M() { return *TSimMachine::Current; }

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// A drive that left since the machine last looked: the handles open to it
// now lead nowhere, and the device Windows finds when it is back is a new
// one, with new handle values.
// One that comes back at another letter takes that letter once it is back.
void SyncSlot(TSimMachine::NtSlot &s) {
    // A Leave since the last sync shows as Departures running ahead of SeenDepartures; several
    // departures between two syncs fold into one. Every live handle becomes stale and keeps the
    // drive's GoneError as it was at this moment, so a later change of GoneError does not reach
    // handles that are already stale.
    if (s.Drive->Departures > s.SeenDepartures) {
        s.SeenDepartures = s.Drive->Departures;
        for (HANDLE h : s.Live) s.Stale.push_back(TSimMachine::NtSlot::Old{h, s.Drive->GoneError});
        s.Live.clear();
        s.Locker = nullptr;
        // Bumping Generation moves NextHandle to a fresh range, so a handle opened after the drive
        // is back never equals a stale value that SlotByHandle would then route to the old error.
        ++s.Generation;
        // The come-back letter is taken from the drive and cleared there, so a later Leave without
        // a letter does not reuse it.
        s.ComingBackAt = s.Drive->BackLetter;
        s.Drive->BackLetter = 0;
    }
    // The letter changes only once the drive is back. While it is away the old letter still names
    // the slot, and GetDriveTypeA and CreateFileA report it as away there.
    if (s.ComingBackAt && !s.Drive->Away()) {
        s.Letter = s.ComingBackAt;
        s.ComingBackAt = 0;
    }
}

// Called at the start of each entry that finds a drive by letter or handle, so a departure takes
// effect at the host's next call and not when Leave was called.
void SyncSlots() {
    for (TSimMachine::NtSlot &s : M().NtSlots) SyncSlot(s);
}

bool Contains(const std::vector<HANDLE> &handles, HANDLE h) {
    for (HANDLE x : handles)
        if (x == h) return true;
    return false;
}

// The slot a handle value was ever given for.
TSimMachine::NtSlot *SlotByHandle(HANDLE h) {
    // Searches Given, every value ever handed out, not Live. A closed or stale handle therefore
    // still finds its slot, and the callers tell live, stale and closed apart.
    for (TSimMachine::NtSlot &s : M().NtSlots)
        if (Contains(s.Given, h)) return &s;
    return nullptr;
}

// The handle value the next open of a letter gives: the first of the
// drive's current generation that is not open.
HANDLE NextHandle(const TSimMachine::NtSlot &s) {
    // Example: slot Index 0, Generation 0 gives 0x7D000004, or 0x7D000104 when that one is open;
    // slot Index 1 starts at 0x7D000008; Generation 1 starts at 0x7D010004. The loop ends because
    // Live is finite. Nothing is added to Live here.
    for (uintptr_t k = 0;; ++k) {
        const HANDLE h = reinterpret_cast<HANDLE>(DriveHandleBase + 0x10000 * static_cast<uintptr_t>(s.Generation) +
                                                  0x100 * k + 4 * static_cast<uintptr_t>(s.Index + 1));
        if (!Contains(s.Live, h)) return h;
    }
}

// Event handle values are reused once closed, as the system's are: the
// latest event created with a value is the one it names now.
TSimMachine::Event *EventByHandle(HANDLE h) {
    // Closed events stay in Events, so a value can appear more than once. Searching from the end
    // returns the newest holder of the value.
    std::vector<TSimMachine::Event> &events = M().Events;
    for (size_t i = events.size(); i > 0; --i)
        if (events[i - 1].Handle == h) return &events[i - 1];
    return nullptr;
}

// ---- platform and library ----

BOOL WINAPI SimGetVersionExA(LPOSVERSIONINFOA info) {
    // The size the caller declared is kept for tests to check, even when it is refused.
    TSimMachine &m = M();
    m.VersionInfoSize = info->dwOSVersionInfoSize;
    // Only the two structure sizes are accepted; with any other size the structure is left
    // untouched.
    if (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA) &&
        info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXA))
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    // Everything after the size field up to the end of the base structure is cleared. With the EX
    // size, the extra trailing fields keep what the caller put there.
    memset(reinterpret_cast<BYTE *>(info) + sizeof(DWORD), 0, sizeof(OSVERSIONINFOA) - sizeof(DWORD));
    // IsNt, chosen at Install, decides which platform id and version fields the program sees.
    if (m.IsNt) {
        info->dwMajorVersion = 5;
        info->dwMinorVersion = 1;
        info->dwBuildNumber = 2600;
        info->dwPlatformId = VER_PLATFORM_WIN32_NT;
        strcpy(info->szCSDVersion, "Service Pack 3");
    } else {
        info->dwMajorVersion = 4;
        info->dwMinorVersion = 10;
        info->dwBuildNumber = 0x040A08AE;
        info->dwPlatformId = VER_PLATFORM_WIN32_WINDOWS;
        strcpy(info->szCSDVersion, " A ");
    }
    return TRUE;
}

UINT WINAPI SimGetSystemDirectoryA(LPSTR buffer, UINT size) {
    TSimMachine &m = M();
    m.SystemDirectorySize = size;
    const UINT length = static_cast<UINT>(m.SystemDirectory.size());
    // Example: SystemDirectory "C:\WINDOWS" has length 10. With size 10 the call returns 11 and
    // writes nothing; with size 11 it copies 11 bytes, terminator included, and returns 10.
    if (size <= length) return length + 1;  // too small: the size needed, buffer untouched
    memcpy(buffer, m.SystemDirectory.c_str(), length + 1);
    return length;
}

bool EndsWithAspiName(const char *path) {
    // Case-insensitive suffix match on the file name, so any directory qualifies; a path shorter
    // than the name never matches.
    const size_t n = strlen(path), k = strlen("WNASPI32.DLL");
    return n >= k && lstrcmpiA(path + n - k, "WNASPI32.DLL") == 0;
}

// Both loads: LoadLibraryA (flags 0) and LoadLibraryExA.
HMODULE LoadByPath(LPCSTR path, DWORD flags) {
    TSimMachine &m = M();
    // Every load is recorded, a null path as an empty string, before anything is decided, so tests
    // see refused loads too.
    m.LoadedPaths.push_back(path ? path : "");
    m.LoadedFlags.push_back(flags);
    if (!path) return nullptr;
    const std::string expected = m.SystemDirectory + "\\WNASPI32.DLL";
    // Only the exact simulated system path, compared ignoring case, yields the simulated module,
    // and only while AspiLibraryPresent is set. Otherwise it falls through to the next check and
    // fails with ERROR_MOD_NOT_FOUND.
    if (lstrcmpiA(path, expected.c_str()) == 0 && m.AspiLibraryPresent) return AspiModuleHandle;
    // Never the machine's real ASPI layer.
    if (EndsWithAspiName(path)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // The machine's other system libraries (comctl32, ole32) are those of
    // the real system: a file of its system directory is the same file of
    // the real one.
    const size_t length = m.SystemDirectory.size();
    // The path must be a file directly in the simulated system directory: longer than the
    // directory plus a separator, a backslash right after the directory, no further backslash, and
    // a case-insensitive match of the prefix. The tail, separator included, is appended to the
    // real system directory.
    if (strlen(path) > length + 1 && path[length] == '\\' && !strchr(path + length + 1, '\\') &&
        CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, path, static_cast<int>(length),
                       m.SystemDirectory.c_str(), static_cast<int>(length)) == CSTR_EQUAL) {
        char real[MAX_PATH];
        const UINT n = m.Saved.GetSystemDirectoryA(real, MAX_PATH);
        // A failed or truncated reading of the real directory gives null with no error of its own
        // set.
        if (n == 0 || n >= MAX_PATH) return nullptr;
        return m.Saved.LoadLibraryExA((std::string(real) + (path + length)).c_str(), nullptr, flags);
    }
    // Any other path, relative names included, reaches the saved loader unchanged with the
    // caller's flags.
    return m.Saved.LoadLibraryExA(path, nullptr, flags);
}

HMODULE WINAPI SimLoadLibraryA(LPCSTR path) { return LoadByPath(path, 0); }

HMODULE WINAPI SimLoadLibraryExA(LPCSTR path, HANDLE file, DWORD flags) {
    // This parameter must be null for LoadLibraryExA, so a non-null file handle is refused before
    // anything is recorded.
    if (file) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return LoadByPath(path, flags);
}

DWORD __cdecl SimGetASPI32SupportInfo(void) {
    TSimMachine &m = M();
    // The adapter count is copied in on every call, so a test that changes AspiAdapterCount
    // between calls is seen at once.
    m.Aspi.AdapterCount = m.AspiAdapterCount;
    return m.Aspi.SupportInfo();
}

DWORD __cdecl SimSendASPI32Command(void *request) {
    TSimMachine &m = M();
    // The layer's settings are refreshed before each request. Its abort count is copied back
    // afterwards so the machine's AbortCount follows aborts sent through this entry.
    m.Aspi.AdapterCount = m.AspiAdapterCount;
    m.Aspi.DeviceTypeQueryLate = m.DeviceTypeQueryLate;
    DWORD result = m.Aspi.Send(request);
    m.AbortCount = m.Aspi.AbortCount;
    return result;
}

FARPROC WINAPI SimGetProcAddress(HMODULE module, LPCSTR name) {
    TSimMachine &m = M();
    // Only the simulated module is served here; any other module goes to the saved GetProcAddress.
    if (module != AspiModuleHandle) return m.Saved.GetProcAddress(module, name);
    // A name pointer below 0x10000 is an ordinal under the Win32 convention.
    if (reinterpret_cast<uintptr_t>(name) < 0x10000) {  // by ordinal: not offered
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    // AspiMissingEntry hides one named entry, so a layer lacking a function can be simulated.
    if (m.AspiMissingEntry && strcmp(name, m.AspiMissingEntry) == 0) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    // The cast goes through a plain function pointer type to convert between the function types.
    if (strcmp(name, "GetASPI32SupportInfo") == 0)
        return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)(void)>(&SimGetASPI32SupportInfo));
    if (strcmp(name, "SendASPI32Command") == 0)
        return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)(void)>(&SimSendASPI32Command));
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

BOOL WINAPI SimFreeLibrary(HMODULE module) {
    TSimMachine &m = M();
    // The simulated module is not reference-counted: every free of it succeeds and is only
    // counted.
    if (module != AspiModuleHandle) return m.Saved.FreeLibrary(module);
    ++m.FreeLibraryCount;
    return TRUE;
}

// ---- drives ----

int LetterIndex(char c) {
    // Lower case is folded first. Example: 'd' gives 3, 'D' gives 3, and anything not a letter
    // gives -1.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return c >= 'A' && c <= 'Z' ? c - 'A' : -1;
}

UINT WINAPI SimGetDriveTypeA(LPCSTR root) {
    TSimMachine &m = M();
    // The root is recorded before it is checked, so malformed probes are logged as well.
    m.ProbedRoots.push_back(root ? root : "");
    // Only the exact form "X:\" is a root; anything else is DRIVE_NO_ROOT_DIR.
    if (!root || strlen(root) != 3 || root[1] != ':' || root[2] != '\\') return DRIVE_NO_ROOT_DIR;
    const int i = LetterIndex(root[0]);
    if (i < 0) return DRIVE_NO_ROOT_DIR;
    SyncSlots();
    // NT slots take precedence over DriveTypes. A slot whose drive is away answers
    // DRIVE_NO_ROOT_DIR, and after SyncSlots a drive that came back elsewhere answers at its new
    // letter.
    for (const TSimMachine::NtSlot &s : m.NtSlots)
        if (LetterIndex(s.Letter) == i) return s.Drive->Away() ? DRIVE_NO_ROOT_DIR : DRIVE_CDROM;
    // DriveTypes starts as DRIVE_NO_ROOT_DIR for every letter (see the constructor) unless
    // SetDriveType changed it.
    return m.DriveTypes[i];
}

HANDLE WINAPI SimCreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                             DWORD disposition, DWORD flags, HANDLE templateFile) {
    TSimMachine &m = M();
    // Only names of exactly six characters of the form "\\.\X:" are treated as device opens. Every
    // other name, files included, goes to the saved CreateFileA and is not recorded.
    const bool device = name && strlen(name) == 6 && strncmp(name, "\\\\.\\", 4) == 0 && name[5] == ':';
    if (!device) return m.Saved.CreateFileA(name, access, share, security, disposition, flags, templateFile);

    TSimMachine::Open open{name, access, share, disposition, flags, security != nullptr,
                           templateFile != nullptr, INVALID_HANDLE_VALUE};
    HANDLE result = INVALID_HANDLE_VALUE;
    // This error stands when no slot has the letter.
    DWORD error = ERROR_FILE_NOT_FOUND;
    SyncSlots();
    // The first slot with the letter decides, checked in this order: away, forced open failure,
    // wrong disposition, then a new handle. An away drive reports AwayOpenError even when
    // OpenFails is set.
    for (TSimMachine::NtSlot &s : m.NtSlots) {
        if (LetterIndex(s.Letter) != LetterIndex(name[4])) continue;
        if (s.Drive->Away()) {
            error = s.Drive->AwayOpenError;
        } else if (s.OpenFails) {
            error = s.OpenError;
        } else if (disposition != OPEN_EXISTING) {
            error = ERROR_INVALID_PARAMETER;
        } else {
            result = NextHandle(s);
            s.Live.push_back(result);
            // Given only grows; a value reused after a close is already in it.
            if (!Contains(s.Given, result)) s.Given.push_back(result);
        }
        break;
    }
    open.Result = result;
    m.Opens.push_back(open);
    // The last error is set only on failure; a successful open leaves it as it was.
    if (result == INVALID_HANDLE_VALUE) SetLastError(error);
    return result;
}

BOOL WINAPI SimCloseHandle(HANDLE handle) {
    TSimMachine &m = M();
    SyncSlots();
    if (TSimMachine::NtSlot *s = SlotByHandle(handle)) {
        // Every close of a value the machine knows is recorded, including closes that then fail.
        m.Closed.push_back(handle);
        // Closing a stale handle succeeds once and removes it, so a second close of it fails with
        // ERROR_INVALID_HANDLE.
        for (size_t i = 0; i < s->Stale.size(); ++i) {
            if (s->Stale[i].Handle != handle) continue;
            // The device is gone; its handle still closes.
            s->Stale.erase(s->Stale.begin() + static_cast<long>(i));
            return TRUE;
        }
        for (size_t i = 0; i < s->Live.size(); ++i) {
            if (s->Live[i] != handle) continue;
            s->Live.erase(s->Live.begin() + static_cast<long>(i));
            // The class driver gives the lock back when its holder's handle closes.
            if (s->Locker == handle) {
                s->Locker = nullptr;
                s->Drive->LockedByUs = false;
                s->Drive->OurCallerName.clear();
            }
            return TRUE;
        }
        // The value was handed out once but is neither live nor stale, so it was already closed.
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (TSimMachine::Event *e = EventByHandle(handle)) {
        m.Closed.push_back(handle);
        // Closing an event twice fails. Its record stays so the value can be handed out again by
        // SimCreateEventA.
        if (!e->Open) return Fail(ERROR_INVALID_HANDLE);
        e->Open = false;
        return TRUE;
    }
    // The token value from SimOpenProcessToken closes without touching the real system.
    if (handle == TokenHandle) {
        m.Closed.push_back(handle);
        return TRUE;
    }
    return m.Saved.CloseHandle(handle);
}

// Each guard call is stamped with the commands received so far and the clock, so tests can order
// guard calls against drive commands; the remaining fields start empty for the caller to fill.
TSimGuardCall GuardCall(TSimGuardCall::TKind kind) {
    TSimMachine &m = M();
    TSimGuardCall c{kind, 0, nullptr, std::wstring(), 0, std::string(), 0, 0, 0,
                    m.CommandsReceived(), m.Clock.NowMs()};
    return c;
}

// The class driver's exclusive lock: query, lock, unlock.
BOOL ExclusiveAccess(TSimMachine::NtSlot &slot, HANDLE device, LPVOID in, DWORD inSize, LPVOID out,
                     DWORD outSize, LPDWORD returned) {
    TSimMachine &m = M();
    TSimDrive &d = *slot.Drive;
    const CdromExclusiveAccess *access = static_cast<const CdromExclusiveAccess *>(in);
    // The request type is read only when the input holds the request. Otherwise it is 0xFFFFFFFF,
    // recorded as a query and refused below with ERROR_INVALID_PARAMETER.
    const DWORD type = in && inSize >= sizeof *access ? access->RequestType : 0xFFFFFFFF;
    TSimGuardCall call = GuardCall(type == ExclusiveAccessLockDevice     ? TSimGuardCall::Lock
                                   : type == ExclusiveAccessUnlockDevice ? TSimGuardCall::Unlock
                                                                         : TSimGuardCall::QueryLock);
    call.Letter = slot.Letter;
    call.InSize = inSize;
    call.OutSize = outSize;
    if (in && inSize >= sizeof *access) call.Flags = access->Flags;
    // Every path ends through done, which records the call with its error in GuardCalls and turns
    // a non-zero error into a Win32 failure.
    auto done = [&](DWORD error) {
        call.Error = error;
        m.GuardCalls.push_back(call);
        if (error) return Fail(error);
        return TRUE;
    };
    // The byte count is zeroed before any check, so every failure reports no bytes returned.
    if (returned) *returned = 0;

    // The unsupported driver is checked before the parameters, so it refuses every request with
    // ERROR_INVALID_FUNCTION whatever the request holds.
    if (d.Lock == TSimLock::Unsupported) return done(ERROR_INVALID_FUNCTION);
    if (!in || inSize < sizeof *access) return done(ERROR_INVALID_PARAMETER);
    switch (type) {
    case ExclusiveAccessQueryState: {
        if (!out || outSize < sizeof(CdromExclusiveLockState)) return done(ERROR_INVALID_PARAMETER);
        CdromExclusiveLockState *state = static_cast<CdromExclusiveLockState *>(out);
        memset(state, 0, sizeof *state);
        // The name reported is the holder's when another program holds the drive, else the
        // program's own. At most 64 bytes are copied, and the memset leaves the rest zero.
        const std::string &name = d.Lock == TSimLock::Held ? d.LockHolder : d.OurCallerName;
        state->LockState = d.Lock == TSimLock::Held || d.LockedByUs;
        if (state->LockState)
            memcpy(state->CallerName, name.data(), name.size() < 64 ? name.size() : 64);
        if (returned) *returned = sizeof *state;
        return done(0);
    }
    case ExclusiveAccessLockDevice: {
        // A lock request must be exactly the lock structure's size.
        if (inSize != sizeof(CdromExclusiveLock)) return done(ERROR_INVALID_PARAMETER);
        const CdromExclusiveLock *lock = static_cast<const CdromExclusiveLock *>(in);
        // The caller name is read up to its first zero byte or 64 bytes, whichever comes first.
        call.CallerName.assign(reinterpret_cast<const char *>(lock->CallerName),
                               strnlen(reinterpret_cast<const char *>(lock->CallerName), 64));
        // The lock is refused while another program holds it, and also when the program already
        // holds it, even through the same handle.
        if (d.Lock == TSimLock::Held || d.LockedByUs) return done(ERROR_ACCESS_DENIED);
        d.LockedByUs = true;
        d.OurCallerName = call.CallerName;
        // Locker records which handle took the lock, so the unlock and the close below can tell
        // the holder.
        slot.Locker = device;
        return done(0);
    }
    case ExclusiveAccessUnlockDevice:
        // Only the handle that took the lock gives it back.
        if (!d.LockedByUs || slot.Locker != device) return done(ERROR_INVALID_PARAMETER);
        d.LockedByUs = false;
        d.OurCallerName.clear();
        slot.Locker = nullptr;
        return done(0);
    default:
        return done(ERROR_INVALID_PARAMETER);
    }
}

// The pass-through request, read as the CD-ROM class driver reads it.
BOOL WINAPI SimDeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out,
                               DWORD outSize, LPDWORD returned, LPOVERLAPPED overlapped) {
    TSimMachine &m = M();
    TSimIoctl record;
    // The record is zeroed, filled and pushed before any check, so every call is logged. The fail
    // lambda stamps its error on this last record.
    memset(&record, 0, sizeof record);
    record.Device = device;
    record.Code = code;
    record.InSize = inSize;
    record.OutSize = outSize;
    record.SameBuffer = in == out;
    record.Overlapped = overlapped != nullptr;
    record.AtMs = m.Clock.NowMs();
    // At most the record's own buffer size of the request is kept.
    if (in) memcpy(record.Request, in, inSize < sizeof record.Request ? inSize : sizeof record.Request);
    m.Ioctls.push_back(record);
    auto fail = [&m](DWORD error) {
        m.Ioctls.back().Error = error;
        return Fail(error);
    };

    SyncSlots();
    TSimMachine::NtSlot *slot = SlotByHandle(device);
    // Handles are checked in this order: never given gives ERROR_INVALID_HANDLE, stale gives the
    // error the drive left with, and given but closed gives ERROR_INVALID_HANDLE.
    if (!slot) return fail(ERROR_INVALID_HANDLE);
    // A handle of the drive from before it left fails in the driver.
    for (const TSimMachine::NtSlot::Old &old : slot->Stale)
        if (old.Handle == device) return fail(old.Error);
    if (!Contains(slot->Live, device)) return fail(ERROR_INVALID_HANDLE);
    if (code == IoctlCdromExclusiveAccess) {
        // The lock request records its own guard call. Its failure code is copied from the last
        // error into the ioctl record.
        const BOOL ok = ExclusiveAccess(*slot, device, in, inSize, out, outSize, returned);
        if (!ok) m.Ioctls.back().Error = GetLastError();
        return ok;
    }
    if (code != IOCTL_PASS_THROUGH_DIRECT) return fail(ERROR_INVALID_FUNCTION);
    const DWORD header = sizeof(ScsiPassThroughDirect);
    // The byte count pointer may be null only for an overlapped call.
    if (!in || !out || inSize < header || outSize < header || (!returned && !overlapped))
        return fail(ERROR_INVALID_PARAMETER);

    const ScsiPassThroughDirect *request = static_cast<const ScsiPassThroughDirect *>(in);
    // The request must declare exactly the structure's size, a CDB of 1 to 16 bytes, and a
    // direction up to unspecified. It must give a buffer whenever data length is non-zero, and no
    // data length when the direction is unspecified.
    if (request->Length != header || request->CdbLength == 0 || request->CdbLength > 16 ||
        request->DataIn > SCSI_IOCTL_DATA_UNSPECIFIED ||
        (request->DataTransferLength > 0 && !request->DataBuffer) ||
        (request->DataIn == SCSI_IOCTL_DATA_UNSPECIFIED && request->DataTransferLength > 0))
        return fail(ERROR_INVALID_PARAMETER);
    // The sense area must lie inside the output buffer and after the header.
    if (request->SenseInfoLength > 0 &&
        (request->SenseInfoOffset < header ||
         request->SenseInfoOffset + request->SenseInfoLength > outSize))
        return fail(ERROR_INVALID_PARAMETER);

    // The adapter's alignment rule, as the port driver checks it.
    if (request->DataTransferLength > 0 &&
        (reinterpret_cast<uintptr_t>(request->DataBuffer) & slot->Drive->AlignmentMask) != 0)
        return fail(ERROR_INVALID_PARAMETER);

    ScsiPassThroughDirect *answer = static_cast<ScsiPassThroughDirect *>(out);
    // With separate buffers the request header is first copied to the output, so the answer's
    // fields start from the request's.
    if (out != in) memcpy(out, in, header);

    BYTE cdb[12];
    // Only the first 12 CDB bytes reach the drive, whatever CdbLength says.
    memcpy(cdb, request->Cdb, 12);
    // The direction is mapped to the trace's encoding: 8 in, 16 out, 0 none.
    const BYTE direction = request->DataIn == SCSI_IOCTL_DATA_IN    ? 8
                           : request->DataIn == SCSI_IOCTL_DATA_OUT ? 16
                                                                    : 0;
    BYTE sense[18];
    const TSimFault *fault = nullptr;
    TSimDrive &drive = *slot->Drive;
    BYTE *data = static_cast<BYTE *>(request->DataBuffer);
    const DWORD length = request->DataTransferLength;
    // A hostile drive may send fewer bytes than asked: what the host's
    // buffer held before stays there.
    std::vector<BYTE> prior;
    // The prior contents are kept only when a Hostile hook could use them, for a data-in request
    // with a buffer.
    if (drive.Hostile && direction == 8 && data && length) prior.assign(data, data + length);
    const BYTE status = drive.Command(cdb, data, length, direction, sense, &fault);
    // A transport failure without status fails the call here. The answer's status and sense fields
    // and the returned byte count are then not written.
    if (fault && fault->DriverError && !fault->DriverWritesStatus) return fail(fault->DriverError);

    TSimAnswer a;
    a.Nt = true;
    // The kind is worked out again from the CDB and length for the hook.
    a.Kind = TSimDrive::Classify(cdb, length);
    a.Cdb = cdb;
    a.Direction = direction;
    a.Length = length;
    a.Data = direction == 8 && length ? data : nullptr;
    a.Prior = prior.empty() ? nullptr : prior.data();
    a.Status = status;
    memcpy(a.Sense, sense, sizeof sense);
    // Sense reaches the host only with CHECK CONDITION, unless the hook says otherwise.
    a.SenseWritten = status == 2;
    // The length the data phase moved, as the port driver reports it.
    a.Transferred = drive.LastTransferred < length ? drive.LastTransferred : length;
    // With DriverWritesStatus set, the error survives to here: the answer is written in full and
    // the call still fails at the end.
    a.DriverError = fault ? fault->DriverError : 0;
    a.AspiStatus = 0;
    a.HaStat = 0;
    if (drive.Hostile) drive.Hostile(a);

    answer->ScsiStatus = a.Status;
    DWORD senseBytes = 0;
    if (a.SenseWritten && answer->SenseInfoLength > 0) {
        // The sense copied is capped at 18 bytes and at the caller's SenseInfoLength; that length
        // is then rewritten to what was copied, 0 if none.
        senseBytes = answer->SenseInfoLength < 18 ? answer->SenseInfoLength : 18;
        memcpy(static_cast<BYTE *>(out) + answer->SenseInfoOffset, a.Sense, senseBytes);
    }
    answer->SenseInfoLength = static_cast<UCHAR>(senseBytes);
    answer->DataTransferLength = a.Transferred;
    // Example: sense at offset 48 with 18 bytes written reports 66 bytes; with no sense it reports
    // the header size.
    if (returned) *returned = senseBytes ? answer->SenseInfoOffset + senseBytes : header;
    // Even when the call fails here, the answer has already been written into the output buffer.
    if (a.DriverError) return fail(a.DriverError);
    return TRUE;
}

// ---- events and time ----

void SimSignalEvent(HANDLE event) {
    // The ASPI layer calls this when a request ends; with no machine current it does nothing. The
    // newest record with the value is marked, even a closed one, and it stays closed.
    if (TSimMachine::Current)
        if (TSimMachine::Event *e = EventByHandle(event)) e->Signalled = true;
}

HANDLE WINAPI SimCreateEventA(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState,
                              LPCSTR name) {
    TSimMachine &m = M();
    // CreateEventFails makes every creation fail with null and ERROR_NOT_ENOUGH_MEMORY.
    if (m.CreateEventFails) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // The lowest value no open event holds, as the system hands out the
    // lowest free slot of the handle table: a closed event's value comes
    // back with the next event.
    uintptr_t value = EventHandleBase + 4;
    // Example: with events at base+4 open and base+8 closed, the next event gets base+8; if both
    // are open it gets base+12.
    for (;;) {
        const TSimMachine::Event *holder = EventByHandle(reinterpret_cast<HANDLE>(value));
        if (!holder || !holder->Open) break;
        value += 4;
    }
    TSimMachine::Event e;
    e.Handle = reinterpret_cast<HANDLE>(value);
    e.Security = security != nullptr;
    e.ManualReset = manualReset != FALSE;
    e.InitialState = initialState != FALSE;
    e.Named = name != nullptr;
    e.Open = true;
    // The event starts signalled only if asked to.
    e.Signalled = e.InitialState;
    m.Events.push_back(e);
    return e.Handle;
}

DWORD WINAPI SimWaitForSingleObject(HANDLE handle, DWORD ms) {
    TSimMachine &m = M();
    TSimMachine::Event *e = EventByHandle(handle);
    // Handles that are not the machine's events go to the real wait and are not recorded.
    if (!e) return m.Saved.WaitForSingleObject(handle, ms);
    m.Waits.push_back(ms);
    if (!e->Open) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    // Requests already due end first, so an event they signal is seen at once.
    m.Aspi.CompleteDue();
    if (e->Signalled) return WAIT_OBJECT_0;
    // The first request to end that names this handle value signals it,
    // whichever request that is (also an older one, given up, whose event
    // was closed and the value handed out again).
    const uint64_t now = m.Clock.NowMs();
    // The earliest-due pending request naming this handle is chosen; requests that never complete
    // are skipped.
    size_t first = m.Aspi.PendingList.size();
    for (size_t i = 0; i < m.Aspi.PendingList.size(); ++i) {
        const TSimAspi::Pending &p = m.Aspi.PendingList[i];
        if (p.Event != handle || p.Never) continue;
        if (first == m.Aspi.PendingList.size() || p.DueMs < m.Aspi.PendingList[first].DueMs) first = i;
    }
    if (first < m.Aspi.PendingList.size()) {
        const uint64_t due = m.Aspi.PendingList[first].DueMs;
        // Example: now 100 with due times 300 and 250 for the handle picks 250. A 200 ms wait
        // moves the clock 150 and returns WAIT_OBJECT_0; a 100 ms wait times out and moves it 100.
        // An INFINITE wait jumps straight to the due time.
        if (ms == INFINITE || due <= now + ms) {
            // Whatever else is due by then ends as well.
            if (due > now) m.Clock.Advance(due - now);
            m.Aspi.CompleteDue();
            return WAIT_OBJECT_0;
        }
    }
    // Nothing will signal it: a wait for ever would never return.
    if (ms == INFINITE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // A timed-out wait consumes its whole time on the clock.
    m.Clock.Advance(ms);
    return WAIT_TIMEOUT;
}

void WINAPI SimSleep(DWORD ms) {
    TSimMachine &m = M();
    // Each sleep is recorded, moves the clock and lets due ASPI requests end, so late completions
    // can land during a sleep.
    m.Sleeps.push_back(ms);
    m.Clock.Advance(ms);
    m.Aspi.CompleteDue();
}

DWORD WINAPI SimGetTickCount(void) { return M().Clock.TickCount(); }

// Device-type queries that finish later: a message posted to a window of
// the machine, so that only the enumeration's message pump completes them,
// at its first look, whatever the clocks say.
struct TDeferredQuery {
    // Points into the host's request. It is written when the message is handled, so the request
    // must still exist then.
    SRB_GDEVBlock *Query;
    BYTE Type;
};
// Deferred queries complete oldest first, one per posted message.
std::vector<TDeferredQuery> DeferredQueries;
// A message-only window, created on first use and destroyed by Uninstall.
HWND QueryWindow;
const UINT FinishQueryMessage = WM_APP + 0x51;
const char QueryWindowClass[] = "VESKSimTypeQuery";

// Each message completes the oldest deferred query with its type and SS_COMP. A message that finds
// the queue empty, as after Uninstall cleared it, does nothing.
LRESULT CALLBACK QueryWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != FinishQueryMessage) return DefWindowProcA(window, message, wParam, lParam);
    if (!DeferredQueries.empty()) {
        const TDeferredQuery q = DeferredQueries.front();
        DeferredQueries.erase(DeferredQueries.begin());
        q.Query->SRB_DeviceType = q.Type;
        q.Query->SRB_Status = SS_COMP;
    }
    return 0;
}

// The class is registered once per process, while the window is created again after Uninstall
// destroyed it. HWND_MESSAGE keeps the window off screen.
void SimDeferTypeQuery(SRB_GDEVBlock *query, BYTE type) {
    if (!QueryWindow) {
        static bool registered = false;
        if (!registered) {
            WNDCLASSA c = {};
            c.lpfnWndProc = &QueryWindowProc;
            c.hInstance = GetModuleHandleA(nullptr);
            c.lpszClassName = QueryWindowClass;
            registered = RegisterClassA(&c) != 0;
        }
        QueryWindow = CreateWindowExA(0, QueryWindowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      GetModuleHandleA(nullptr), nullptr);
    }
    // The query is queued before the message is posted, so the handler always finds it.
    DeferredQueries.push_back(TDeferredQuery{query, type});
    PostMessageA(QueryWindow, FinishQueryMessage, 0, 0);
}

// ---- messages, restart ----

int WINAPI SimMessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    TSimMachine &m = M();
    m.Boxes.push_back(TSimMachine::Box{text ? text : "", caption ? caption : "", type, owner});
    // Scripted answers are used in order; once they run out every box answers IDOK.
    if (m.AnswersUsed < m.Answers.size()) return m.Answers[m.AnswersUsed++];
    return IDOK;
}

BOOL WINAPI SimOpenProcessToken(HANDLE, DWORD access, PHANDLE token) {
    // Always succeeds, records the access asked for and hands out the fixed token value.
    M().TokenAccess = access;
    *token = TokenHandle;
    return TRUE;
}

BOOL WINAPI SimLookupPrivilegeValueA(LPCSTR, LPCSTR name, PLUID luid) {
    // The name is recorded and a fixed identifier is given for any name.
    M().PrivilegeNames.push_back(name ? name : "");
    luid->LowPart = 19;
    luid->HighPart = 0;
    return TRUE;
}

BOOL WINAPI SimAdjustTokenPrivileges(HANDLE, BOOL, PTOKEN_PRIVILEGES, DWORD, PTOKEN_PRIVILEGES,
                                     PDWORD) {
    ++M().PrivilegeRequests;
    // Callers learn whether all privileges were assigned from the last error after success, so it
    // is set to ERROR_SUCCESS explicitly.
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI SimExitWindowsEx(UINT flags, DWORD reserved) {
    TSimMachine &m = M();
    ++m.RestartRequests;
    m.Restarts.push_back(TSimMachine::Restart{flags, reserved});
    // A non-zero RestartError makes the request fail after it was recorded.
    if (m.RestartError != 0) {
        SetLastError(m.RestartError);
        return FALSE;
    }
    return TRUE;
}

// ---- the guard around an update ----

DWORD WINAPI SimSetThreadExecutionState(DWORD flags) {
    TSimMachine &m = M();
    TSimGuardCall call = GuardCall(TSimGuardCall::ExecutionState);
    call.Flags = flags;
    m.GuardCalls.push_back(call);
    // Example: with ContinuousState 0, ES_CONTINUOUS|ES_SYSTEM_REQUIRED returns ES_CONTINUOUS and
    // stores ES_SYSTEM_REQUIRED. A later plain ES_CONTINUOUS returns both flags and stores 0.
    // Calls without ES_CONTINUOUS change nothing.
    const DWORD previous = ES_CONTINUOUS | m.ContinuousState;
    if (flags & ES_CONTINUOUS) m.ContinuousState = flags & ~static_cast<DWORD>(ES_CONTINUOUS);
    return previous;
}

BOOL WINAPI SimShutdownBlockReasonCreate(HWND window, LPCWSTR reason) {
    TSimMachine &m = M();
    TSimGuardCall call = GuardCall(TSimGuardCall::BlockShutdown);
    call.Window = window;
    call.Reason = reason ? reason : L"";
    m.GuardCalls.push_back(call);
    // A plain flag, not a count: one Destroy undoes any number of Creates.
    m.ShutdownBlocked = true;
    return TRUE;
}

BOOL WINAPI SimShutdownBlockReasonDestroy(HWND window) {
    TSimMachine &m = M();
    TSimGuardCall call = GuardCall(TSimGuardCall::UnblockShutdown);
    call.Window = window;
    m.GuardCalls.push_back(call);
    m.ShutdownBlocked = false;
    return TRUE;
}

// ---- working buffers ----

// Buffers come whole pages, as the program's own working buffers do.
void *SimAllocBuffer(DWORD size) {
    TSimMachine &m = M();
    // Calls are numbered from 0 and sizes are recorded even for refused calls. Example:
    // FailAllocAfter 2 lets two calls succeed and refuses the third and all after it.
    const int index = m.AllocCalls++;
    m.AllocSizes.push_back(size);
    if (m.FailAllocAfter >= 0 && index >= m.FailAllocAfter) return nullptr;
    TSimMachine::Buffer b{nullptr, nullptr, size, m.GuardedBuffers, m.NextBufferId++};
    if (m.GuardedBuffers) {
        // The buffer's last byte is the last byte before a no-access page.
        const DWORD page = 4096, pages = (size + page - 1) / page;
        BYTE *base = static_cast<BYTE *>(VirtualAlloc(nullptr, (pages + 1) * page, MEM_COMMIT, PAGE_READWRITE));
        if (!base) return nullptr;
        DWORD old;
        VirtualProtect(base + pages * page, page, PAGE_NOACCESS, &old);
        b.Base = base;
        b.Pointer = base + pages * page - size;
    } else {
        // A zero size still allocates, so the pointer is non-null and distinct.
        b.Pointer = VirtualAlloc(nullptr, size ? size : 1, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        if (!b.Pointer) return nullptr;
        b.Base = b.Pointer;
    }
    // Only the requested size is filled, not the rest of the page.
    memset(b.Pointer, FreshBufferFill, size);
    m.Buffers.push_back(b);
    // BuffersOut counts buffers handed out and not yet freed.
    ++m.BuffersOut;
    return b.Pointer;
}

void SimFreeBuffer(void *pointer) {
    TSimMachine &m = M();
    // Freeing null is allowed and does nothing.
    if (!pointer) return;
    for (size_t i = 0; i < m.Buffers.size(); ++i) {
        if (m.Buffers[i].Pointer != pointer) continue;
        // Base, not Pointer, is released, since a guarded buffer's pointer lies inside its
        // allocation.
        VirtualFree(m.Buffers[i].Base, 0, MEM_RELEASE);
        m.Buffers.erase(m.Buffers.begin() + static_cast<long>(i));
        --m.BuffersOut;
        return;
    }
    ++m.BadFrees;  // not ours, or freed twice: left alone
}

// Who owns memory the ASPI layer writes into late: a working buffer (by its
// number, so that a freed and reallocated buffer is not the same owner),
// the thread's stack (whose frames are gone by the time a late request
// completes), or anything else (static storage), which stays.
const long StackOwner = -1;

// Returns 0 with no machine current. Otherwise it returns the Id of the live buffer holding the
// address (a zero-size buffer covers one byte), StackOwner for the thread's stack, or 0.
long SimOwnerOf(const void *address) {
    if (!TSimMachine::Current) return 0;
    const BYTE *p = static_cast<const BYTE *>(address);
    for (const TSimMachine::Buffer &b : M().Buffers) {
        const BYTE *start = static_cast<const BYTE *>(b.Pointer);
        if (p >= start && p < start + (b.Size ? b.Size : 1)) return b.Id;
    }
    // The stack is the one reservation that holds a local of ours.
    volatile BYTE local = 0;
    MEMORY_BASIC_INFORMATION stack, at;
    if (VirtualQuery(const_cast<BYTE *>(&local), &stack, sizeof stack) &&
        VirtualQuery(p, &at, sizeof at) && at.AllocationBase == stack.AllocationBase)
        return StackOwner;
    return 0;
}

// Stack memory is never still owned, and 0 always is. A buffer owner holds only while its buffer
// is live; Ids come from NextBufferId, which only grows, so a reallocated buffer gets a new owner.
bool SimStillOwned(long owner, const void *) {
    if (owner == StackOwner) return false;
    if (!TSimMachine::Current) return true;
    if (owner == 0) return true;
    for (const TSimMachine::Buffer &b : M().Buffers)
        if (b.Id == owner) return true;
    return false;
}

}  // namespace

// ---- the machine ----

TSimMachine::TSimMachine() : Saved(Os) {
    // Saved(Os) copied the current entries. Every letter starts with no drive, and the ASPI layer
    // is wired to this machine's clock and to the callbacks above.
    for (UINT &t : DriveTypes) t = DRIVE_NO_ROOT_DIR;
    Aspi.Clock = &Clock;
    Aspi.SignalEvent = &SimSignalEvent;
    Aspi.DeferTypeQuery = &SimDeferTypeQuery;
    Aspi.OwnerOf = &SimOwnerOf;
    Aspi.StillOwned = &SimStillOwned;
}

TSimMachine::~TSimMachine() {
    // Does nothing unless this machine is the current one.
    Uninstall();
}

TSimDrive *TSimMachine::AddNtDrive(char letter, bool openFails) {
    NtSlot s;
    // Letters are stored in upper case; anything else is stored as given.
    s.Letter = static_cast<char>(LetterIndex(letter) >= 0 ? 'A' + LetterIndex(letter) : letter);
    s.OpenFails = openFails;
    // The open error applies only while OpenFails is set; SetOpenError changes both.
    s.OpenError = ERROR_ACCESS_DENIED;
    // Index is the slot's position, used in its handle values.
    s.Index = static_cast<int>(NtSlots.size());
    s.Drive.reset(new TSimDrive());
    s.Drive->Clock = &Clock;
    NtSlots.push_back(std::move(s));
    // The drive lives behind a pointer owned by the slot, so the pointer returned stays valid when
    // NtSlots grows.
    return NtSlots.back().Drive.get();
}

void TSimMachine::SetOpenError(char letter, DWORD error) {
    // Applies to every slot with the letter.
    for (NtSlot &s : NtSlots) {
        if (LetterIndex(s.Letter) != LetterIndex(letter)) continue;
        s.OpenFails = true;
        s.OpenError = error;
    }
}

void TSimMachine::SetDriveType(char letter, UINT type) {
    const int i = LetterIndex(letter);
    if (i >= 0) DriveTypes[i] = type;
}

TSimDrive *TSimMachine::AddAspiDevice(BYTE adapter, BYTE target, BYTE lun, BYTE deviceType) {
    AspiDrives.emplace_back(new TSimDrive());
    TSimDrive *d = AspiDrives.back().get();
    d->Clock = &Clock;
    // Byte 0 of INQUIRY carries the device type, matching what the layer reports.
    d->InquiryData[0] = deviceType;
    Aspi.Devices.push_back(TSimAspi::Device{adapter, target, lun, deviceType, d, false});
    return d;
}

TSimDrive *TSimMachine::NtDrive(char letter) {
    for (NtSlot &s : NtSlots) {
        // Each slot is synced before matching, so a drive that came back at another letter is
        // found there.
        SyncSlot(s);
        if (LetterIndex(s.Letter) == LetterIndex(letter)) return s.Drive.get();
    }
    return nullptr;
}

TSimDrive *TSimMachine::AspiDrive(BYTE adapter, BYTE target, BYTE lun) {
    TSimAspi::Device *d = Aspi.Find(adapter, target, lun);
    return d ? d->Drive : nullptr;
}

HANDLE TSimMachine::NtHandle(char letter) {
    for (NtSlot &s : NtSlots) {
        SyncSlot(s);
        if (LetterIndex(s.Letter) != LetterIndex(letter)) continue;
        // Gives the newest live handle, or the value the next open would get without opening it.
        return s.Live.empty() ? NextHandle(s) : s.Live.back();
    }
    return INVALID_HANDLE_VALUE;
}

bool TSimMachine::HandleOpen(HANDLE handle) {
    for (NtSlot &s : NtSlots) {
        SyncSlot(s);
        if (Contains(s.Live, handle)) return true;
    }
    return false;
}

int TSimMachine::CommandsReceived() const {
    int n = 0;
    // Counts across all drives of both doors.
    for (const NtSlot &s : NtSlots) n += s.Drive->CommandCount;
    for (const std::unique_ptr<TSimDrive> &d : AspiDrives) n += d->CommandCount;
    return n;
}

bool TSimMachine::LeftAsFound() const {
    // The machine is as found when no continuous execution state, no shutdown block and no
    // exclusive lock remains.
    if (ContinuousState != 0 || ShutdownBlocked) return false;
    for (const NtSlot &s : NtSlots)
        if (s.Drive->LockedByUs) return false;
    return true;
}

int TSimMachine::EventsOpen() const {
    int n = 0;
    for (const Event &e : Events)
        if (e.Open) ++n;
    return n;
}

void TSimMachine::Install(bool nt) {
    // Only one machine is installed at a time; another current machine is uninstalled first,
    // restoring the real entries.
    if (Current && Current != this) Current->Uninstall();
    // Saved is taken only when this machine was not already current, so installing it again does
    // not save its own simulated entries as the real ones. Entries not set below keep the values
    // already in Os.
    if (Current != this) Saved = Os;
    Current = this;
    IsNt = nt;
    Os.GetVersionExA = &SimGetVersionExA;
    Os.GetSystemDirectoryA = &SimGetSystemDirectoryA;
    Os.LoadLibraryA = &SimLoadLibraryA;
    Os.LoadLibraryExA = &SimLoadLibraryExA;
    Os.GetProcAddress = &SimGetProcAddress;
    Os.FreeLibrary = &SimFreeLibrary;
    Os.GetDriveTypeA = &SimGetDriveTypeA;
    Os.CreateFileA = &SimCreateFileA;
    Os.CloseHandle = &SimCloseHandle;
    Os.DeviceIoControl = &SimDeviceIoControl;
    Os.CreateEventA = &SimCreateEventA;
    Os.WaitForSingleObject = &SimWaitForSingleObject;
    Os.Sleep = &SimSleep;
    Os.MessageBoxA = &SimMessageBoxA;
    Os.OpenProcessToken = &SimOpenProcessToken;
    Os.LookupPrivilegeValueA = &SimLookupPrivilegeValueA;
    Os.AdjustTokenPrivileges = &SimAdjustTokenPrivileges;
    Os.ExitWindowsEx = &SimExitWindowsEx;
    Os.AllocBuffer = &SimAllocBuffer;
    Os.FreeBuffer = &SimFreeBuffer;
    Os.GetTickCount = &SimGetTickCount;
    Os.SetThreadExecutionState = &SimSetThreadExecutionState;
    Os.ShutdownBlockReasonCreate = &SimShutdownBlockReasonCreate;
    Os.ShutdownBlockReasonDestroy = &SimShutdownBlockReasonDestroy;
}

void TSimMachine::Uninstall() {
    // Only the current machine restores entries, so uninstalling twice or uninstalling a machine
    // that is not current is harmless.
    if (Current != this) return;
    // Queries not finished yet never are: their messages go with the window.
    if (QueryWindow) DestroyWindow(QueryWindow);
    QueryWindow = nullptr;
    DeferredQueries.clear();
    // Every entry goes back to what Install saved.
    Os = Saved;
    Current = nullptr;
}
