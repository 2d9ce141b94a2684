/*
 * Builds what the update tests run against: made-up firmware slots with their plain blocks and
 * checksum, a recorder hooked into the progress bar's window procedure, the expected command
 * blocks as strings with a matching trace format, and the rig that ties a simulated machine, one
 * drive and the main window together. A rig is built once (drive shaped, machine started, window
 * created, Mark taken) and then Reset between runs. Mark has to come before Start so that the
 * trace, log, boxes, buffer count and progress log all begin at the run. While a rig lives,
 * FirmwareSlots points at its test image; the destructor puts the saved pointer back.
 */
#include "support/UpdateRig.h"
#include <commctrl.h>
#include <stdio.h>
#include <string.h>

// ---- made-up firmware images ------------------------------------------------

namespace {

// Filler that never holds 0x05, so no template signature appears by chance.
BYTE NextFill(uint32_t &state) {
    // A linear congruential step on the caller's state, so the same Seed always yields the same
    // image bytes.
    state = state * 1103515245u + 12345u;
    // Takes bits 16..23 of the state, which vary more than the low bits of such a generator.
    BYTE b = static_cast<BYTE>(state >> 16);
    return b == 0x05 ? 0x06 : b;
}

// Copies at most width characters and pads the rest with spaces; no terminator is written, as the
// template fields are fixed-width.
void PutText(BYTE *to, const char *text, int width) {
    int i = 0;
    for (; text[i] && i < width; ++i) to[i] = static_cast<BYTE>(text[i]);
    for (; i < width; ++i) to[i] = ' ';
}

// Where the identification template sits inside plain block 0; the rig reads Version and Product
// back from this same offset.
constexpr DWORD TemplateOffset = 0x40;

}  // namespace

// The step is x -> c - x with c depending only on position, so running it twice gives the bytes
// back. Example: ScrambleSeed 0x47 gives seed 0x49, and plain byte 0x02 at index 0 is stored as
// 0x49 - 0x02 = 0x47, the stored first byte the header promises.
void ScrambleInPlace(BYTE *bytes, DWORD length, BYTE firstStored) {
    BYTE seed = static_cast<BYTE>(firstStored + 2);
    for (DWORD i = 0; i < length;) {
        for (int j = 0; j < 8 && i < length; ++j, ++i) {
            // j counts 0..7 inside each group of eight bytes, so the offset added runs 0, 57, 114,
            // ... (mod 256) within a group.
            bytes[i] = static_cast<BYTE>(seed + 57 * j - bytes[i]);
        }
        // The seed changes only between groups of eight, multiplied by 35 modulo 256.
        seed = static_cast<BYTE>(seed * 35);
    }
}

