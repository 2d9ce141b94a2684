// The simulated drive: its answers, its download and commit, its faults.
#include "sim/SimDrive.h"
#include <string.h>

// ---- clock -----------------------------------------------------------------

uint64_t TSimClock::NowMs() const {
    // The virtual clock returns the counter that Advance moves. The real clock counts from the
    // first call, which reads 0, and the DWORD subtraction keeps the elapsed time right across a
    // GetTickCount wrap.
    if (Virtual) return Counter;
    DWORD now = GetTickCount();
    if (!Started) {
        StartTick = now;
        Started = true;
    }
    return static_cast<uint64_t>(static_cast<DWORD>(now - StartTick));
}

// Virtual time jumps at once; real time sleeps, so NowMs moves on by about ms.
void TSimClock::Advance(uint64_t ms) {
    if (Virtual) {
        Counter += ms;
        return;
    }
    ::Sleep(static_cast<DWORD>(ms));
}

// BaseSeconds plus whole elapsed seconds plus every step already reached. For example, base 1000,
// 2500 ms elapsed and a step of 3600 at 2000 ms give 1000 + 2 + 3600 = 4602.
DWORD TSimClock::Seconds() const {
    const uint64_t now = NowMs();
    int64_t steps = 0;
    for (const TStep &s : CalendarSteps)
        if (s.AtMs <= now) steps += s.Seconds;
    return static_cast<DWORD>(static_cast<int64_t>(BaseSeconds) + static_cast<int64_t>(now / 1000) + steps);
}

// ---- names -----------------------------------------------------------------

