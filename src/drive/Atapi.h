// TAtapi: the one drive-access object of the process.
//
// It finds the CD/DVD drives when the entry function asks it to (once the
// program knows it is the only copy running), keeps a fixed table of them,
// sends one 12-byte command at a time to the current drive (SCSI
// pass-through on the NT family, ASPI on the 9x family) and keeps the status
// and sense of the last command where the update steps read them.
#pragma once
#include <windows.h>
#include "drive/AspiRecords.h"
#include "drive/CurrentDrive.h"
#include "drive/DeniedDrives.h"
#include "drive/ExclusiveAccess.h"
#include "drive/PassThrough.h"
#include "drive/RequestOutcome.h"
#include "drive/TransferArea.h"

// CommandStatus: 1 is success on both transports.
typedef BYTE CommandStatus;

struct SenseTriple {
    BYTE SenseKey;  // sense byte 2, whole
    BYTE Asc;       // sense byte 12
    BYTE Ascq;      // sense byte 13
};

struct DeviceEntry {
    HANDLE Handle;      // open device handle (pass-through path), else 0
    BYTE Adapter;       // ASPI address (ASPI path), else 0
    BYTE Target;
    BYTE Lun;
    char Name[25];      // INQUIRY bytes 8..31: vendor (8) + product (16)
    char Revision[5];   // INQUIRY bytes 32..35
    char Letter;        // the drive letter it was opened by (pass-through path), else 0
    BYTE Version[2];    // INQUIRY bytes 38 and 39 as last read: at discovery, then by the version check
};

// The two ASPI entry points, set by the constructor on the 9x family.
extern GetASPI32SupportInfoFn GetASPI32SupportInfo;
extern SendASPI32CommandFn SendASPI32Command;

// Data directions of Execute (the ASPI flag values).
enum : BYTE { DIR_NONE = 0, DIR_IN = 8, DIR_OUT = 16 };

class TAtapi {
public:
    HANDLE Handle;
    BYTE Adapter;
    BYTE Target;
    BYTE Lun;
    HMODULE AspiModule;
    int DeviceCount;
    bool IsNt;
    HANDLE LastOpenedHandle;
    DeviceEntry Devices[20];
    SRB_ExecSCSICmd *AspiRequest;
    PassThroughRequest PassThrough;
    // The transport's own data area (see drive/TransferArea.h).
    TTransferArea Transfer;
    // The CD/DVD drives the pass-through discovery was refused (see
    // drive/DeniedDrives.h).
    TDeniedDrives DeniedDrives;
    // What happened to the last request (see drive/RequestOutcome.h).
    TRequestOutcome LastOutcome;
    // The current drive's letter, lock and state (see drive/CurrentDrive.h).
    TCurrentDrive Current;
    // A system-error box was shown during this press of Start (or during
    // the start-up): a run of failed requests shows one, not one each.
    bool SystemErrorShown;

    TAtapi();
    ~TAtapi();
    // Finds the drives: the platform family, the ASPI layer on the 9x
    // family, the device table, and entry 0 made current. Once per process,
    // after the single-instance test, so that a second copy never reaches
    // a drive that the first may be rewriting.
    void Discover();
    TAtapi(const TAtapi &) = delete;
    TAtapi &operator=(const TAtapi &) = delete;

    // Discovery and selection.
    bool DetectNt();
    int Enumerate();
    int EnumerateNt();
    void SelectDevice(int index);
    void SetAddress(BYTE adapter, BYTE target, BYTE lun);
    void PumpMessages();

    // Transport.
    CommandStatus Execute(const BYTE *cdb, void *buffer, DWORD length, BYTE direction);
    CommandStatus ExecutePassThrough(const BYTE *cdb, void *buffer, DWORD length, BYTE dataIn);
    DWORD AbortRequest(void *request);
    void ShowSystemError(DWORD errorCode);

    // The current drive (drive/CurrentDrive.cpp).
    // A press of Start begins: a system error may be shown once more.
    void BeginPress();
    // The exclusive lock of the update on the current drive (pass-through
    // path only; elsewhere NotAvailable), asked for again on a handle
    // taken by ReopenIfLost, and given back.
    TDriveLock LockCurrent(char *holder, int holderSize);
    void UnlockCurrent();
    // From the commit until the verification ends (true) the drive may reset
    // and leave: a request that fails in the driver shows no box, one that
    // says the device is gone lets the drive go (LetGoIfGone), and
    // ReopenIfLost may take a new handle.
    void SetMayLeave(bool mayLeave);
    // A request failed in the driver with this error while the drive may
    // leave: when the error says the device is gone, the current handle is
    // closed and the entry keeps none (TCurrentDrive::Gone).
    void LetGoIfGone(DWORD error);
    // Notes the CD/DVD letters there are now, as the drive leaves: those of
    // other drives, where it is not looked for.
    void NoteLettersWhenLeft();
    // The drive left and was not found again since, while it may leave: the
    // update ends with the explanation that it did not come back.
    bool LostAfterCommit() const { return Current.Gone && Current.MayLeave; }
    // While the drive may leave, once it is gone or the last request failed
    // in the driver: looks for it (FindCurrent). True when it took a handle.
    bool ReopenIfLost();
    // Start on an entry whose drive is gone: looks for it before anything
    // is sent. True when it took a handle.
    bool FindIfGone();
    // Looks for the current drive: at its recorded letter, then (when no
    // CD/DVD drive there may still turn out to be it) at every other CD/DVD
    // letter that no other device-table entry holds and that was no CD/DVD
    // letter when the drive left (another drive of the same model that was
    // there then is never taken for it). A handle is taken only
    // where INQUIRY gives the recorded Name; the entry and the current drive
    // take its letter and handle, and the lock is asked for again when the
    // update wanted it. No box is shown for the drives it asks.
    bool FindCurrent();

    // The command set.
    CommandStatus TestUnitReady();
    CommandStatus Inquiry(BYTE *buffer);
    CommandStatus RequestSense(BYTE *buffer);
    CommandStatus StopPlayScan();
    CommandStatus ModeSenseCapabilities(BYTE *buffer);
    CommandStatus StopUnit();
    CommandStatus FlashWrite(BYTE *buffer, BYTE mode, BYTE block, WORD length, WORD parameter);
    CommandStatus ReadMemory32(BYTE *buffer, BYTE block, WORD address);
    CommandStatus ReadMemory38(BYTE *buffer, BYTE block, WORD address);
    CommandStatus ReadBootDescriptor(BYTE *buffer);
    CommandStatus WriteMemory(BYTE *buffer, BYTE block, DWORD address, BYTE length);
    CommandStatus ReadDriveBuffer(BYTE *buffer, WORD length);
    CommandStatus GetEventStatus(BYTE *buffer, BYTE eventClass, WORD length);
};

// The one object, defined in the main-window module.
extern TAtapi Atapi;