// Slots is zeroed to two full slots before slot 0 is filled and slot 1 is given its header.
TTestImage::TTestImage(const TImageShape &shape) : Slots(2 * SlotSize, 0) {
    BYTE *slot = Slots.data();
    memcpy(slot, "VESK FILE SYSTEM", 16);
    // The rest of the header is filled with spaces, so fields not set below read as 0x20.
    memset(slot + 16, 0x20, SlotHeaderSize - 16);
    slot[24] = 0x20;
    slot[HeaderScrambleFlag] = shape.ScrambleFlag;
    const WORD count = static_cast<WORD>(shape.Lengths.size());
    // The block count is stored little-endian over two bytes; block lengths and the checksum below
    // use the same order.
    slot[HeaderBlockCount] = static_cast<BYTE>(count);
    slot[HeaderBlockCount + 1] = static_cast<BYTE>(count >> 8);
    uint32_t state = shape.Seed;
    DWORD sum = 0;
    for (int k = 0; k < MaxBlocks; ++k) {
        BYTE *block = slot + SlotHeaderSize + static_cast<DWORD>(k) * BlockSlotSize;
        // Every block area, used or not, is first filled with its own index, so bytes past a
        // block's length hold k rather than zero.
        memset(block, k, BlockSlotSize);
        if (k >= count) continue;
        const WORD length = shape.Lengths[k];
        slot[HeaderBlockLength + 2 * k] = static_cast<BYTE>(length);
        slot[HeaderBlockLength + 2 * k + 1] = static_cast<BYTE>(length >> 8);
        std::vector<BYTE> plain(length);
        for (WORD i = 0; i < length; ++i) plain[i] = NextFill(state);
        // The first plain byte is forced to 0x02, the value ScrambleInPlace relies on to produce
        // the stored first byte.
        if (length) plain[0] = 0x02;
        // The template goes into block 0 only, and only when it fits: 0x40 + 40 = 0x68 bytes at
        // least.
        if (k == 0 && length >= TemplateOffset + 40) {
            BYTE *t = plain.data() + TemplateOffset;
            t[0] = 0x05;
            t[1] = 0x80;
            t[2] = 0x00;
            t[3] = 0x00;
            t[4] = 0x1F;
            PutText(t + 8, "VESK    ", 8);
            PutText(t + 16, shape.Product, 16);
            PutText(t + 32, "2.1 ", 4);
            t[38] = shape.Version[0];
            t[39] = shape.Version[1];
        }
        // The checksum sums the plain bytes, before any scrambling, as 32-bit and is cut to 16
        // bits below.
        for (BYTE b : plain) sum += b;
        memcpy(block, plain.data(), length);
        // Only flag 0x01 stores the block scrambled; Plain keeps the unscrambled bytes either way.
        if (shape.ScrambleFlag == 0x01) ScrambleInPlace(block, length, shape.ScrambleSeed);
        Plain.push_back(plain);
    }
    // ChecksumDelta is added after the true sum, so a nonzero delta makes a stored checksum that
    // does not match the blocks.
    Checksum = static_cast<WORD>(sum + static_cast<DWORD>(shape.ChecksumDelta));
    slot[HeaderChecksum] = static_cast<BYTE>(Checksum);
    slot[HeaderChecksum + 1] = static_cast<BYTE>(Checksum >> 8);
    // Slot 1 carries no image.
    memcpy(slot + SlotSize, slot, SlotHeaderSize);
    // Slot 1 copies slot 0's header but its first byte is replaced, so its signature no longer
    // matches.
    slot[SlotSize] = 'X';
}

// Reads the block count and lengths from the embedded slot 0 header and copies each block's bytes
// as SlotBlock returns them; no descrambling is done here.
std::vector<std::vector<BYTE>> CarriedPlainBlocks() {
    std::vector<std::vector<BYTE>> blocks;
    const BYTE *slot = EmbeddedSlots;
    const WORD count = static_cast<WORD>(slot[HeaderBlockCount] | slot[HeaderBlockCount + 1] << 8);
    // The count is capped at MaxBlocks so a large stored count cannot index past the block table.
    for (int k = 0; k < count && k < MaxBlocks; ++k) {
        const WORD length = static_cast<WORD>(slot[HeaderBlockLength + 2 * k] |
                                              slot[HeaderBlockLength + 2 * k + 1] << 8);
        const BYTE *b = SlotBlock(slot, k);
        blocks.emplace_back(b, b + length);
    }
    return blocks;
}

// ---- progress bar -----------------------------------------------------------

TProgressLog *TProgressLog::Current = nullptr;

// Subclasses the bar: the returned procedure is kept to forward every message and to put back in
// the destructor. Current is a single static, so only one log can watch at a time.
TProgressLog::TProgressLog(HWND bar) : Bar(bar) {
    Current = this;
    Old = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(bar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TProgressLog::Proc)));
}

TProgressLog::~TProgressLog() {
    // The procedure is restored only while the window still exists; Current is cleared only if it
    // still points here, so a newer log is left alone.
    if (IsWindow(Bar)) SetWindowLongPtrA(Bar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Old));
    if (Current == this) Current = nullptr;
}

