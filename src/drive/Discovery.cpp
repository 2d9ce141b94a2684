// Discovery and selection: which transport the process uses, loading the
// ASPI layer on the 9x family, the device table, and the current drive.
#include "drive/Atapi.h"
#include "os/Os.h"
#include "os/LateBound.h"
#include "os/SystemLibrary.h"
#include "os/Text.h"
#include "ui/Ui.h"
#include <string.h>

GetASPI32SupportInfoFn GetASPI32SupportInfo;
SendASPI32CommandFn SendASPI32Command;

static_assert(sizeof(OSVERSIONINFOA) == 148, "OSVERSIONINFOA is the 148-byte form");

namespace {

const char AspiMissing[] = "WNASPI32.DLL not found";

// Table entries are filled in discovery order and never move.
const int TableSize = static_cast<int>(sizeof(TAtapi::Devices) / sizeof(DeviceEntry));

// Copies the identification fields of an INQUIRY answer into a record:
// bytes 8..31 (vendor and product) and 32..35 (revision), each as text that
// a NUL byte may end early. The trailing spaces the drive pads with stay.
// The two version bytes are kept for the account of the drives found.
void CopyIdentity(DeviceEntry &entry, const BYTE *inquiry) {
    memset(entry.Name, 0, sizeof entry.Name);
    memset(entry.Revision, 0, sizeof entry.Revision);
    for (int i = 0; i < 24 && inquiry[8 + i] != 0; ++i) entry.Name[i] = static_cast<char>(inquiry[8 + i]);
    for (int i = 0; i < 4 && inquiry[32 + i] != 0; ++i) entry.Revision[i] = static_cast<char>(inquiry[32 + i]);
    entry.Version[0] = inquiry[38];
    entry.Version[1] = inquiry[39];
}

// Opens a drive letter's device for pass-through: "\\.\X:", reading and
// writing, shared with other programs.
HANDLE OpenLetter(char letter) {
    const char device[7] = {'\\', '\\', '.', '\\', letter, ':', 0};
    return Os.CreateFileA(device, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, 0, nullptr);
}

// How long a device-type query of the ASPI walk may stay pending before
// its address counts as holding no device, and how long the thread rests
// between looks while no window message waits.
const DWORD TypeQueryLimitMs = 5000;
const DWORD TypeQueryRestMs = 10;

// Waits for the layer to answer a device-type query, serving the thread's
// windows meanwhile. False when it is still pending after the limit.
bool TypeQueryAnswered(TAtapi &atapi, const SRB_GDEVBlock *query) {
    const volatile BYTE *status = &query->SRB_Status;
    const DWORD asked = Os.GetTickCount();
    while (*status == SS_PENDING) {
        atapi.PumpMessages();
        if (*status != SS_PENDING) break;
        if (Os.GetTickCount() - asked >= TypeQueryLimitMs) return false;
        MSG waiting;
        if (!PeekMessageA(&waiting, nullptr, 0, 0, PM_NOREMOVE)) Os.Sleep(TypeQueryRestMs);
    }
    return true;
}

// The ASPI entry points take their arguments by the C calling convention.
template <typename Fn>
Fn EntryPoint(HMODULE module, const char *name) {
    return FunctionAt<Fn>(Os.GetProcAddress(module, name));
}

}  // namespace

TAtapi::TAtapi()
    : Handle(nullptr), Adapter(0), Target(0), Lun(0), AspiModule(nullptr), DeviceCount(0),
      IsNt(false), LastOpenedHandle(nullptr), Devices(), AspiRequest(nullptr), PassThrough(),
      Transfer(), DeniedDrives(), LastOutcome(), Current(), SystemErrorShown(false) {}

void TAtapi::Discover() {
    DeniedDrives.Clear();  // only the pass-through discovery notes any
    SystemErrorShown = false;  // the start-up may show one system error
    DetectNt();
    if (!IsNt) {
        // The ASPI layer lives in the system directory. A directory that does
        // not fit the buffer, a library that does not load, or one without
        // both entry points all leave the process without a usable layer.
        char directory[50];
        UINT length = Os.GetSystemDirectoryA(directory, sizeof directory);
        if (length > 0 && length < sizeof directory) {
            char path[64];
            FormatText(path, sizeof path, "%s\\WNASPI32.DLL", directory);
            AspiModule = LoadLibraryByPath(path);
        }
        if (AspiModule) {
            GetASPI32SupportInfo = EntryPoint<GetASPI32SupportInfoFn>(AspiModule, "GetASPI32SupportInfo");
            SendASPI32Command = EntryPoint<SendASPI32CommandFn>(AspiModule, "SendASPI32Command");
            if (!GetASPI32SupportInfo || !SendASPI32Command) {
                Os.FreeLibrary(AspiModule);
                AspiModule = nullptr;
                GetASPI32SupportInfo = nullptr;
                SendASPI32Command = nullptr;
            }
        }
        if (!AspiModule) {
            ShowMessage(AspiMissing);
            return;
        }
        // The one request block of every ASPI command. Cleared once, so that
        // the sense area reads as zeros until the layer first writes it.
        AspiRequest = static_cast<SRB_ExecSCSICmd *>(Os.AllocBuffer(sizeof(SRB_ExecSCSICmd)));
        if (!AspiRequest) {
            // Without a request block no command can be sent: no drive is
            // recorded, and the window reports that none was found.
            return;
        }
        memset(AspiRequest, 0, sizeof(SRB_ExecSCSICmd));
    }
    Enumerate();
    SelectDevice(0);
}

