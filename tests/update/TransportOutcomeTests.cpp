// How the transport's own faults change an update: a pass-through command
// that times out or fails in the driver without a SCSI status, buffers an
// adapter cannot take, a time of day that is set during the completion
// poll, and ASPI requests that end without an answer from the drive.
#include <doctest/doctest.h>
#include "update/Printing.h"
#include "support/UpdateRig.h"
#include <algorithm>
#include <string.h>

namespace {

// The drive's own bytes at block 1, offset 0xE000, which the alternate
// download carries along in block 1.
BYTE KeptByte(int i) { return static_cast<BYTE>(0xC0 + i); }

// The download of the alternate mode sends block 1 with its tail, so the
// 16 bytes read from the drive reach the flash.
void AlternateDownload(TUpdateRig &rig) {
    UpdateFlags.AlternateMode = true;
    rig.Drive->ChecksumRule = TSimChecksumRule::Declared;
    for (size_t i = 0; i < rig.Plain.size(); ++i)
        rig.Drive->DeclaredLengths[i] = static_cast<WORD>(rig.Plain[i].size());
    for (int i = 0; i < 16; ++i) rig.Drive->Memory[1][0xE000 + i] = KeptByte(i);
}

// Download, then verification, as the update runs them; the outcome is the
// last line logged, or "verified". backWhenPolled: the drive had finished
// programming when the completion poll ended.
std::string FlashAndVerify(TUpdateRig &rig, bool &backWhenPolled) {
    backWhenPolled = false;
    if (!Form1->FlashFirmware()) return "Err:Flash Fail!!";
    backWhenPolled = rig.Drive->Ready();
    return Form1->VerifyFirmware() ? "verified" : "Err:Verify NG !!";
}

bool Logged(const TUpdateRig &rig, const std::string &line) {
    const std::vector<std::string> log = rig.NewLog();
    return std::find(log.begin(), log.end(), line) != log.end();
}

}  // namespace

TEST_CASE("pass-through: a command that ends in 121 or 1117 counts only with a SCSI status") {
    enum Where { BlockWrite, Block1Read, Commit, PollTest, ReadBack };
    struct TOutcome {
        const char *Name;
        Where At;
        // Without a status written (with one, every run is verified).
        const char *Outcome;
        const char *Line;        // logged on the way, or null
        bool Committed;
    };
    const TOutcome outcomes[] = {
        {"a block write", BlockWrite, "Err:Flash Fail!!",
         "Status:0x4 ; Err:Flash command(W) has problems.", false},
        {"the block-1 read", Block1Read, "Err:Flash Fail!!",
         "Err:The firmware is not support this device!!(11)", false},
        // The drive never saw the commit. Timed out: nothing programmed, so
        // the poll ends at once and the read-back finds the erased flash.
        // Failed in the driver (1117): the drive, still there and ready,
        // never took it, and the download fails at once (see below).
        {"the commit", Commit, "Err:Verify NG !!", nullptr, false},
        // Not ready: the poll goes on until the drive is back.
        {"a poll TEST UNIT READY", PollTest, "verified", nullptr, true},
        {"a read-back read", ReadBack, "Err:Verify NG !!", nullptr, true},
    };

    TTestImage image;
    TRigPool pool(&image, true);
    for (const TOutcome &o : outcomes) {
        for (DWORD error : {DWORD(ERROR_SEM_TIMEOUT), DWORD(ERROR_IO_DEVICE)}) {
            for (bool written : {true, false}) {
                const std::string where = o.Name;
                CAPTURE(where);
                CAPTURE(error);
                CAPTURE(written);
                TUpdateRig &rig = pool.Get(true);
                AlternateDownload(rig);

                TSimFault lost;
                lost.Status = 0;  // the drive answers as it would; only the driver fails
                lost.DriverError = error;
                lost.DriverWritesStatus = written;
                lost.Times = 1;
                switch (o.At) {
                case BlockWrite: lost.Kind = TSimCmd::FlashWriteBlock; break;
                case Block1Read: lost.Kind = TSimCmd::ReadMemory38; break;
                case Commit: lost.Kind = TSimCmd::FlashCommit; break;
                case PollTest: lost.Kind = TSimCmd::TestUnitReady; break;
                case ReadBack: {
                    // The first memory read is the block-1 rule's; the next
                    // one is the read-back's first.
                    TSimFault pass;
                    pass.Kind = TSimCmd::ReadMemory38;
                    pass.Status = 0;
                    pass.Times = 1;
                    rig.Drive->Faults.push_back(pass);
                    lost.Kind = TSimCmd::ReadMemory38;
                    break;
                }
                }
                rig.Drive->Faults.push_back(lost);
                rig.Mark();

                bool backWhenPolled;
                const std::string outcome = FlashAndVerify(rig, backWhenPolled);
                // A read-back read that failed in the driver (1117 without a
                // status) sends the verification back to the readiness wait
                // and the read-back starts again; one that timed out fails it.
                const bool readAgain = o.At == ReadBack && error == ERROR_IO_DEVICE;
                const bool commitLost = o.At == Commit && error == ERROR_IO_DEVICE;
                CHECK(outcome == (written || readAgain ? "verified" : commitLost ? "Err:Flash Fail!!" : o.Outcome));
                if (!written && o.Line) CHECK(Logged(rig, o.Line));
                const bool committed = written || o.Committed;
                CHECK((rig.Drive->CommitCount == 1) == committed);
                // The drive's own bytes stay in its flash, never zeros.
                for (int i = 0; i < 16; ++i) CHECK(rig.Drive->Memory[1][0xE000 + i] == KeptByte(i));
                if (committed) {
                    // The poll ended only when the drive was back.
                    CHECK(backWhenPolled);
                } else {
                    CHECK(rig.Drive->Count(TSimCmd::FlashCommit) == (o.At == Commit ? 1 : 0));
                }
                // The driver's own failures show no message box.
                CHECK(rig.NewBoxes().empty());
                CHECK(rig.BuffersBalanced());
            }
        }
    }
}