LRESULT CALLBACK TProgressLog::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    TProgressLog *self = Current;
    // The original procedure runs first, so PBM_GETRANGE and PBM_GETPOS below see the values just
    // set.
    const LRESULT result = CallWindowProcA(self->Old, window, message, wParam, lParam);
    if (message == PBM_SETRANGE || message == PBM_SETRANGE32) {
        PBRANGE range;
        SendMessageA(window, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range));
        self->Ranges.emplace_back(range.iLow, range.iHigh);
        // Marks the next PBM_SETPOS as the echo that follows a range change, so it is not
        // recorded.
        self->AfterRange = true;
    } else if (message == PBM_SETPOS) {
        if (self->AfterRange) {
            self->AfterRange = false;
        } else {
            // Records the position the bar reports, which may differ from the one requested when
            // it lies outside the range.
            self->Positions.push_back(static_cast<int>(SendMessageA(window, PBM_GETPOS, 0, 0)));
        }
    }
    return result;
}

// ---- command blocks ---------------------------------------------------------

namespace {

// Writes each byte as two hex digits separated by spaces, pads with " 00" to twelve bytes, then
// appends the direction and transfer length. Example: Block({0x00}, "none", 0) gives twelve "00"
// fields followed by " none 0".
std::string Block(std::initializer_list<int> bytes, const char *direction, DWORD length) {
    std::string s;
    char hex[8];
    int n = 0;
    for (int b : bytes) {
        // Masking with 0xFF keeps callers' int arguments (such as length >> 8) to one byte.
        snprintf(hex, sizeof hex, "%s%02X", n ? " " : "", b & 0xFF);
        s += hex;
        ++n;
    }
    for (; n < 12; ++n) s += " 00";
    char tail[32];
    snprintf(tail, sizeof tail, " %s %lu", direction, static_cast<unsigned long>(length));
    return s + tail;
}

}  // namespace

namespace Expect {
std::string TestUnitReady() { return Block({0x00}, "none", 0); }
std::string Inquiry() { return Block({0x12, 0, 0, 0, 0x32}, "in", 50); }
std::string RequestSense() { return Block({0x03, 0, 0, 0, 0x12}, "in", 18); }
std::string StopPlayScan() { return Block({0x4E}, "none", 0); }
std::string StopUnit() { return Block({0x1B}, "none", 0); }
std::string ModeSense() { return Block({0x5A, 0, 0x2A, 0, 0, 0, 0, 0x01, 0}, "in", 256); }
std::string FlashWrite(BYTE mode, BYTE block, WORD length, WORD parameter) {
    // The length and parameter go in as two bytes each, high byte first, and the transfer length
    // equals the length field.
    return Block({0x5A, 0, 0x38, 0x56, 0x45, 0xA0, mode, block, length >> 8, length & 0xFF,
                  parameter >> 8, parameter & 0xFF},
                 "out", length);
}
std::string ReadMemory32(BYTE block, WORD address) {
    // The 0x32 and 0x38 reads place the address and block in different bytes; each always asks for
    // 256 bytes in.
    return Block({0x5A, 0, 0x32, 0x56, 0x45, 0x10, address >> 8, address & 0xFF, block}, "in", 256);
}
std::string ReadMemory38(BYTE block, WORD address) {
    return Block({0x5A, 0, 0x38, 0x56, 0x45, 0x11, address >> 8, address & 0xFF, 0, block}, "in",
                 256);
}
std::string ReadMemory(bool use32, BYTE block, WORD address) {
    // Picks between the two read forms, matching the program's UseReadMemory32 choice.
    return use32 ? ReadMemory32(block, address) : ReadMemory38(block, address);
}
std::string ReadBootDescriptor() { return Block({0x5A, 0, 0x38, 0x56, 0x45, 0xA3}, "in", 65536); }
std::string WriteMemory(BYTE block, WORD address, BYTE length) {
    return Block({0x5A, 0, 0x38, 0x56, 0x45, 0xA2, 0, block, address >> 8, address & 0xFF, 0, length},
                 "out", length);
}
std::string ReadDriveBuffer(WORD length) {
    return Block({0x5A, 0, 0x33, 0x56, 0x45, 0x10, 0, 0, length >> 8, length & 0xFF}, "in", length);
}
std::string GetEventStatus() { return Block({0x4A, 0x01, 0, 0, 0x10, 0, 0, 0, 0x08}, "in", 8); }
}  // namespace Expect

