// A simulated ATAPI CD/DVD drive: the drive's side of the thirteen commands
// the program sends, with its memory, boot descriptor, buffer, identity,
// tray and medium, a programming phase after a commit, fault injection and
// a trace of every command received. Time is measured on a TSimClock.
//
// What the drive answers (status 0 GOOD, 2 CHECK CONDITION with fixed-format
// sense; "k/asc/ascq" below):
//   TEST UNIT READY    GOOD; 2/3A/02 tray open; 2/3A/00 no medium;
//                      2/04/01 while not ready (programming, NotReady...)
//   INQUIRY            InquiryData (allocation length from byte 4)
//   REQUEST SENSE      the sense of the last other command (zero after GOOD)
//   MODE SENSE 0x2A    Capabilities (allocation length from bytes 7-8)
//   STOP PLAY/SCAN, START STOP UNIT   GOOD
//   GET EVENT STATUS   polled only; media class (0x10): 8 bytes, byte 5
//                      bit 0 = TrayOpen, bit 1 = medium present
//   ReadMemory32/38    256 bytes of Memory[block] from address (block in
//                      byte 8 / byte 9, address in bytes 6-7)
//   ReadBootDescriptor BootDescriptor, then zeros (65536 bytes)
//   WriteMemory        the data into Memory[block] at address (MemoryWrites:
//                      or GOOD without storing, or CHECK CONDITION)
//   ReadDriveBuffer    DriveBuffer, up to the length asked
//   FlashWrite mode 5 with data: block i of a download (in order from 0)
//   FlashWrite length 0, mode 4 (commit) or mode 5 (its retries): block
//                      byte 0xE0 + n (retry also 0xF0 + n), n = blocks
//                      received, parameter = checksum (see ChecksumRule).
//                      Accepted: the received bytes of each block replace
//                      the start of Memory[i] (the rest of the block keeps
//                      its bytes) and the drive programs for ProgrammingMs.
// Anything it cannot accept is ILLEGAL REQUEST 5/24/00 (5/20/00 for an
// unknown command); LastReject says why. Media-access commands (TUR, the
// vendor reads and writes, FlashWrite) answer 2/04/01 while not ready;
// INQUIRY, REQUEST SENSE, MODE SENSE, GET EVENT STATUS and the two stops
// answer at any time.
#pragma once
#include "sim/SimTypes.h"
#include <stdint.h>
#include <functional>
#include <string>
#include <vector>

// Milliseconds; virtual in tests (advanced by Sleep and waits), real in the demo.
class TSimClock {
public:
    bool Virtual = true;
    uint64_t NowMs() const;          // virtual counter, or real elapsed time
    void Advance(uint64_t ms);       // virtual: move on; real: sleep
    DWORD Seconds() const;           // calendar seconds: BaseSeconds + NowMs / 1000 + steps
    DWORD BaseSeconds = 1700000000;

    // The tick count of the system (GetTickCount): TickBase + NowMs, wrapping
    // at 2^32 as the real one does after 49.7 days. It never jumps.
    DWORD TickCount() const { return TickBase + static_cast<DWORD>(NowMs()); }
    DWORD TickBase = 0;

    // The time of day set forward (seconds > 0) or back: the calendar clock
    // jumps by that much when NowMs reaches AtMs; the tick count does not.
    struct TStep {
        uint64_t AtMs;
        int64_t Seconds;
    };
    std::vector<TStep> CalendarSteps;
    void StepCalendar(int64_t seconds, uint64_t atMs) { CalendarSteps.push_back(TStep{atMs, seconds}); }
private:
    uint64_t Counter = 0;
    mutable DWORD StartTick = 0;     // real mode: tick count at the first reading
    mutable bool Started = false;
};

// The commands the drive tells apart.
enum class TSimCmd {
    TestUnitReady, Inquiry, RequestSense, StopPlayScan, ModeSenseCapabilities, StopUnit,
    FlashWriteBlock,    // FlashWrite with data (mode 5)
    FlashCommit,        // FlashWrite length 0, mode 4
    FlashRetry,         // FlashWrite length 0, mode 5 (the commit's retries)
    ReadMemory32, ReadMemory38, ReadBootDescriptor, WriteMemory, ReadDriveBuffer,
    GetEventStatus, Unknown, Any
};

