// Sweeps: the complete update with every command it sends failing in turn,
// and with malformed drive answers from a seeded generator, on guarded
// working buffers. Every run must end in one of the program's own outcomes,
// never commit after a failed block, never call an unverified drive good,
// and give back every buffer it took.
#include <doctest/doctest.h>
#include "update/Printing.h"
#include "support/UpdateRig.h"
#include <functional>
#include <map>
#include <stdio.h>
#include <string.h>

namespace {

// The lines an update can end with (the last line it logs).
const char *const Outcomes[] = {
    "Firmware Verify ok!!",
    "Err:Verify NG !!",
    "Err:Flash Fail!!",
    "Err:Firmware image is damaged !!",
    "Err:The firmware is not support this device!!(4)",
    "The Firmware isn't support this device !!(3)",
    "Err: Cannot update this device use this update file!!",
    "This firmware isn't support !!(10)",
    "Err:Memory allocation",
    "Err:Boot region write failed !!",
};

bool Documented(const std::string &line) {
    for (const char *o : Outcomes)
        if (line == o) return true;
    return false;
}

// Whether the program was told that the command at this place of the
// drive's trace went well. By default what the drive itself answered; a
// hostile drive may tell the program otherwise.
typedef std::function<bool(size_t index, const TSimTraceEntry &e)> TToldGood;

bool DriveSaidGood(size_t, const TSimTraceEntry &e) { return e.Status == 0; }

// What every run must hold, whatever went wrong. Returns the outcome.
std::string CheckRun(TUpdateRig &rig, const TToldGood &toldGood = DriveSaidGood) {
    const std::vector<std::string> log = rig.NewLog();
    REQUIRE_FALSE(log.empty());
    const std::string outcome = log.back();
    CHECK_MESSAGE(Documented(outcome), outcome);

    // No commit once a block write has failed.
    bool blockFailed = false;
    for (const std::string &line : log)
        if (line.find("Err:Flash command(W) has problems.") != std::string::npos) blockFailed = true;
    bool refusedBlockSeen = false;
    const std::vector<TSimTraceEntry> &trace = rig.Drive->Trace;
    for (size_t i = 0; i < trace.size(); ++i) {
        const TSimTraceEntry &e = trace[i];
        if (e.Kind == TSimCmd::FlashWriteBlock && !toldGood(i, e)) refusedBlockSeen = true;
        if (e.Kind == TSimCmd::FlashCommit || e.Kind == TSimCmd::FlashRetry) {
            CHECK_FALSE(refusedBlockSeen);
            CHECK_FALSE(blockFailed);
        }
    }

    // A boot region the drive did not take stops the update before any block.
    if (outcome == "Err:Boot region write failed !!") {
        CHECK(rig.Commands(TSimCmd::FlashWriteBlock).empty());
        CHECK(rig.Commands(TSimCmd::FlashCommit).empty());
        CHECK(rig.Commands(TSimCmd::FlashRetry).empty());
    }

    if (outcome == "Firmware Verify ok!!") CHECK(rig.MemoryHoldsImage());
    CHECK(rig.BuffersBalanced());
    // The machine is left as found: awake as before, shutdown allowed, the
    // drive given back (a drive that took no command was never locked).
    CHECK(rig.Sim.Machine.LeftAsFound());
    CHECK(rig.RestartQuestions == (outcome == "Firmware Verify ok!!" ? 1 : 0));
    CHECK(rig.RestartQuestionsGuarded == 0);
    CHECK(rig.ControlsEnabled());
    // At most one system-error box for the one press of Start.
    int errorBoxes = 0;
    for (const TFormFixture::Box &b : rig.NewBoxes())
        if (b.Text != "Reboot this computer right now ?") ++errorBoxes;
    CHECK(errorBoxes <= 1);
    return outcome;
}

std::string Summary(const std::map<std::string, int> &outcomes) {
    std::string s;
    for (const auto &o : outcomes) s += "  " + std::to_string(o.second) + " x " + o.first + "\n";
    return s;
}

}  // namespace