const char *SimCmdName(TSimCmd kind) {
    switch (kind) {
    case TSimCmd::TestUnitReady: return "TestUnitReady";
    case TSimCmd::Inquiry: return "Inquiry";
    case TSimCmd::RequestSense: return "RequestSense";
    case TSimCmd::StopPlayScan: return "StopPlayScan";
    case TSimCmd::ModeSenseCapabilities: return "ModeSenseCapabilities";
    case TSimCmd::StopUnit: return "StopUnit";
    case TSimCmd::FlashWriteBlock: return "FlashWriteBlock";
    case TSimCmd::FlashCommit: return "FlashCommit";
    case TSimCmd::FlashRetry: return "FlashRetry";
    case TSimCmd::ReadMemory32: return "ReadMemory32";
    case TSimCmd::ReadMemory38: return "ReadMemory38";
    case TSimCmd::ReadBootDescriptor: return "ReadBootDescriptor";
    case TSimCmd::WriteMemory: return "WriteMemory";
    case TSimCmd::ReadDriveBuffer: return "ReadDriveBuffer";
    case TSimCmd::GetEventStatus: return "GetEventStatus";
    case TSimCmd::Unknown: return "Unknown";
    case TSimCmd::Any: return "Any";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

// ---- drive -----------------------------------------------------------------

namespace {

// Big-endian: the bytes 0x01, 0x00 give 256.
DWORD Get16(const BYTE *p) { return static_cast<DWORD>(p[0] << 8 | p[1]); }

DWORD Min3(DWORD a, DWORD b, DWORD c) {
    DWORD m = a < b ? a : b;
    return m < c ? m : c;
}

// Writes at most width characters and pads with spaces, with no terminator; null text gives all
// spaces, and "2.1" in width 4 becomes "2.1 ".
void PutField(BYTE *to, const char *text, int width) {
    int i = 0;
    for (; text && text[i] && i < width; ++i) to[i] = static_cast<BYTE>(text[i]);
    for (; i < width; ++i) to[i] = ' ';
}

// Which direction a command's data goes, when it has any.
BYTE DirectionOf(TSimCmd kind) {
    // 8 means data to the host and 16 data to the drive, the same coding the ASPI layer passes; 0
    // means no data.
    switch (kind) {
    case TSimCmd::Inquiry:
    case TSimCmd::RequestSense:
    case TSimCmd::ModeSenseCapabilities:
    case TSimCmd::ReadMemory32:
    case TSimCmd::ReadMemory38:
    case TSimCmd::ReadBootDescriptor:
    case TSimCmd::ReadDriveBuffer:
    case TSimCmd::GetEventStatus:
        return 8;
    case TSimCmd::FlashWriteBlock:
    case TSimCmd::FlashCommit:
    case TSimCmd::FlashRetry:
    case TSimCmd::WriteMemory:
        return 16;
    default:
        return 0;
    }
}

// These commands are refused while the drive is not ready; the others always answer.
bool NeedsReady(TSimCmd kind) {
    switch (kind) {
    case TSimCmd::TestUnitReady:
    case TSimCmd::FlashWriteBlock:
    case TSimCmd::FlashCommit:
    case TSimCmd::FlashRetry:
    case TSimCmd::ReadMemory32:
    case TSimCmd::ReadMemory38:
    case TSimCmd::ReadBootDescriptor:
    case TSimCmd::WriteMemory:
    case TSimCmd::ReadDriveBuffer:
        return true;
    default:
        return false;
    }
}

}  // namespace

// Clock points at the drive's own clock until it is replaced. Memory starts as all 0xFF bytes and
// the staging area as zeros.
TSimDrive::TSimDrive() : Clock(&OwnClock) {
    memset(InquiryData, 0, sizeof InquiryData);
    InquiryData[0] = 0x05;          // CD/DVD device
    InquiryData[1] = 0x80;          // removable medium
    InquiryData[3] = 0x21;          // ATAPI, response data format 1
    // The additional length counts the bytes after byte 4.
    InquiryData[4] = sizeof InquiryData - 5;
    SetIdentity("VESK", "SIM DVD-ROM", "1.00", 0, 0);

    // Mode parameter header (data length 0x001E), then page 0x2A: reads
    // DVD-ROM, writes nothing.
    memset(Capabilities, 0, sizeof Capabilities);
    Capabilities[1] = 0x1E;
    Capabilities[8] = 0x2A;
    Capabilities[9] = 0x16;
    Capabilities[10] = 0x08;
    Capabilities[11] = 0x00;

    memset(Memory, 0xFF, sizeof Memory);
    memset(Staging, 0, sizeof Staging);

    // A valid descriptor naming 256 bytes at the start of block 0.
    memset(BootDescriptor, 0, sizeof BootDescriptor);
    BootDescriptor[0] = 0x55;
    BootDescriptor[1] = 0xDD;
    BootDescriptor[4] = 0;
    BootDescriptor[5] = 0x00;
    BootDescriptor[6] = 0x00;
    BootDescriptor[7] = 0x01;
    BootDescriptor[8] = 0x00;
}

// Vendor, product and revision are space-padded at offsets 8, 16 and 32; bytes 38 and 39 are
// stored as given.
void TSimDrive::SetIdentity(const char *vendor8, const char *product16, const char *revision4,
                            BYTE byte38, BYTE byte39) {
    PutField(InquiryData + 8, vendor8, 8);
    PutField(InquiryData + 16, product16, 16);
    PutField(InquiryData + 32, revision4, 4);
    InquiryData[38] = byte38;
    InquiryData[39] = byte39;
}

// The length is ignored. Opcode 0x5A is split further: with the fixed pair in bytes 3 and 4, byte
// 2 and byte 5 choose the sub-command; otherwise byte 2 with its top two bits masked must be 0x2A,
// so 0x6A matches too.
TSimCmd TSimDrive::Classify(const BYTE cdb[12], DWORD) {
    switch (cdb[0]) {
    case 0x00: return TSimCmd::TestUnitReady;
    case 0x12: return TSimCmd::Inquiry;
    case 0x03: return TSimCmd::RequestSense;
    case 0x4E: return TSimCmd::StopPlayScan;
    case 0x1B: return TSimCmd::StopUnit;
    case 0x4A: return TSimCmd::GetEventStatus;
    case 0x5A: break;
    default: return TSimCmd::Unknown;
    }
    if (cdb[3] == 0x56 && cdb[4] == 0x45) {
        const BYTE page = cdb[2], sub = cdb[5];
        if (page == 0x38 && sub == 0xA0) {
            // On the 0x38/0xA0 page, a non-zero length in bytes 8 and 9 means a block write; a
            // zero length means a commit, or a retry when byte 6 is 5.
            if (Get16(cdb + 8) != 0) return TSimCmd::FlashWriteBlock;
            return cdb[6] == 5 ? TSimCmd::FlashRetry : TSimCmd::FlashCommit;
        }
        if (page == 0x32 && sub == 0x10) return TSimCmd::ReadMemory32;
        if (page == 0x38 && sub == 0x11) return TSimCmd::ReadMemory38;
        if (page == 0x38 && sub == 0xA3) return TSimCmd::ReadBootDescriptor;
        if (page == 0x38 && sub == 0xA2) return TSimCmd::WriteMemory;
        if (page == 0x33 && sub == 0x10) return TSimCmd::ReadDriveBuffer;
        return TSimCmd::Unknown;
    }
    if ((cdb[2] & 0x3F) == 0x2A) return TSimCmd::ModeSenseCapabilities;
    return TSimCmd::Unknown;
}

// Ready only if not held for ever and both the not-ready time and the post-commit programming time
// have passed.
bool TSimDrive::Ready() const {
    const uint64_t now = Clock->NowMs();
    return !NotReadyForever && now >= NotReadyUntilMs && now >= ProgrammingUntilMs;
}

// Sums at most 8 blocks over lengths the caller gives; the 16-bit result wraps.
WORD TSimDrive::MemorySum(int blocks, const WORD *lengths) const {
    DWORD sum = 0;
    for (int i = 0; i < blocks && i < 8; ++i)
        for (DWORD a = 0; a < lengths[i]; ++a) sum += Memory[i][a];
    return static_cast<WORD>(sum);
}

int TSimDrive::Count(TSimCmd kind) const {
    int n = 0;
    for (const TSimTraceEntry &e : Trace)
        if (kind == TSimCmd::Any || e.Kind == kind) ++n;
    return n;
}

// Searches from the newest entry backwards.
const TSimTraceEntry *TSimDrive::Last(TSimCmd kind) const {
    for (size_t i = Trace.size(); i > 0; --i)
        if (kind == TSimCmd::Any || Trace[i - 1].Kind == kind) return &Trace[i - 1];
    return nullptr;
}

BYTE TSimDrive::Command(const BYTE cdb[12], BYTE *data, DWORD length, BYTE direction,
                        BYTE sense[18], const TSimFault **fault) {
    const TSimCmd kind = Classify(cdb, length);
    ++CommandCount;
    // Both outputs are cleared, so a caller sees no fault and zero sense when nothing fires.
    if (fault) *fault = nullptr;
    if (sense) memset(sense, 0, 18);

    TSimTraceEntry entry;
    entry.Kind = kind;
    memcpy(entry.Cdb, cdb, 12);
    entry.Direction = direction;
    entry.Length = length;
    entry.Status = 0;
    entry.AtMs = Clock->NowMs();

    const TSimFault *fired = nullptr;
    // Only the first armed fault that matches fires. Times 0 is spent, a negative Times never runs
    // out, and Nth is compared with the count already raised for this command, so the first
    // command is 1.
    for (TSimFault &f : Faults) {
        if (f.Times == 0) continue;
        if (f.Nth != 0 && f.Nth != CommandCount) continue;
        if (f.Kind != TSimCmd::Any && f.Kind != kind) continue;
        if (f.Times > 0) --f.Times;
        fired = &f;
        break;
    }
    if (fault) *fault = fired;
    entry.Faulted = fired != nullptr;

    TSimSense s;
    BYTE status;
    LastTransferred = 0;
    // A driver error reported without a status, or an unanswered request, skips the drive: no
    // Execute, no unit attention used up, status 0 returned.
    if (fired && ((fired->DriverError && !fired->DriverWritesStatus) || fired->AspiUnanswered)) {
        // Lost on the way: the drive never acts on it.
        entry.DriverError = fired->DriverError;
        Trace.push_back(entry);
        if (fired->Leaves) Leave(fired->AwayMs, fired->AwayForever, fired->GoneError, fired->AwayOpenError, fired->BackLetter);
        return 0;
    }
    // A reset is reported once, by the first command that is not exempt.
    const bool attention = UnitAttention && kind != TSimCmd::RequestSense &&
                           (kind != TSimCmd::Inquiry || AttentionOnInquiry);
    // Request Sense clears a pending attention and stores the reset sense, so its own answer
    // reports the reset.
    if (UnitAttention && kind == TSimCmd::RequestSense) {
        UnitAttention = false;
        LastSense = TSimSense{6, 0x29, 0x00};
    }
    // A pending attention wins over a fault's status, but the fault is still used up and marked in
    // the trace.
    if (attention) {
        UnitAttention = false;
        status = 2;
        s = TSimSense{6, 0x29, 0x00};
    } else if (fired && fired->Status != 0) {
        status = fired->Status;
        if (status == 2) s = fired->Sense;
    } else if (fired && fired->ShortLength >= 0 && direction == 8 && data &&
               length > static_cast<DWORD>(fired->ShortLength)) {
        // The drive answers in full, but only the first bytes reach the host.
        std::vector<BYTE> whole(data, data + length);
        // The full answer goes into a copy, and only ShortLength bytes reach the host. For length
        // 96 and ShortLength 36, 36 bytes are copied and the rest of the buffer stays as it was.
        status = Execute(kind, cdb, whole.data(), length, direction, s);
        memcpy(data, whole.data(), static_cast<DWORD>(fired->ShortLength));
        LastTransferred = static_cast<DWORD>(fired->ShortLength);
    } else if (fired && fired->ShortLength >= 0 && direction == 16 &&
               length > static_cast<DWORD>(fired->ShortLength)) {
        // Only the first bytes left the host and the data phase ended there:
        // the drive acts on nothing, yet the driver reports GOOD with the
        // shorter length (as Wine does when the kernel times the write out).
        status = 0;
        LastTransferred = static_cast<DWORD>(fired->ShortLength);
    } else {
        status = Execute(kind, cdb, data, length, direction, s);
        // A failed command leaves LastTransferred at 0.
        if (status == 0) LastTransferred = length;
    }
    if (fired) entry.DriverError = fired->DriverError;

    // Only status 2 keeps sense. Request Sense does not replace LastSense, so asking again gives
    // the same answer.
    if (status != 2) s = TSimSense();
    if (kind != TSimCmd::RequestSense) LastSense = s;
    if (sense && status == 2) {
        // Fixed-format sense: response code at byte 0, key at 2, additional length 10 at 7, and
        // ASC and ASCQ at 12 and 13.
        sense[0] = 0x70;
        sense[2] = s.Key;
        sense[7] = 10;
        sense[12] = s.Asc;
        sense[13] = s.Ascq;
    }
    entry.Status = status;
    entry.Sense = s;
    entry.Transferred = LastTransferred;
    Trace.push_back(entry);
    // The drive leaves only after the trace is recorded, so the command that triggered it still
    // got its answer.
    if (fired && fired->Leaves) Leave(fired->AwayMs, fired->AwayForever, fired->GoneError, fired->AwayOpenError, fired->BackLetter);
    return status;
}

// BackAtMs is counted from now; the lock, caller name and partial download are dropped.
void TSimDrive::Leave(uint64_t awayMs, bool forever, DWORD goneError, DWORD openError, char backLetter) {
    ++Departures;
    BackAtMs = Clock->NowMs() + awayMs;
    GoneForever = forever;
    GoneError = goneError;
    AwayOpenError = openError;
    BackLetter = backLetter;
    // A new device when it is back: no lock, no download in progress, and
    // the reset to report.
    LockedByUs = false;
    OurCallerName.clear();
    ReceivedBlocks = 0;
    UnitAttention = true;
}

// A drive that never left is never away; GoneForever overrides BackAtMs.
bool TSimDrive::Away() const {
    return Departures > 0 && (GoneForever || Clock->NowMs() < BackAtMs);
}

BYTE TSimDrive::Reject(TSimSense &sense, BYTE key, BYTE asc, BYTE ascq, const char *why) {
    sense.Key = key;
    sense.Asc = asc;
    sense.Ascq = ascq;
    // why is kept for inspection, and the status is always 2.
    LastReject = why;
    return 2;
}

BYTE TSimDrive::Execute(TSimCmd kind, const BYTE *cdb, BYTE *data, DWORD length, BYTE direction,
                        TSimSense &sense) {
    // Unknown command, direction and missing buffer are checked before readiness, so a malformed
    // command is refused even while the drive is not ready.
    if (kind == TSimCmd::Unknown) return Reject(sense, 5, 0x20, 0, "unknown command");
    // With data on the bus, its direction must be the command's.
    if (length > 0 && direction != DirectionOf(kind))
        return Reject(sense, 5, 0x24, 0, "data direction does not fit the command");
    if (length > 0 && !data) return Reject(sense, 5, 0x24, 0, "no data buffer");
    if (NeedsReady(kind) && !Ready()) {
        // Not-ready is set without Reject, so LastReject keeps its earlier text.
        sense.Key = 2;
        sense.Asc = 0x04;
        sense.Ascq = 0x01;
        return 2;
    }

    switch (kind) {
    case TSimCmd::TestUnitReady:
        // An open tray is reported before a missing medium.
        if (TrayOpen) {
            sense = TSimSense{2, 0x3A, 0x02};
            return 2;
        }
        if (NoMedium) {
            sense = TSimSense{2, 0x3A, 0x00};
            return 2;
        }
        return 0;

    case TSimCmd::Inquiry:
        memcpy(data, InquiryData, Min3(cdb[4], length, sizeof InquiryData));
        return 0;

    case TSimCmd::RequestSense: {
        BYTE answer[18] = {0x70, 0, LastSense.Key, 0, 0, 0, 0, 10, 0, 0, 0, 0,
                           LastSense.Asc, LastSense.Ascq, 0, 0, 0, 0};
        memcpy(data, answer, Min3(cdb[4], length, sizeof answer));
        return 0;
    }

    case TSimCmd::StopPlayScan:
    case TSimCmd::StopUnit:
        return 0;

    case TSimCmd::ModeSenseCapabilities:
        memcpy(data, Capabilities, Min3(Get16(cdb + 7), length, sizeof Capabilities));
        return 0;

    case TSimCmd::GetEventStatus: {
        // Only polled requests are answered. When the media class is asked for, byte 5 holds tray
        // open in bit 0 and medium present in bit 1.
        if (!(cdb[1] & 1)) return Reject(sense, 5, 0x24, 0, "asynchronous event status");
        BYTE answer[8] = {0, 2, 0x80, 0x10, 0, 0, 0, 0};  // no event of the classes asked
        if (cdb[4] & 0x10) {
            answer[1] = 6;
            answer[2] = 0x04;                              // media class
            answer[5] = static_cast<BYTE>((TrayOpen ? 1 : 0) | (NoMedium ? 0 : 2));
        }
        memcpy(data, answer, Min3(Get16(cdb + 7), length, sizeof answer));
        return 0;
    }

    case TSimCmd::ReadMemory32:
    case TSimCmd::ReadMemory38: {
        // The block number is in byte 8 for page 0x32 and byte 9 for page 0x38. At most 256 bytes
        // are written: at address 0xFFF0 that gives 16 memory bytes, then 240 zeros.
        const BYTE block = kind == TSimCmd::ReadMemory32 ? cdb[8] : cdb[9];
        if (block >= 8) return Reject(sense, 5, 0x24, 0, "memory block out of range");
        const DWORD address = Get16(cdb + 6);
        const DWORD n = length < 256 ? length : 256;
        for (DWORD i = 0; i < n; ++i)
            data[i] = address + i < 65536 ? Memory[block][address + i] : 0;
        return 0;
    }

    case TSimCmd::ReadBootDescriptor:
        // Descriptor bytes first, then zeros, for at most 65536 bytes.
        for (DWORD i = 0; i < length && i < 65536; ++i)
            data[i] = i < sizeof BootDescriptor ? BootDescriptor[i] : 0;
        return 0;

    case TSimCmd::WriteMemory: {
        const BYTE block = cdb[7];
        // The length comes from byte 11 alone, so one write carries at most 255 bytes. Address
        // 0xFF80 with 0x90 bytes reaches 65680 and is refused.
        const DWORD address = Get16(cdb + 8), n = cdb[11];
        if (n != length) return Reject(sense, 5, 0x24, 0, "write length differs from data sent");
        if (block >= 8) return Reject(sense, 5, 0x24, 0, "memory block out of range");
        if (address + n > 65536) return Reject(sense, 5, 0x21, 0, "write beyond the block");
        // Rejected refuses with the configured sense, Stored copies the data, and any other mode
        // accepts the data and discards it.
        if (MemoryWrites == TSimMemoryWrites::Rejected) {
            sense = MemoryWriteSense;
            LastReject = "memory write refused (MemoryWrites)";
            return 2;
        }
        if (MemoryWrites == TSimMemoryWrites::Stored) memcpy(&Memory[block][address], data, n);
        return 0;
    }

    case TSimCmd::ReadDriveBuffer: {
        // An empty DriveBuffer copies nothing and still succeeds.
        const DWORD n = Min3(Get16(cdb + 8), length, static_cast<DWORD>(DriveBuffer.size()));
        if (n) memcpy(data, DriveBuffer.data(), n);
        return 0;
    }

    case TSimCmd::FlashWriteBlock: {
        const BYTE mode = cdb[6], block = cdb[7];
        const DWORD n = Get16(cdb + 8);
        if (n != length) return Reject(sense, 5, 0x24, 0, "block length differs from data sent");
        if (mode != 5) return Reject(sense, 5, 0x24, 0, "block write with a mode other than 5");
        if (block >= 8) return Reject(sense, 5, 0x24, 0, "block number out of range");
        if (n > MaxBlockLength) return Reject(sense, 5, 0x24, 0, "block longer than the drive takes");
        // Block 0 starts a new download; every other block follows the last.
        if (block == 0) ReceivedBlocks = 0;
        if (block != ReceivedBlocks) return Reject(sense, 5, 0x24, 0, "block out of order");
        memcpy(Staging[block], data, n);
        ReceivedLength[block] = n;
        ReceivedBlocks = block + 1;
        // Any received block clears Committed until the next commit.
        Committed = false;
        return 0;
    }

    case TSimCmd::FlashCommit:
    case TSimCmd::FlashRetry:
        return Commit(cdb, sense);

    default:
        return Reject(sense, 5, 0x20, 0, "unknown command");
    }
}

WORD TSimDrive::DownloadSum() const {
    DWORD sum = 0;
    for (int i = 0; i < ReceivedBlocks; ++i) {
        DWORD n = ReceivedLength[i];
        // Under the Declared rule, each block is summed only up to the smaller of its received and
        // declared lengths.
        if (ChecksumRule == TSimChecksumRule::Declared && DeclaredLengths[i] < n) n = DeclaredLengths[i];
        for (DWORD a = 0; a < n; ++a) sum += Staging[i][a];
    }
    return static_cast<WORD>(sum);
}

BYTE TSimDrive::Commit(const BYTE *cdb, TSimSense &sense) {
    const BYTE mode = cdb[6], code = cdb[7];
    const WORD parameter = static_cast<WORD>(Get16(cdb + 10));
    // Forced refusals come first, use up one count each, and leave the staged download as it is.
    if (RejectCommitTimes > 0) {
        --RejectCommitTimes;
        ++CommitRejects;
        sense = RejectCommitSense;
        LastReject = "commit refused (RejectCommitTimes)";
        return 2;
    }
    const bool retry = mode == 5;
    if (!retry && mode != 4) return Reject(sense, 5, 0x24, 0, "commit with a mode other than 4");
    // The low nibble must equal the blocks received, so 0xE3 commits three blocks; only a retry
    // may use 0xF0 in the high nibble.
    const BYTE kind = code & 0xF0, count = code & 0x0F;
    if (kind != 0xE0 && !(retry && kind == 0xF0))
        return Reject(sense, 5, 0x24, 0, "commit block byte is not 0xE0 + n");
    if (ReceivedBlocks == 0) return Reject(sense, 5, 0x24, 0, "commit without a download");
    if (count != ReceivedBlocks) return Reject(sense, 5, 0x24, 0, "commit block count differs from blocks received");
    if (ChecksumRule != TSimChecksumRule::Off && parameter != DownloadSum())
        return Reject(sense, 5, 0x24, 0, "commit checksum differs from the bytes received");

    // Every committed length is cleared, so blocks outside this download count as length 0, though
    // their memory bytes stay.
    for (int i = 0; i < 8; ++i) CommittedLength[i] = 0;
    for (int i = 0; i < ReceivedBlocks; ++i) {
        memcpy(Memory[i], Staging[i], ReceivedLength[i]);
        CommittedLength[i] = ReceivedLength[i];
    }
    ReceivedBlocks = 0;
    Committed = true;
    ++CommitCount;
    // Until ProgrammingMs has passed, Ready is false, so every command that needs readiness
    // reports not ready.
    ProgrammingUntilMs = Clock->NowMs() + ProgrammingMs;
    return 0;
}