TEST_CASE("a commit that fails in the driver: its cause logged, and polled only when the drive may have taken it") {
    struct TRow {
        const char *Name;
        DWORD Error;
        bool DriveTakesIt;   // the drive took the commit before the driver failed it
        bool Leaves;         // ...and the drive reset and left (back after 5 s)
        const char *Outcome;
    };
    const TRow rows[] = {
        // Still there on the same handle, and ready: it never took it.
        {"still there", ERROR_INVALID_FUNCTION, false, false, "Err:Flash Fail!!"},
        {"still there (1117)", ERROR_IO_DEVICE, false, false, "Err:Flash Fail!!"},
        // Still there, and busy programming: polled until it is done.
        {"still there, programming", ERROR_GEN_FAILURE, true, false, "verified"},
        // Gone: let go, found again, verified by what it holds.
        {"gone, having taken it", ERROR_DEVICE_NOT_CONNECTED, true, true, "verified"},
        {"gone, without it", ERROR_DEV_NOT_EXIST, false, true, "Err:Verify NG !!"},
    };
    TTestImage image;
    TRigPool pool(&image);
    for (const TRow &row : rows) {
        const std::string name = row.Name;
        CAPTURE(name);
        TUpdateRig &rig = pool.Get(true);
        TSimFault lost;
        lost.Kind = TSimCmd::FlashCommit;
        lost.Status = 0;
        lost.Times = 1;
        lost.DriverError = row.Error;
        lost.DriverWritesStatus = row.DriveTakesIt;
        lost.Leaves = row.Leaves;
        lost.AwayMs = 5000;
        rig.Drive->Faults.push_back(lost);
        rig.Mark();

        bool backWhenPolled;
        CHECK(FlashAndVerify(rig, backWhenPolled) == row.Outcome);
        char text[128];
        REQUIRE(::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, row.Error, 0,
                                 text, sizeof text, nullptr) > 0);
        std::string cause = text;
        while (!cause.empty() && (cause.back() == '\r' || cause.back() == '\n' || cause.back() == ' '))
            cause.pop_back();
        const std::vector<std::string> log = rig.NewLog();
        const auto at = std::find(log.begin(), log.end(), "Err:Flash commit failed: " + cause);
        REQUIRE(at != log.end());
        CHECK(rig.NewBoxes().empty());
        CHECK(rig.Drive->CommitCount == (row.DriveTakesIt ? 1 : 0));
        if (std::string(row.Outcome) == "Err:Flash Fail!!") {
            // One TEST UNIT READY on the same handle, no poll.
            CHECK(at + 1 != log.end());
            CHECK(log.back() == "Err:Flash Fail!!");
            const TSimTraceEntry *commit = rig.Drive->Last(TSimCmd::FlashCommit);
            int testsAfter = 0;
            for (const TSimTraceEntry &e : rig.Drive->Trace)
                if (e.Kind == TSimCmd::TestUnitReady && e.AtMs >= commit->AtMs) ++testsAfter;
            CHECK(testsAfter == 1);
        } else {
            CHECK(backWhenPolled);
        }
    }
}