TEST_CASE("sweep: every command of a complete update fails in turn") {
    TTestImage image;
    int runs = 0;
    std::map<std::string, int> outcomes;
    for (bool nt : {true, false}) {
        TUpdateRig rig(nt, &image, true);
        rig.Start();
        REQUIRE(CheckRun(rig) == "Firmware Verify ok!!");
        const size_t commands = rig.Drive->Trace.size();
        size_t commit = 0;  // the commit's place among them, from 1
        for (size_t i = 0; i < commands; ++i)
            if (rig.Drive->Trace[i].Kind == TSimCmd::FlashCommit) commit = i + 1;
        REQUIRE(commit > 0);
        // Pass-through also: one request lost in the driver, and the drive
        // resetting after the command and coming back 5 s later.
        for (int mode = 0; mode < (nt ? 4 : 2); ++mode) {
            for (size_t k = 1; k <= commands; ++k) {
                CAPTURE(nt);
                CAPTURE(mode);
                CAPTURE(k);
                rig.Reset();
                rig.Form->Answers = std::vector<int>(8, IDCANCEL);
                TSimFault f;
                f.Nth = rig.Drive->CommandCount + static_cast<int>(k);
                f.Times = 1;
                if (mode == 1) {
                    // Lost on the way: the pass-through request ends with a
                    // semaphore time-out; the ASPI request never completes.
                    f.Status = 0;
                    if (nt) f.DriverError = ERROR_SEM_TIMEOUT;
                    else f.AspiCompletion = TSimFault::Never;
                } else if (mode == 2) {
                    f.Status = 0;
                    f.DriverError = ERROR_DEVICE_NOT_CONNECTED;
                } else if (mode == 3) {
                    f.Status = 0;
                    f.Leaves = true;
                    f.AwayMs = 5000;
                    f.GoneError = ERROR_DEVICE_NOT_CONNECTED;
                }
                rig.Drive->Faults.push_back(f);
                rig.Start();
                const std::string outcome = CheckRun(rig);
                // From the commit on, the update opens a drive that went
                // away again and ends as for one that never left.
                if ((mode == 2 && k > commit) || (mode == 3 && k >= commit))
                    CHECK(outcome == "Firmware Verify ok!!");
                static const char *const modes[] = {"failure: ", "time-out: ", "lost in the driver: ",
                                                    "drive resets: "};
                ++outcomes[std::string(nt ? "NT " : "9x ") + modes[mode] + outcome];
                ++runs;
            }
        }
    }
    printf("fault sweep: %d runs\n%s", runs, Summary(outcomes).c_str());
    CHECK(runs > 100);
}