// A short name of a command kind, for test messages.
const char *SimCmdName(TSimCmd kind);

struct TSimSense {
    BYTE Key = 0, Asc = 0, Ascq = 0;
};

// One command as the drive received it.
struct TSimTraceEntry {
    TSimCmd Kind;
    BYTE Cdb[12];
    BYTE Direction;          // 0 none, 8 in, 16 out (as sent)
    DWORD Length;            // data length of the request
    BYTE Status;             // SCSI status the drive returned (0 GOOD, 2 CHECK CONDITION)
    TSimSense Sense;         // sense returned with it (CHECK CONDITION) or zero
    uint64_t AtMs;           // clock when received
    DWORD DriverError = 0;   // the transport failed the command with this error
    bool Faulted = false;    // a TSimFault rule fired for it
    DWORD Transferred = 0;   // data bytes moved (0 for a command that failed)
};

// A rule that makes commands fail. A rule matches a command by its number
// (1-based, counted over every command the drive receives; 0 = any) and by
// kind (TSimCmd::Any = any kind); it fires Times times (-1: for ever). The
// first matching rule in Faults fires.
//
// Status 0 means the drive answers the command as it normally would, and
// only the transport faults below apply.
struct TSimFault {
    int Nth = 0;
    TSimCmd Kind = TSimCmd::Any;
    int Times = -1;
    // What the drive answers: SCSI status and sense (no data is returned).
    BYTE Status = 2;
    TSimSense Sense{5, 0x24, 0};
    // Transport faults (the drive itself does not see the command when
    // DriverError is set and DriverWritesStatus is false):
    DWORD DriverError = 0;          // NT: DeviceIoControl fails with this Win32 error
    bool DriverWritesStatus = false;// ...after the drive answered with Status/Sense
    enum Completion { Normal, Late, Never } AspiCompletion = Normal;  // ASPI only
    // ASPI: the drive does not answer the selection (a drive busy with a
    // reset): the layer ends the request with SS_ERR (or AspiStatus), host
    // adapter status 0x11 (selection time-out), target status 0, and
    // writes no sense. The drive never acts on the command.
    bool AspiUnanswered = false;
    uint64_t LateMs = 1000;         // Late: completes after this long
    BYTE AspiStatus = 0;            // ASPI: SRB_Status to report instead (0: from the drive)
    // ASPI: how an abort of the held request takes: after this many ms
    // (0 at once) it ends as SS_ABORTED; -1: it does not take, and the
    // request still completes (Late) as if no abort had come, writing its
    // status, sense and data where the request said.
    int AbortTakesMs = 0;
    // Data in: the drive sends only this many bytes of what was asked (-1:
    // all); the pass-through driver reports the shorter length back.
    // Data out: only this many bytes leave the host; the drive acts on
    // nothing, and the driver reports GOOD with the shorter length.
    int ShortLength = -1;
    // After this command the drive resets and leaves (TSimDrive::Leave): for
    // AwayMs, or for good. It answers the command first, as it would.
    bool Leaves = false;
    uint64_t AwayMs = 5000;
    bool AwayForever = false;
    DWORD GoneError = ERROR_DEVICE_NOT_CONNECTED;   // requests on handles opened before
    DWORD AwayOpenError = ERROR_FILE_NOT_FOUND;     // opening the letter while away
    char BackLetter = 0;                            // it comes back at this letter (0: its own)
};