TAtapi::~TAtapi() {
    // A request block or area the ASPI layer may still write into was given
    // up by the transport and is no longer held here.
    Transfer.Release();
    if (AspiRequest) {
        Os.FreeBuffer(AspiRequest);
        AspiRequest = nullptr;
    }
    if (AspiModule) {
        Os.FreeLibrary(AspiModule);
        AspiModule = nullptr;
        GetASPI32SupportInfo = nullptr;
        SendASPI32Command = nullptr;
    }
    // A failed open leaves INVALID_HANDLE_VALUE here, which is no handle of ours.
    if (LastOpenedHandle && LastOpenedHandle != INVALID_HANDLE_VALUE) {
        Os.CloseHandle(LastOpenedHandle);
        LastOpenedHandle = nullptr;
    }
}

bool TAtapi::DetectNt() {
    OSVERSIONINFOA info;
    memset(&info, 0, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;
    Os.GetVersionExA(&info);
    IsNt = info.dwPlatformId == VER_PLATFORM_WIN32_NT;
    return IsNt;
}

int TAtapi::Enumerate() {
    if (IsNt) return EnumerateNt();

    DeviceCount = 0;
    if (!GetASPI32SupportInfo || !SendASPI32Command || !AspiRequest) return DeviceCount;
    const int adapters = static_cast<int>(GetASPI32SupportInfo() & 0xFF);

    SRB_GDEVBlock *query = static_cast<SRB_GDEVBlock *>(Os.AllocBuffer(sizeof(SRB_GDEVBlock)));
    if (!query) return DeviceCount;

    // Adapter, target, unit order; the table holds 20 drives, and the walk
    // ends when it is full.
    for (int a = 0; a < adapters && DeviceCount < TableSize && query; ++a) {
        bool adapterSilent = false;
        for (int t = 0; t < 8 && DeviceCount < TableSize && !adapterSilent; ++t) {
            for (int l = 0; l < 8 && DeviceCount < TableSize; ++l) {
                memset(query, 0, sizeof *query);
                query->SRB_Cmd = SC_GET_DEV_TYPE;
                query->SRB_HaId = static_cast<BYTE>(a);
                query->SRB_Target = static_cast<BYTE>(t);
                query->SRB_Lun = static_cast<BYTE>(l);
                SendASPI32Command(query);
                if (!TypeQueryAnswered(*this, query)) {
                    // Taken for no device, and the rest of the adapter is
                    // not asked. The layer still holds the query and may
                    // yet write into it: the block stays with it for good,
                    // and the walk goes on with a fresh one (or ends).
                    query = static_cast<SRB_GDEVBlock *>(Os.AllocBuffer(sizeof(SRB_GDEVBlock)));
                    adapterSilent = true;
                    break;
                }
                // The layer writes the answer behind our back.
                const volatile SRB_GDEVBlock *answer = query;
                if (answer->SRB_Status != SS_COMP || answer->SRB_DeviceType != DTYPE_CDROM) continue;

                DeviceEntry &entry = Devices[DeviceCount];
                entry.Adapter = static_cast<BYTE>(a);
                entry.Target = static_cast<BYTE>(t);
                entry.Lun = static_cast<BYTE>(l);
                SetAddress(entry.Adapter, entry.Target, entry.Lun);
                // Cleared first: a drive that does not answer INQUIRY is
                // recorded with an empty name.
                BYTE inquiry[50];
                memset(inquiry, 0, sizeof inquiry);
                Inquiry(inquiry);
                CopyIdentity(entry, inquiry);
                ++DeviceCount;
            }
        }
    }
    if (query) Os.FreeBuffer(query);
    return DeviceCount;
}

int TAtapi::EnumerateNt() {
    DeviceCount = 0;
    DeniedDrives.Clear();
    // Z is not probed.
    for (char letter = 'A'; letter <= 'Y'; ++letter) {
        const char root[4] = {letter, ':', '\\', 0};
        if (Os.GetDriveTypeA(root) != DRIVE_CDROM) continue;

        HANDLE handle = OpenLetter(letter);
        LastOpenedHandle = handle;
        // A drive we may not open for reading and writing is of no use. One
        // refused for lack of rights is noted, so the user can be told.
        if (handle == INVALID_HANDLE_VALUE) {
            if (Os.GetLastError() == ERROR_ACCESS_DENIED) DeniedDrives.Add(letter);
            continue;
        }

        Handle = handle;
        BYTE inquiry[50];
        memset(inquiry, 0, sizeof inquiry);
        Inquiry(inquiry);
        DeviceEntry &entry = Devices[DeviceCount];
        entry.Handle = handle;
        CopyIdentity(entry, inquiry);
        entry.Letter = letter;
        // Four drives are counted; any later one lands in the entry after
        // the fourth, where the next one overwrites it.
        if (DeviceCount < 4) ++DeviceCount;
    }
    return DeviceCount;
}

void TAtapi::SelectDevice(int index) {
    // Only a table entry can become current.
    if (index < 0 || index >= TableSize) return;
    const DeviceEntry &entry = Devices[index];
    Handle = entry.Handle;
    Adapter = entry.Adapter;
    Target = entry.Target;
    Lun = entry.Lun;
    Current.Index = index;
    Current.Letter = entry.Letter;
    // An entry whose drive left keeps its letter and no handle.
    Current.Gone = IsNt && entry.Letter != 0 && !entry.Handle;
}

void TAtapi::SetAddress(BYTE adapter, BYTE target, BYTE lun) {
    Adapter = adapter;
    Target = target;
    Lun = lun;
}

void TAtapi::PumpMessages() {
    MSG msg;
    if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

bool TAtapi::ReopenIfLost() {
    if (!IsNt || !Current.MayLeave || !Current.Letter) return false;
    if (!Current.Gone && !LastOutcome.FailedInDriver()) return false;
    return FindCurrent();
}

bool TAtapi::FindIfGone() {
    if (!IsNt || !Current.Gone || !Current.Letter) return false;
    return FindCurrent();
}

namespace {

// What the search found at a letter.
enum class TLook {
    Taken,    // the drive, answering with the recorded Name: its handle was taken
    Other,    // no CD/DVD drive, or one that answers with another name
    Unsure    // a CD/DVD drive that could not be opened or did not answer
};

}  // namespace

bool TAtapi::FindCurrent() {
    if (!IsNt || !Current.Letter || Current.Index < 0 || Current.Index >= TableSize) return false;
    DeviceEntry &entry = Devices[Current.Index];

    // The drives asked are not the one the user chose: their failures show
    // no box.
    const bool shown = SystemErrorShown;
    SystemErrorShown = true;

    // Asks the drive at a letter; takes its handle when it is ours. A drive
    // that answers nothing (or reports its reset to INQUIRY) may still be
    // ours: it is asked again at the next attempt.
    const char recorded = Current.Letter;
    auto isCdDvd = [](char letter) {
        const char root[4] = {letter, ':', '\\', 0};
        return Os.GetDriveTypeA(root) == DRIVE_CDROM;
    };
    auto look = [&](char letter) {
        // The recorded letter is opened as it is; another only when it is a
        // CD/DVD drive.
        if (letter != recorded && !isCdDvd(letter)) return TLook::Other;
        const HANDLE fresh = OpenLetter(letter);
        if (fresh == INVALID_HANDLE_VALUE) return isCdDvd(letter) ? TLook::Unsure : TLook::Other;
        const HANDLE old = Handle;
        Handle = fresh;
        BYTE inquiry[50];
        memset(inquiry, 0, sizeof inquiry);
        const bool answered = Inquiry(inquiry) == 1;
        DeviceEntry found;
        CopyIdentity(found, inquiry);
        Handle = old;
        if (!answered || strcmp(found.Name, entry.Name) != 0) {
            Os.CloseHandle(fresh);
            return answered ? TLook::Other : TLook::Unsure;
        }

        // Ours. Closing a handle still open to the device it was gives back
        // a lock that handle may hold.
        if (old && !Current.Gone) Os.CloseHandle(old);
        if (!LastOpenedHandle || LastOpenedHandle == old) LastOpenedHandle = fresh;
        Handle = fresh;
        entry.Handle = fresh;
        entry.Letter = letter;
        Current.Letter = letter;
        Current.Gone = false;
        Current.Locked = false;
        if (Current.LockWanted) {
            char holder[CdromCallerNameLength];
            Current.Locked = LockDrive(fresh, holder, sizeof holder) == TDriveLock::Locked;
        }
        return TLook::Taken;
    };

    // The recorded letter first. While a CD/DVD drive there may still be
    // ours, no other letter is tried: another drive of the same model must
    // never be taken for it.
    if (!Current.LettersNoted) NoteLettersWhenLeft();
    TLook at = look(recorded);
    // Z is not probed, as in the drive search.
    for (char letter = 'A'; letter <= 'Y' && at == TLook::Other; ++letter) {
        if (letter == recorded) continue;
        bool held = (Current.LettersWhenLeft >> (letter - 'A') & 1) != 0;
        for (int i = 0; i < TableSize && !held; ++i) held = i != Current.Index && Devices[i].Letter == letter;
        if (!held) at = look(letter);
        if (at == TLook::Unsure) at = TLook::Other;  // another letter's drive: go on
    }
    SystemErrorShown = shown;
    return at == TLook::Taken;
}