namespace {

// A small deterministic generator, so that a failing answer can be found again.
struct TRandom {
    uint32_t State;
    explicit TRandom(uint32_t seed) : State(seed) {}
    uint32_t Next() {
        State ^= State << 13;
        State ^= State >> 17;
        State ^= State << 5;
        return State;
    }
    BYTE Byte() { return static_cast<BYTE>(Next() >> 8); }
    bool Chance(int percent) { return static_cast<int>(Next() % 100) < percent; }
    uint32_t Below(uint32_t n) { return Next() % n; }
    // Bytes that like NULs, spaces, 0xFF and high characters.
    BYTE OddByte() {
        static const BYTE odd[] = {0x00, 0x00, 0x20, 0xFF, 0x80, 0x7F, 0x0A, 0x57, 0x30, 0x42};
        return Chance(50) ? odd[Below(sizeof odd)] : Byte();
    }
};

const char *const Models[] = {"PLM-7001X", "PLM-7003X", "PLM-7004X", "PLM-7006X", "PLM-7007X",
                              "PLM-6100X", "PLM-700", ""};

// INQUIRY data: sometimes the drive the image fits with odd bytes where the
// checks look, sometimes anything at all.
void MalformInquiry(TRandom &r, BYTE *q) {
    if (r.Chance(25)) {
        for (int i = 0; i < 96; ++i) q[i] = r.OddByte();
        return;
    }
    if (r.Chance(30)) {
        q[38] = 'W';
        q[39] = r.Chance(70) ? '0' : r.OddByte();
    } else if (r.Chance(30)) {
        q[38] = r.OddByte();
        q[39] = r.OddByte();
    }
    if (r.Chance(30)) {
        const char *model = Models[r.Below(sizeof Models / sizeof Models[0])];
        memset(q + 16, r.Chance(50) ? ' ' : 0, 16);
        memcpy(q + 16, model, strlen(model));
    }
    for (int n = static_cast<int>(r.Below(4)); n > 0; --n) q[8 + r.Below(32)] = r.OddByte();
}

void MalformCapabilities(TRandom &r, BYTE *c) {
    for (int i = 0; i < 256; ++i) c[i] = r.Chance(30) ? r.OddByte() : c[i];
    if (r.Chance(50)) c[8] = static_cast<BYTE>(r.Chance(50) ? 0x2A | (r.Byte() & 0xC0) : r.Byte());
    c[10] = r.Byte();
    c[11] = r.Byte();
}

void MalformDescriptor(TRandom &r, BYTE *d) {
    for (int i = 0; i < 16; ++i) d[i] = r.Byte();
    if (r.Chance(70)) {
        d[0] = 0x55;
        d[1] = 0xDD;
    }
    d[4] = static_cast<BYTE>(r.Chance(70) ? r.Below(10) : r.Byte());
    if (r.Chance(40)) {
        // Near or past the end of the block.
        const DWORD start = 0x10000 - r.Below(0x400);
        const DWORD length = r.Below(0x600);
        d[5] = static_cast<BYTE>(start >> 8);
        d[6] = static_cast<BYTE>(start);
        d[7] = static_cast<BYTE>(length >> 8);
        d[8] = static_cast<BYTE>(length);
    } else if (r.Chance(50)) {
        d[7] = 0;
        d[8] = static_cast<BYTE>(r.Byte());
    }
}

// Answers that only a hook on the transport can change: the event data.
TRandom *EventRandom = nullptr;
int EventAnswers = 0;

void MalformEvent(BYTE *data, DWORD length) {
    for (DWORD i = 0; i < length; ++i) data[i] = EventRandom->OddByte();
    ++EventAnswers;
}

BOOL(WINAPI *SimDeviceIoControl)(HANDLE, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
BOOL WINAPI EventDeviceIoControl(HANDLE h, DWORD code, LPVOID in, DWORD inSize, LPVOID out,
                                 DWORD outSize, LPDWORD returned, LPOVERLAPPED overlapped) {
    const BOOL ok = SimDeviceIoControl(h, code, in, inSize, out, outSize, returned, overlapped);
    PassThroughRequest *p = static_cast<PassThroughRequest *>(in);
    if (p && inSize >= sizeof *p && p->Header.Cdb[0] == 0x4A && p->Header.DataBuffer)
        MalformEvent(static_cast<BYTE *>(p->Header.DataBuffer), p->Header.DataTransferLength);
    return ok;
}

SendASPI32CommandFn SimSendAspi;
DWORD __cdecl EventSendAspi(void *request) {
    const DWORD result = SimSendAspi(request);
    SRB_ExecSCSICmd *r = static_cast<SRB_ExecSCSICmd *>(request);
    if (r->SRB_Cmd == SC_EXEC_SCSI_CMD && r->CDBByte[0] == 0x4A && r->SRB_Status != SS_PENDING &&
        r->SRB_BufPointer)
        MalformEvent(r->SRB_BufPointer, r->SRB_BufLen);
    return result;
}

}  // namespace

TEST_CASE("sweep: malformed drive answers through probes, matching, checks and the update") {
    TTestImage image;
    TRandom random(0x5EED1234u);
    EventRandom = &random;
    EventAnswers = 0;
    int runs = 0, answers = 0, updates = 0;
    std::map<std::string, int> outcomes;

    // What the drive answers apart from INQUIRY, and how it behaves.
    auto malform = [&](TSimDrive *d) {
        if (random.Chance(60)) { MalformCapabilities(random, d->Capabilities); ++answers; }
        if (random.Chance(80)) { MalformDescriptor(random, d->BootDescriptor); ++answers; }
        if (random.Chance(30)) {
            for (int i = 0; i < 8; ++i)
                for (DWORD a = 0; a < 65536; a += 1 + random.Below(64)) d->Memory[i][a] = random.Byte();
            ++answers;
        }
        d->ChecksumRule = TSimChecksumRule::Declared;
        d->DeclaredLengths[0] = 0x400;
        d->DeclaredLengths[1] = 0x310;
        d->NoMedium = random.Chance(70);
    };

    auto update = [&](TUpdateRig &rig, bool nt) {
        ++runs;
        if (Form1->SelDevice->ItemCount() == 0) {
            // Not listed: the window says so and closes; there is nothing to start.
            REQUIRE(rig.Form->Boxes.size() == 2);
            CHECK(rig.Form->Boxes[1].Text.rfind("Can't find the device to upgrade !!\n\n", 0) == 0);
            ++outcomes["not listed"];
            return;
        }
        rig.Form->Answers = std::vector<int>(8, IDCANCEL);
        const bool hookEvents = random.Chance(50);
        if (hookEvents) {
            if (nt) {
                SimDeviceIoControl = Os.DeviceIoControl;
                Os.DeviceIoControl = &EventDeviceIoControl;
            } else {
                SimSendAspi = SendASPI32Command;
                SendASPI32Command = &EventSendAspi;
            }
        }
        rig.Start();
        if (hookEvents) {
            if (nt) Os.DeviceIoControl = SimDeviceIoControl;
            else SendASPI32Command = SimSendAspi;
        }
        ++updates;
        ++outcomes[CheckRun(rig)];
    };

    // INQUIRY data malformed after the drive was matched goes through the
    // probes and the update's own checks, on one window per transport...
    for (bool nt : {true, false}) {
        TUpdateRig rig(nt, &image, true);
        for (int run = 0; run < 45; ++run) {
            CAPTURE(nt);
            CAPTURE(run);
            CAPTURE(random.State);
            rig.Reset();
            malform(rig.Drive);
            if (random.Chance(70)) {
                MalformInquiry(random, rig.Drive->InquiryData);
                ++answers;
            }
            update(rig, nt);
        }
    }
    // ...and from the start, through the drive search and the matching.
    for (int run = 0; run < 16; ++run) {
        const bool nt = run % 2 == 0;
        CAPTURE(nt);
        CAPTURE(run);
        CAPTURE(random.State);
        TUpdateRig rig(nt, &image, true, [&](TSimDrive *d) {
            MalformInquiry(random, d->InquiryData);
            ++answers;
            malform(d);
        });
        update(rig, nt);
    }
    answers += EventAnswers;
    printf("malformed answers: %d runs, %d updates started, %d answers tried\n%s", runs, updates,
           answers, Summary(outcomes).c_str());
    CHECK(updates > 40);
}

TEST_CASE("sweep: malformed drive buffers through the marker check of a complete update") {
    TImageShape shape;
    shape.Product = "PLM-7004X DVD RW";
    TTestImage image(shape);
    TRandom random(0xB0FFE2u);
    const char *const markers[] = {"Quorvex ODD", "Quorvex Design", "Quorvex OD", "Quorvex"};
    std::map<std::string, int> outcomes;
    int runs = 0;
    TRigPool pool(&image, true);
    for (int run = 0; run < 6; ++run) {
        CAPTURE(run);
        TUpdateRig &rig = pool.Get(run < 3);
        {
            TSimDrive *d = rig.Drive;
            d->DriveBuffer.resize(random.Below(70000));
            for (BYTE &b : d->DriveBuffer) b = random.OddByte();
            const char *text = markers[random.Below(4)];
            const DWORD wide = static_cast<DWORD>(2 * strlen(text));
            // Anywhere, or with its last character on the last byte the drive gives.
            DWORD at = random.Chance(50) ? 65534 - (wide - 1) : random.Below(65534);
            for (DWORD i = 0; text[i] && at + 2 * i + 1 < d->DriveBuffer.size(); ++i) {
                d->DriveBuffer[at + 2 * i] = static_cast<BYTE>(text[i]);
                d->DriveBuffer[at + 2 * i + 1] = random.Chance(90) ? 0 : 0x20;
            }
        }
        UpdateFlags.ImageHasDesignMarker = true;
        rig.Form->Answers = std::vector<int>(8, IDCANCEL);
        rig.Start();
        CHECK(rig.Commands(TSimCmd::ReadDriveBuffer).size() == 1);
        ++outcomes[CheckRun(rig)];
        ++runs;
    }
    printf("malformed drive buffers: %d runs\n%s", runs, Summary(outcomes).c_str());
}

namespace {

// ---- a hostile drive ----------------------------------------------------------

// Sense data: the codes the program tells apart, near misses, or anything.
void RandomSense(TRandom &r, BYTE *sense) {
    static const BYTE known[][3] = {{0, 0, 0},       {2, 0x3A, 0},    {2, 0x3A, 2}, {2, 0x04, 1},
                                    {5, 0x1A, 0},    {5, 0x24, 0},    {5, 0x26, 1}, {6, 0x29, 0},
                                    {0, 0x3A, 0},    {0x82, 0x3A, 0}, {3, 0x0C, 0}, {5, 0x1A, 1}};
    if (r.Chance(30)) {
        for (int i = 0; i < 18; ++i) sense[i] = r.OddByte();
        return;
    }
    memset(sense, 0, 18);
    sense[0] = r.Chance(80) ? 0x70 : r.Byte();
    sense[7] = 10;
    const BYTE *k = known[r.Below(sizeof known / sizeof known[0])];
    sense[2] = k[0];
    sense[12] = k[1];
    sense[13] = k[2];
}

// A drive that answers a share of its commands (Odds per cent, 100: every
// one) with whatever comes: data of any length up to what was asked (the
// rest of the host's buffer keeps what it held), any status, any sense,
// written or not, and, from the driver or the layer, any reported data
// length, driver error, SRB status and host adapter status; now and then
// it does not answer the next command at all. It keeps, by
// the place of each command in the drive's trace, whether the program was
// told that the command went well.
struct THostileDrive {
    TRandom R;
    int Odds;
    int Answered = 0;          // commands answered at random
    int Commands = 0;          // commands seen
    TSimDrive *Drive = nullptr;
    std::map<size_t, bool> ToldGood;