// One answer as a front door is about to hand it to the host. A drive's
// Hostile hook may change any of it: the data it sends (Data holds Length
// bytes as the host will get them; Prior the bytes the host's buffer held
// before the command, so that a drive that sends fewer keeps them), its
// status and sense, and what the driver or the layer then reports.
struct TSimAnswer {
    bool Nt;                  // the pass-through door; else the ASPI door
    TSimCmd Kind;
    const BYTE *Cdb;          // 12 bytes
    BYTE Direction;           // 0, 8 in, 16 out
    DWORD Length;             // data length of the request
    BYTE *Data;               // data in: the bytes the host gets; else null
    const BYTE *Prior;        // data in: the buffer before the command; else null
    BYTE Status;              // the SCSI status (pass-through ScsiStatus, ASPI SRB_TargStat)
    BYTE Sense[18];           // fixed-format sense
    bool SenseWritten;        // the sense reaches the host (pass-through sense buffer, ASPI sense area)
    DWORD Transferred;        // pass-through: DataTransferLength reported back
    DWORD DriverError;        // pass-through: non-zero, the call then fails with it
    BYTE AspiStatus;          // ASPI: SRB_Status (never SS_PENDING: the request ends)
    BYTE HaStat;              // ASPI: SRB_HaStat
};

// How the drive checks the commit's checksum parameter.
enum class TSimChecksumRule {
    Received,   // 16-bit sum of every byte received for the blocks of the download
    Declared,   // the same over at most DeclaredLengths[i] bytes of block i (a host
                // that sends fixed lengths with fill declares the real ones here)
    Off         // not checked
};

// What the drive does with a WriteMemory it can take.
enum class TSimMemoryWrites {
    Stored,     // the data goes into Memory (a sound drive)
    Ignored,    // GOOD, but the memory keeps its bytes
    Rejected    // CHECK CONDITION with MemoryWriteSense; the memory keeps its bytes
};

// The CD-ROM class driver's exclusive lock on a drive (NT front door).
enum class TSimLock {
    Unsupported,  // the driver does not know the request (Windows XP and earlier, Wine)
    Free,         // it does, and nobody holds the drive
    Held          // another program holds the drive (LockHolder: its caller name)
};

class TSimDrive {
public:
    TSimDrive();

    // Identity: INQUIRY bytes 8..35 and the vendor-specific bytes 38, 39.
    // Texts shorter than their field are padded with spaces.
    void SetIdentity(const char *vendor8, const char *product16, const char *revision4,
                     BYTE byte38, BYTE byte39);
    BYTE InquiryData[96];        // returned as asked (50 bytes)
    BYTE Capabilities[256];      // MODE SENSE page 0x2A answer (header + page)

    BYTE Memory[8][65536];       // drive memory blocks (0xFF at start: erased flash)
    BYTE BootDescriptor[16];     // first bytes of the ReadBootDescriptor answer (rest zero)
    std::vector<BYTE> DriveBuffer;  // ReadDriveBuffer answer (up to 65534 bytes used)

    bool TrayOpen = false;
    bool NoMedium = true;                   // no disc: TUR answers 2/3A/0
    uint64_t ProgrammingMs = 5000;          // NOT READY (2/4/1) after an accepted commit
    uint64_t NotReadyUntilMs = 0;           // NOT READY until this clock value
    bool NotReadyForever = false;
    int RejectCommitTimes = 0;              // reject the commit (mode 4 and retries) k times
    TSimSense RejectCommitSense{5, 0x1A, 0};
    std::vector<TSimFault> Faults;

    TSimMemoryWrites MemoryWrites = TSimMemoryWrites::Stored;
    TSimSense MemoryWriteSense{5, 0x24, 0};  // for TSimMemoryWrites::Rejected

    TSimChecksumRule ChecksumRule = TSimChecksumRule::Received;
    WORD DeclaredLengths[8] = {};           // for TSimChecksumRule::Declared
    DWORD MaxBlockLength = 0xFFFF;          // longest block a FlashWrite may carry
    // The alignment rule of the adapter the drive is on (0, 1, 3, 15, ...):
    // a data buffer whose address has any of these bits set is refused by
    // the pass-through driver (ERROR_INVALID_PARAMETER) and the ASPI layer
    // (SS_BUFFER_ALIGN) before the drive sees the command.
    DWORD AlignmentMask = 0;