// Must produce exactly what Block produces, byte layout, direction words and length, or equal
// commands would compare unequal.
std::string Describe(const TSimTraceEntry &e) {
    std::string s;
    char hex[8];
    for (int i = 0; i < 12; ++i) {
        snprintf(hex, sizeof hex, "%s%02X", i ? " " : "", e.Cdb[i]);
        s += hex;
    }
    // Direction 8 is shown as "in", 16 as "out", and any other value as "none".
    const char *direction = e.Direction == 8 ? "in" : e.Direction == 16 ? "out" : "none";
    char tail[32];
    snprintf(tail, sizeof tail, " %s %lu", direction, static_cast<unsigned long>(e.Length));
    return s + tail;
}

std::vector<std::string> Describe(const std::vector<TSimTraceEntry> &trace) {
    std::vector<std::string> out;
    for (const TSimTraceEntry &e : trace) out.push_back(Describe(e));
    return out;
}

std::string FirstDifference(const std::vector<std::string> &got,
                            const std::vector<std::string> &want) {
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    // Empty only when both lists have the same length and every entry matched.
    if (i == got.size() && i == want.size()) return "";
    char head[96];
    snprintf(head, sizeof head, "at %u of %u sent / %u expected: ", static_cast<unsigned>(i),
             static_cast<unsigned>(got.size()), static_cast<unsigned>(want.size()));
    // When one list is a prefix of the other, the missing side reads "nothing". Example: 3 sent, 2
    // expected and both equal: "at 2 of 3 sent / 2 expected: sent [third] expected [nothing]".
    return std::string(head) + "sent [" + (i < got.size() ? got[i] : "nothing") + "] expected [" +
           (i < want.size() ? want[i] : "nothing") + "]";
}

// ---- the rig -----------------------------------------------------------------

TUpdateRig::TUpdateRig(bool nt, const TTestImage *image, bool guarded,
                       const std::function<void(TSimDrive *)> &prepare)
    : Sim(nt), SavedSlots(FirmwareSlots) {
    // The drive is added before the machine starts, so discovery finds it.
    Drive = Sim.AddDrive();
    Version[0] = 'D';
    Version[1] = '8';
    // 17 bytes copy the 16 characters and their terminator.
    memcpy(Product, "PLM-6100X DVD RW", 17);
    if (image) {
        // The program's slots now live inside image, which must outlive the rig; the destructor
        // puts SavedSlots back.
        FirmwareSlots = image->Slots.data();
        Plain = image->Plain;
        ImageChecksum = image->Checksum;
        // Reads bytes 0x50..0x67 of plain block 0, so the image's first block has to be long
        // enough to carry the template.
        const BYTE *t = image->Plain[0].data() + 0x40;  // the template, as identification reads it
        Version[0] = t[38];
        Version[1] = t[39];
        memcpy(Product, t + 16, 16);
    } else {
        Plain = CarriedPlainBlocks();
        ImageChecksum = static_cast<WORD>(EmbeddedSlots[HeaderChecksum] |
                                          EmbeddedSlots[HeaderChecksum + 1] << 8);
    }
    // The drive is shaped before prepare runs, so prepare can override any of these settings.
    ShapeDrive();
    Sim.Machine.GuardedBuffers = guarded;
    if (prepare) prepare(Drive);
    // The machine is installed and the drive discovered only here, after prepare, so changes made
    // by prepare are seen at discovery.
    Sim.Start();
    Form.reset(new TFormFixture());
    Form->Answers = {IDOK, IDCANCEL};  // confirm the start-up, decline the restart
    Form->OnBox = [this](const TFormFixture::Box &box) {
        if (box.Text != "Reboot this computer right now ?") return;
        ++RestartQuestions;
        // Counted as guarded when the machine is not yet back as found or the window does not
        // answer TRUE to ending the session.
        if (!Sim.Machine.LeftAsFound() || SendMessageA(Form1->Handle, WM_QUERYENDSESSION, 0, 0) != TRUE)
            ++RestartQuestionsGuarded;
    };
    // The window is made last, once the machine and drive-access object exist.
    MakeWindow();
}