    THostileDrive(uint32_t seed, int odds) : R(seed ? seed : 1), Odds(odds) {}

    void Attach(TSimDrive *drive) {
        Drive = drive;
        drive->Hostile = [this](TSimAnswer &a) { Answer(a); };
        // A download sent in the alternate mode's fixed lengths is summed
        // over the image's own lengths, as a drive of that kind does.
        drive->ChecksumRule = TSimChecksumRule::Declared;
        drive->DeclaredLengths[0] = 0x400;
        drive->DeclaredLengths[1] = 0x310;
    }

    void Answer(TSimAnswer &a) {
        ++Commands;
        if (R.Chance(Odds)) {
            ++Answered;
            Scramble(a);
        }
        const bool good = a.Nt ? (a.DriverError == 0 || a.DriverError == ERROR_SEM_TIMEOUT ||
                                  a.DriverError == ERROR_IO_DEVICE) &&
                                     a.Status == 0
                               : a.AspiStatus == SS_COMP;
        ToldGood[Drive->Trace.size() - 1] = good;
    }

    void Scramble(TSimAnswer &a) {
        // Sometimes the next command gets no answer at all: lost in the
        // driver, held by the layer until the wait gives up (the abort then
        // takes), or refused at the selection; or it is answered late.
        if (R.Chance(4)) {
            TSimFault lost;
            lost.Nth = Drive->CommandCount + 1;
            lost.Times = 1;
            lost.Status = 0;
            const uint32_t how = R.Below(3);
            if (a.Nt) {
                static const DWORD errors[] = {ERROR_SEM_TIMEOUT, ERROR_IO_DEVICE, ERROR_DEVICE_NOT_CONNECTED};
                lost.DriverError = errors[how];
            } else if (how == 0) {
                lost.AspiCompletion = TSimFault::Never;
            } else if (how == 1) {
                lost.AspiUnanswered = true;
            } else {
                lost.AspiCompletion = TSimFault::Late;
                lost.LateMs = R.Below(40000);
            }
            Drive->Faults.push_back(lost);
        }
        if (a.Data && R.Chance(70)) {
            // The drive sends n bytes: anything, its own with a few changed,
            // or its own cut short.
            const DWORD n = R.Chance(40) ? a.Length : R.Below(a.Length + 1);
            const uint32_t how = R.Below(3);
            for (DWORD i = 0; i < a.Length; ++i) {
                if (i >= n) {
                    if (a.Prior) a.Data[i] = a.Prior[i];
                } else if (how == 0 || (how == 1 && R.Chance(3))) {
                    a.Data[i] = R.OddByte();
                }
            }
            if (a.Nt) a.Transferred = n;
        }
        if (R.Chance(40)) {
            static const BYTE statuses[] = {0, 0, 2, 2, 2, 0x08, 0x18, 0x28, 0x40};
            a.Status = R.Chance(80) ? statuses[R.Below(sizeof statuses)] : R.Byte();
        }
        if (R.Chance(40)) {
            RandomSense(R, a.Sense);
            a.SenseWritten = R.Chance(80);
        } else if (R.Chance(10)) {
            a.SenseWritten = !a.SenseWritten;
        }
        if (a.Nt) {
            if (R.Chance(25)) {
                const DWORD lengths[] = {0, a.Length, R.Below(a.Length + 1), a.Length + 1 + R.Below(0x20000),
                                         0xFFFFFFFFu};
                a.Transferred = lengths[R.Below(5)];
            }
            if (R.Chance(8)) {
                static const DWORD errors[] = {ERROR_SEM_TIMEOUT, ERROR_IO_DEVICE, ERROR_DEVICE_NOT_CONNECTED,
                                               ERROR_GEN_FAILURE, ERROR_INVALID_PARAMETER, ERROR_NOT_READY,
                                               ERROR_CRC};
                a.DriverError = errors[R.Below(sizeof errors / sizeof errors[0])];
            }
        } else {
            if (R.Chance(40)) {
                static const BYTE statuses[] = {SS_COMP, SS_COMP, SS_ERR, SS_ERR, SS_ABORTED, 0x80, 0x81, 0x82, 0xE0, 0xE1};
                a.AspiStatus = R.Chance(80) ? statuses[R.Below(sizeof statuses)] : R.Byte();
            }
            if (R.Chance(20)) a.HaStat = R.Chance(50) ? 0x11 : R.Byte();
        }
    }