TEST_CASE("completion poll: setting the time of day moves neither end of the 120 seconds") {
    struct TCase {
        const char *Name;
        int64_t StepSeconds;    // the time of day set by this much during the poll
        bool Wraps;             // the tick count wraps during the poll
    };
    const TCase cases[] = {
        {"set back 1 s", -1, false},
        {"set back 1 h", -3600, false},
        {"set forward 1 h", 3600, false},
        {"tick count wraps", 0, true},
    };
    TTestImage image;
    TRigPool pool(&image);
    for (const TCase &c : cases) {
        for (bool back : {true, false}) {
            const std::string name = c.Name;
            CAPTURE(name);
            CAPTURE(back);
            TUpdateRig &rig = pool.Get(true);
            TSimClock &clock = rig.Sim.Machine.Clock;
            clock.CalendarSteps.clear();
            clock.TickBase = 0;
            // The poll starts after the 2 s before the first block; the step
            // (or the wrap) comes 5.5 s into it.
            const uint64_t during = clock.NowMs() + 2000 + 5500;
            if (c.StepSeconds) clock.StepCalendar(c.StepSeconds, during);
            if (c.Wraps) clock.TickBase = static_cast<DWORD>(0 - static_cast<DWORD>(during));
            rig.Drive->ProgrammingMs = back ? 60000 : 3600 * 1000;
            rig.Mark();

            const bool flashed = Form1->FlashFirmware();
            std::vector<const TSimTraceEntry *> polls = rig.Commands(TSimCmd::TestUnitReady);
            REQUIRE(polls.size() >= 2);
            const uint64_t polled = polls.back()->AtMs - polls.front()->AtMs;
            if (back) {
                // Back after 60 s: the poll waited for it.
                CHECK(flashed);
                CHECK(polled == 60000u);
            } else {
                // The real time-out: at the first test at which 121 seconds
                // are counted.
                CHECK_FALSE(flashed);
                CHECK(polls.size() == 122u);
                CHECK(polled == 121000u);
                CHECK(Logged(rig, "Err:Flash error,time out 120 Sec"));
            }
        }
    }
}

TEST_CASE("ASPI: a test without an answer after the commit is not a drive that is back") {
    // No disc: STOP PLAY/SCAN ends 2/3A/00. After the commit the drive does
    // not answer its first tests while it programs (the layer writes no
    // sense for them), answers NOT READY after that, and is back, with no
    // medium, 118 s after the commit.
    TTestImage image;
    TUpdateRig rig(false, &image);
    rig.Drive->ProgrammingMs = 118000;
    TSimFault stop;
    stop.Kind = TSimCmd::StopPlayScan;
    stop.Times = 1;
    stop.Sense = TSimSense{2, 0x3A, 0};
    TSimFault quiet;
    quiet.Kind = TSimCmd::TestUnitReady;
    quiet.Times = 5;
    quiet.AspiUnanswered = true;
    rig.Drive->Faults = {stop, quiet};
    rig.Start();

    CHECK(rig.NewLog() == std::vector<std::string>{"Flashing ..", "Flash Complete!!", "Firmware Verify ok!!"});
    CHECK(rig.MemoryHoldsImage());
    // The poll ended at the drive's first answer of "no medium", when it
    // had finished; nothing of the read-back went out before.
    const TSimTraceEntry *commit = rig.Drive->Last(TSimCmd::FlashCommit);
    REQUIRE(commit);
    uint64_t backAt = 0;
    int unanswered = 0;
    for (const TSimTraceEntry *e = commit; e <= &rig.Drive->Trace.back(); ++e) {
        if (e->Kind == TSimCmd::TestUnitReady && e->Faulted) ++unanswered;
        if (!backAt && e->Kind == TSimCmd::TestUnitReady && e->Status == 2 && e->Sense.Asc == 0x3A)
            backAt = e->AtMs;
        if (e->Kind == TSimCmd::ReadMemory38) CHECK(e->AtMs >= commit->AtMs + 118000);
    }
    CHECK(unanswered == 5);
    CHECK(backAt >= commit->AtMs + 118000);
    CHECK(backAt < commit->AtMs + 120000);
}

TEST_CASE("adapter alignment rules: a complete update passes on both transports") {
    // Stack areas of the 32-bit program may be only 2- or 4-byte aligned;
    // only that build shows this in full.
    TTestImage image;
    for (bool nt : {true, false}) {
        for (DWORD mask : {1u, 3u, 15u}) {
            CAPTURE(nt);
            CAPTURE(mask);
            TUpdateRig rig(nt, &image, false, [mask](TSimDrive *d) { d->AlignmentMask = mask; });
            REQUIRE(Atapi.DeviceCount == 1);
            rig.Start();
            const std::vector<std::string> log = rig.NewLog();
            REQUIRE_FALSE(log.empty());
            CHECK(log.back() == "Firmware Verify ok!!");
            CHECK(rig.MemoryHoldsImage());
            for (const TSimIoctl &call : rig.Sim.Machine.Ioctls) CHECK(call.Error == 0);
            for (const TSimAspiCall &call : rig.Sim.Machine.AspiCalls())
                CHECK(call.StatusAfter != SIM_SS_BUFFER_ALIGN);
        }
    }
}

TEST_CASE("working buffers of the program come page-aligned") {
    for (DWORD size : {80u, 256u, 65536u}) {
        CAPTURE(size);
        void *buffer = OsReal.AllocBuffer(size);
        REQUIRE(buffer);
        CHECK((reinterpret_cast<uintptr_t>(buffer) & 4095) == 0);
        OsReal.FreeBuffer(buffer);
    }
}