void TUpdateRig::ShapeDrive() {
    Drive->SetIdentity("VESK    ", Product, "2.1 ", Version[0], Version[1]);
    Drive->Capabilities[11] = 0x11;  // writes CD-R and DVD-R
    Drive->ProgrammingMs = 2500;
    Drive->Lock = TSimLock::Free;  // a Windows whose class driver grants exclusive access
}

void TUpdateRig::Reset() {
    // A drive as it comes, on the clock of the machine. The machine counts
    // the times a drive left, so that count stays.
    TSimClock *clock = Drive->Clock;
    // Departures is saved before the copy below overwrites it.
    const int departures = Drive->Departures;
    std::unique_ptr<TSimDrive> fresh(new TSimDrive());
    *Drive = *fresh;
    Drive->Clock = clock;
    Drive->Departures = departures;
    ShapeDrive();

    TSimMachine &m = Sim.Machine;
    // A drive that left in the last run is back at its letter (D:, also
    // when it came back at another), and the drive-access object holds a
    // handle to it as after a fresh start.
    if (Sim.Nt) {
        // Only the slot holding this drive is moved back; any other slots are left as they are.
        for (TSimMachine::NtSlot &s : m.NtSlots) {
            if (s.Drive.get() != Drive) continue;
            s.Letter = 'D';
            s.ComingBackAt = 0;
        }
        Atapi.Devices[0].Letter = Atapi.Current.Letter = 'D';
        Atapi.Current.Gone = false;
    }
    // The handle is reopened only when the machine no longer counts it as open, and the new one is
    // stored in all three places the object keeps it.
    if (Sim.Nt && !m.HandleOpen(Atapi.Handle)) {
        const HANDLE h = Os.CreateFileA("\\\\.\\D:", GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        Atapi.Handle = Atapi.Devices[0].Handle = Atapi.LastOpenedHandle = h;
    }
    // The machine's records from the last run are emptied so checks see only the next run.
    m.Sleeps.clear();
    m.GuardCalls.clear();
    m.Restarts.clear();
    m.PrivilegeNames.clear();
    m.PrivilegeRequests = 0;
    m.RestartRequests = 0;
    m.TokenAccess = 0;
    m.FailAllocAfter = -1;
    m.RestartError = 0;
    // The ASPI request block keeps the last sense for the life of the
    // drive-access object; a new run starts without one.
    if (Atapi.AspiRequest) {
        memset(Atapi.AspiRequest->SenseArea, 0, sizeof Atapi.AspiRequest->SenseArea);
        Atapi.AspiRequest->SRB_TargStat = 0;
    }

    // The window as it was made.
    UpdateFlags = FlagsAfterCreate;
    // The flags were set back from FlagsAfterCreate just above; the descriptor, identification
    // text and bar are restored the same way.
    Form1->LoadDescriptor(0);
    Form1->Edit1->SetText(Identification);
    Form1->ProgressBar1->SetMin(0);
    Form1->ProgressBar1->SetMax(100);
    Form1->ProgressBar1->SetPosition(0);
    // A restart taken by Windows leaves Start and the drive list disabled.
    Form1->SelDevice->SetEnabled(true);
    Form1->BitBtn2->SetEnabled(true);
    Form1->BitBtn3->SetEnabled(true);
    // The next message box shown is answered with cancel.
    Form->Answers = {IDCANCEL};
    // Mark comes last, so nothing done by Reset itself shows in the trace or log.
    Mark();
}

TUpdateRig::~TUpdateRig() {
    // The progress log goes first, while the bar window still exists, so its procedure can be put
    // back.
    Progress.reset();
    Form.reset();
    FirmwareSlots = SavedSlots;
    CurrentImage = nullptr;
}

void TUpdateRig::MakeWindow() {
    Form->Create();
    // Messages are pumped once so the window finishes starting up before its flags and text are
    // recorded.
    Form->Pump(0);
    // This copy is what Reset restores between runs.
    FlagsAfterCreate = UpdateFlags;
    Form1->Edit1->GetText(Identification, sizeof Identification);
    Mark();
}

void TUpdateRig::Mark() {
    Drive->Trace.clear();
    LogMark = Form->LogLines().size();
    BoxMark = Form->Boxes.size();
    // Buffers still out at this point, such as the ASPI request block, do not count against
    // BuffersBalanced.
    BuffersAtMark = Sim.Machine.BuffersOut;
    RestartQuestions = RestartQuestionsGuarded = 0;
    // The old log is destroyed before the new one is made: otherwise the new log would capture the
    // old log's procedure as the one to forward to, and the old destructor would then unhook it
    // and clear Current.
    Progress.reset();
    Progress.reset(new TProgressLog(Form1->ProgressBar1->Handle));
}

void TUpdateRig::Start() { Form1->BitBtn2->Click(); }

std::vector<std::string> TUpdateRig::NewLog() const {
    std::vector<std::string> lines = Form->LogLines();
    // A log shorter than the mark yields an empty list instead of an iterator past the end.
    if (LogMark >= lines.size()) return {};
    return std::vector<std::string>(lines.begin() + static_cast<long>(LogMark), lines.end());
}

bool TUpdateRig::MemoryHoldsImage() const {
    for (size_t i = 0; i < Plain.size(); ++i) {
        // Blocks of length 0 are skipped, and only each block's own length is compared, so bytes
        // past it in memory do not matter.
        if (!Plain[i].empty() && memcmp(Drive->Memory[i], Plain[i].data(), Plain[i].size()) != 0)
            return false;
    }
    return true;
}

std::vector<TFormFixture::Box> TUpdateRig::NewBoxes() const {
    return std::vector<TFormFixture::Box>(Form->Boxes.begin() + static_cast<long>(BoxMark),
                                          Form->Boxes.end());
}

bool TUpdateRig::BuffersBalanced() const {
    // Balanced means the count of buffers out is back at the mark and no buffer was freed wrongly.
    return Sim.Machine.BuffersOut == BuffersAtMark && Sim.Machine.BadFrees == 0;
}

bool TUpdateRig::ControlsEnabled() const {
    return IsWindowEnabled(Form1->SelDevice->Handle) && IsWindowEnabled(Form1->BitBtn2->Handle) &&
           IsWindowEnabled(Form1->BitBtn3->Handle);
}

// The pointers point into Drive->Trace and stop being valid once the trace changes, for example at
// the next Mark.
std::vector<const TSimTraceEntry *> TUpdateRig::Commands(TSimCmd kind) const {
    std::vector<const TSimTraceEntry *> out;
    for (const TSimTraceEntry &e : Drive->Trace)
        if (kind == TSimCmd::Any || e.Kind == kind) out.push_back(&e);
    return out;
}

TUpdateRig &TRigPool::Get(bool nt) {
    // Slot 1 holds the NT rig, slot 0 the ASPI one.
    std::unique_ptr<TUpdateRig> &rig = Rigs[nt ? 1 : 0];
    if (rig) {
        rig->Reset();
    } else {
        // Only one simulated machine can be installed at a time.
        Rigs[nt ? 0 : 1].reset();
        rig.reset(new TUpdateRig(nt, Image, Guarded));
    }
    return *rig;
}