    // Leaving and coming back (NT front door). A drive behind a USB bridge
    // or on a hot-plug port that resets is removed by Windows and found
    // again at the same letter as a new device: every request on a handle
    // opened before fails in the driver with GoneError (also after it came
    // back), opening the letter fails with AwayOpenError while it is away,
    // and a new handle reaches it once it is back, with a UNIT ATTENTION
    // (6/29/00) pending. The ASPI door does not model it.
    // backLetter: it comes back at that letter instead (its old letter then
    // holds no drive), as a drive does that the new firmware gives another
    // Plug and Play identity, or whose letter the user chose.
    void Leave(uint64_t awayMs, bool forever, DWORD goneError = ERROR_DEVICE_NOT_CONNECTED,
               DWORD openError = ERROR_FILE_NOT_FOUND, char backLetter = 0);
    bool Away() const;                      // gone now
    int Departures = 0;                     // times it left
    uint64_t BackAtMs = 0;
    bool GoneForever = false;
    DWORD GoneError = ERROR_DEVICE_NOT_CONNECTED;
    DWORD AwayOpenError = ERROR_FILE_NOT_FOUND;
    char BackLetter = 0;                    // where it comes back (0: its own letter)
    // A UNIT ATTENTION is pending: the next command reports it (CHECK
    // CONDITION 6/29/00) instead of running. INQUIRY runs and leaves it
    // pending, and REQUEST SENSE reports and clears it, as SPC has it;
    // AttentionOnInquiry makes INQUIRY report it too.
    bool UnitAttention = false;
    bool AttentionOnInquiry = false;
    DWORD LastTransferred = 0;              // data bytes the last command moved

    // A hostile drive (or one broken beyond any rule): called by both front
    // doors for every command the drive answered, after its own answer was
    // made, to change what the host gets (see TSimAnswer).
    std::function<void(TSimAnswer &)> Hostile;

    TSimLock Lock = TSimLock::Unsupported;  // the exclusive lock (NT front door only)
    std::string LockHolder;                 // Held: the holder's caller name ("" none)
    bool LockedByUs = false;                // the program holds the lock now
    std::string OurCallerName;              // the caller name the program locked with

    std::vector<TSimTraceEntry> Trace;
    int CommandCount = 0;

    // What the drive received in the current download, and whether the last
    // commit was accepted. Block writes go to Memory only when committed.
    bool Committed = false;
    int ReceivedBlocks = 0;                 // blocks 0..ReceivedBlocks-1 received
    DWORD ReceivedLength[8] = {};
    int CommitCount = 0;                    // commits accepted
    DWORD CommittedLength[8] = {};          // bytes of each block the last accepted commit programmed
    int CommitRejects = 0;                  // commit tries rejected by RejectCommitTimes
    uint64_t ProgrammingUntilMs = 0;
    TSimSense LastSense;                    // what REQUEST SENSE reports
    const char *LastReject = "";            // why the last ILLEGAL REQUEST was given

    // Executes one command as the drive. data/length/direction as sent by the
    // host. Returns the SCSI status and fills sense (18 bytes, fixed format)
    // when the status is CHECK CONDITION. 'fault' returns the rule that
    // fired, if any (for the transports' own faults).
    BYTE Command(const BYTE cdb[12], BYTE *data, DWORD length, BYTE direction, BYTE sense[18],
                 const TSimFault **fault);

    static TSimCmd Classify(const BYTE cdb[12], DWORD length);

    // Ready for media access now (not programming, not held NOT READY).
    bool Ready() const;
    // 16-bit sum of the first lengths[i] bytes of Memory[i], i < blocks.
    WORD MemorySum(int blocks, const WORD *lengths) const;
    // Trace helpers.
    int Count(TSimCmd kind) const;
    const TSimTraceEntry *Last(TSimCmd kind = TSimCmd::Any) const;

    TSimClock *Clock;   // set by the machine

private:
    BYTE Execute(TSimCmd kind, const BYTE *cdb, BYTE *data, DWORD length, BYTE direction,
                 TSimSense &sense);
    BYTE Reject(TSimSense &sense, BYTE key, BYTE asc, BYTE ascq, const char *why);
    BYTE Commit(const BYTE *cdb, TSimSense &sense);
    WORD DownloadSum() const;

    TSimClock OwnClock;
    BYTE Staging[8][65536];     // the blocks of the current download
};