    // What the program was told about the command at this place of the trace.
    bool Told(size_t index, const TSimTraceEntry &) const {
        const auto found = ToldGood.find(index);
        return found != ToldGood.end() && found->second;
    }
};

// The figures of a hostile sweep.
struct THostileTotals {
    int Runs = 0, Presses = 0, Commands = 0, Answered = 0;
    std::map<std::string, int> Outcomes;
};

// The share of commands a seed answers at random.
int HostileOdds(uint32_t seed) {
    static const int odds[] = {2, 5, 10, 20, 40, 100};
    return odds[seed % (sizeof odds / sizeof odds[0])];
}

// One drive on one transport that answers at random from the machine's
// start (discovery) through two presses of Start: no crash (the working
// buffers end on no-access pages), no commit unless every block was sent
// and the program was told each went well, "Firmware Verify ok!!" only
// over the image, at most one error box at start-up and per press.
// marker: the image is one for the model whose drive buffer must carry the
// design marker, so the update also reads the drive buffer.
void HostileRun(const TTestImage &image, bool marker, uint32_t seed, bool nt, THostileTotals &totals) {
    CAPTURE(seed);
    CAPTURE(nt);
    THostileDrive hostile(seed * 2654435761u + (nt ? 0x9E37u : 0u), HostileOdds(seed));
    TUpdateRig rig(nt, &image, true, [&hostile, marker](TSimDrive *d) {
        hostile.Attach(d);
        if (!marker) return;
        d->DriveBuffer.assign(65534, 0);
        const char text[] = "Quorvex Design";
        for (size_t i = 0; i + 1 < sizeof text; ++i) d->DriveBuffer[0x1000 + 2 * i] = static_cast<BYTE>(text[i]);
    });
    ++totals.Runs;

    // Start-up: the confirmation, maybe "Can't find the device to upgrade
    // !!", and at most one error box besides.
    int startupErrors = 0;
    for (const TFormFixture::Box &b : rig.Form->Boxes)
        if (b.Text.find("Can't find the device") == std::string::npos &&
            b.Text.find("This firmware updater only supports") == std::string::npos)
            ++startupErrors;
    CHECK(startupErrors <= 1);

    for (int press = 0; press < 2 && Form1->SelDevice->ItemCount() > 0 &&
                        IsWindowEnabled(Form1->BitBtn2->Handle);
         ++press) {
        CAPTURE(press);
        rig.Mark();
        hostile.ToldGood.clear();
        rig.Form->Answers = std::vector<int>(8, IDCANCEL);
        UpdateFlags.ImageHasDesignMarker = marker;
        rig.Start();
        ++totals.Presses;
        const std::string outcome =
            CheckRun(rig, [&hostile](size_t i, const TSimTraceEntry &e) { return hostile.Told(i, e); });
        ++totals.Outcomes[(nt ? "NT " : "9x ") + outcome];

        // Before a commit: every block of the image, in order, each told good.
        std::vector<int> blocks;
        for (size_t i = 0; i < rig.Drive->Trace.size(); ++i) {
            const TSimTraceEntry &e = rig.Drive->Trace[i];
            if (e.Kind == TSimCmd::FlashWriteBlock) blocks.push_back(e.Cdb[7]);
            if (e.Kind == TSimCmd::FlashCommit || e.Kind == TSimCmd::FlashRetry) {
                CHECK(blocks == std::vector<int>{0, 1});
                break;
            }
        }
    }
    totals.Commands += hostile.Commands;
    totals.Answered += hostile.Answered;
}

// Seeds per transport of the sweep below; VESK_HOSTILE_SEEDS asks for more.
uint32_t HostileSeeds() {
    char value[16] = {};
    if (GetEnvironmentVariableA("VESK_HOSTILE_SEEDS", value, sizeof value) > 0) {
        const unsigned long n = strtoul(value, nullptr, 10);
        if (n > 0) return static_cast<uint32_t>(n);
    }
    return 250;
}

}  // namespace

TEST_CASE("sweep: a hostile drive answers discovery, the probes and the update at random") {
    TTestImage image;
    TImageShape markerShape;
    markerShape.Product = "PLM-7004X DVD RW";
    TTestImage markerImage(markerShape);
    THostileTotals totals;
    const uint32_t seeds = HostileSeeds();
    for (uint32_t seed = 1; seed <= seeds; ++seed) {
        // Every third seed with the marker model's image.
        const bool marker = seed % 3 == 0;
        for (bool nt : {true, false}) HostileRun(marker ? markerImage : image, marker, seed, nt, totals);
    }
    printf("hostile drive: %u seeds x 2 transports, %d presses of Start, %d commands, %d answered at random\n%s",
           seeds, totals.Presses, totals.Commands, totals.Answered, Summary(totals.Outcomes).c_str());
    CHECK(totals.Presses > 0);
}
