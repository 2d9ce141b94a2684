// The download: block writes, the commit, its recovery on each transport,
// the commit test and the completion poll.
#include <doctest/doctest.h>
#include "update/Printing.h"
#include "support/UpdateRig.h"
#include <algorithm>
#include <functional>
#include <string.h>

namespace {

using namespace Expect;

// Takes the first list by value and appends the second, so callers can build an expected trace
// from a prefix and a poll tail without changing either argument.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// n TEST UNIT READYs of the poll and the one after it.
std::vector<std::string> Poll(int n) { return std::vector<std::string>(n + 1, TestUnitReady()); }

// True when any recorded sleep of the simulated machine lasted exactly ms; the rejected-commit
// table uses this to tell whether the 15-second wait was taken.
bool Waited(const TUpdateRig &r, DWORD ms) {
    const std::vector<DWORD> &s = r.Sim.Machine.Sleeps;
    return std::find(s.begin(), s.end(), ms) != s.end();
}

// Sets the simulated drive's commit refusal as a count and the sense key, ASC and ASCQ it reports,
// in the form the rejected-commit rows give them.
void RejectCommit(TSimDrive *d, int times, BYTE key, BYTE asc, BYTE ascq) {
    d->RejectCommitTimes = times;
    d->RejectCommitSense = TSimSense{key, asc, ascq};
}

}  // namespace

TEST_CASE("download: blocks, lengths and the commit") {
    TTestImage image;  // blocks of 0x400 and 0x310 bytes
    // The commit carries this checksum in its last field, so every expected commit below is built
    // from it.
    const WORD cs = image.Checksum;
    // Block 1 is preceded by a read of its bytes at 0xE000, the 16 bytes it keeps. Block 0 has no
    // such read.
    const std::vector<std::string> blocks = {FlashWrite(5, 0, 0x400, 0), ReadMemory38(1, 0xE000),
                                             FlashWrite(5, 1, 0x310, 0)};

    SUBCASE("normal mode: each block at its length, then the commit 0xE2 with the checksum") {
        TUpdateRig rig(true, &image);
        // Fills the 16 bytes at 0xE000 of block 1. Block 1 is only 0x310 long in normal mode, so
        // the write never reaches them, and the check below expects them unchanged.
        memset(&rig.Drive->Memory[1][0xE000], 0x3C, 16);
        rig.Mark();
        CHECK(Form1->FlashFirmware());
        // The commit's second field is 0xE0 plus the block count, so 0xE2 for two blocks. Poll(4)
        // expects five TEST UNIT READYs: four in the poll and one after it.
        CHECK(rig.Trace() == Join(Join(blocks, {FlashWrite(4, 0xE2, 0, cs)}), Poll(4)));
        CHECK(rig.Progress->Positions == std::vector<int>{0, 20, 40, 80, 70, 80});
        CHECK(rig.Progress->Ranges.back() == std::make_pair(0, 100));
        CHECK(rig.NewLog() == std::vector<std::string>{"Flashing .."});
        // Two seconds pass before the first block; none between blocks.
        CHECK(rig.Sim.Machine.Sleeps.front() == 2000u);
        // Trace entries 0 and 2 are the two block writes. Equal timestamps mean that the read
        // between them and the second write happened with no wait.
        CHECK(rig.Drive->Trace[0].AtMs == rig.Drive->Trace[2].AtMs);
        CHECK(rig.MemoryHoldsImage());
        CHECK(rig.Drive->Memory[1][0xE000] == 0x3C);  // kept bytes lie past the length sent
        CHECK(rig.BuffersBalanced());
    }

    SUBCASE("alternate mode: fixed lengths, zero fill and block 1's kept bytes") {
        TUpdateRig rig(true, &image);
        UpdateFlags.AlternateMode = true;
        // With the Declared rule the drive sums only the declared lengths, 0x400 and 0x310, not
        // the zero-filled transfer. The commit checksum therefore matches the image's own sum.
        rig.Drive->ChecksumRule = TSimChecksumRule::Declared;
        rig.Drive->DeclaredLengths[0] = 0x400;
        rig.Drive->DeclaredLengths[1] = 0x310;
        for (int i = 0; i < 16; ++i) rig.Drive->Memory[1][0xE000 + i] = static_cast<BYTE>(0xC0 + i);
        rig.Mark();
        CHECK(Form1->DownloadFirmware());
        // In alternate mode block 0 is always sent as 0xFFFE bytes and block 1 as 0xF000, whatever
        // the image's lengths. The read at 0xE000 still precedes block 1.
        CHECK(rig.Trace() == Join({FlashWrite(5, 0, 0xFFFE, 0), ReadMemory38(1, 0xE000),
                                   FlashWrite(5, 1, 0xF000, 0), FlashWrite(4, 0xE2, 0, cs)},
                                  Poll(4)));
        // What the drive received is now its memory.
        const BYTE *b0 = rig.Drive->Memory[0];
        const BYTE *b1 = rig.Drive->Memory[1];
        CHECK(rig.MemoryHoldsImage());
        // Between each declared length and the fixed transfer length the drive received zeros. The
        // only exception is block 1's 16 kept bytes at 0xE000 to 0xE00F.
        CHECK(std::all_of(b0 + 0x400, b0 + 0xFFFE, [](BYTE b) { return b == 0; }));
        CHECK(std::all_of(b1 + 0x310, b1 + 0xE000, [](BYTE b) { return b == 0; }));
        for (int i = 0; i < 16; ++i) CHECK(b1[0xE000 + i] == 0xC0 + i);
        CHECK(std::all_of(b1 + 0xE010, b1 + 0xF000, [](BYTE b) { return b == 0; }));
    }

    SUBCASE("alternate mode cuts long blocks; block 1 of 0xE000 or more keeps nothing") {
        TImageShape shape;
        shape.Lengths = {0x100, 0xF100, 0x200, 0xFFFF};
        TTestImage four(shape);
        TUpdateRig rig(true, &four);
        UpdateFlags.AlternateMode = true;
        // The checksum rule is turned off because the padded and cut lengths here would not match
        // any declared sum.
        rig.Drive->ChecksumRule = TSimChecksumRule::Off;
        rig.Mark();
        CHECK(Form1->FlashFirmware());
        // Trace of the four lengths: 0x100 becomes 0xFFFE, 0xF100 is cut to 0xF000, 0x200 becomes
        // 0xF000, and 0xFFFF is cut to 0xFFFE. Block 1's 0xF100 is at least 0xE000, so no read is
        // sent. The commit field is 0xE4 for four blocks.
        CHECK(rig.Trace() == Join({FlashWrite(5, 0, 0xFFFE, 0), FlashWrite(5, 1, 0xF000, 0),
                                   FlashWrite(5, 2, 0xF000, 0), FlashWrite(5, 3, 0xFFFE, 0),
                                   FlashWrite(4, 0xE4, 0, four.Checksum)},
                                  Poll(4)));
        CHECK(rig.Progress->Positions == std::vector<int>{0, 20, 20, 40, 60, 80, 70, 80});
    }

    // At exactly 0xE000 bytes block 1 leaves no room past its length, so normal mode skips the
    // read of kept bytes.
    SUBCASE("normal mode, block 1 of 0xE000 bytes: no read") {
        TImageShape shape;
        shape.Lengths = {0x100, 0xE000};
        TTestImage two(shape);
        TUpdateRig rig(true, &two);
        rig.Mark();
        CHECK(Form1->DownloadFirmware());
        CHECK(rig.Trace() == Join({FlashWrite(5, 0, 0x100, 0), FlashWrite(5, 1, 0xE000, 0),
                                   FlashWrite(4, 0xE2, 0, two.Checksum)},
                                  Poll(4)));
    }

    SUBCASE("scramble flag: only 1 descrambles the blocks sent") {
        TImageShape shape;
        shape.ScrambleFlag = 0x01;
        TTestImage scrambled(shape);
        // The pool hands out reusable rigs for the image, so each flag value gets a fresh run
        // without building a new window.
        TRigPool pool(&scrambled);
        for (BYTE flag : {BYTE(0x01), BYTE(0x07), BYTE(0x20)}) {
            CAPTURE(static_cast<int>(flag));
            TUpdateRig &rig = pool.Get(true);
            Form1->ScrambleFlag = flag;
            rig.Drive->ChecksumRule = TSimChecksumRule::Off;
            rig.Mark();
            CHECK(Form1->DownloadFirmware());
            // plain compares the drive's block 0 with the image's descrambled bytes. stored
            // compares it with the bytes as they sit in CurrentImage.
            const bool plain = memcmp(rig.Drive->Memory[0], scrambled.Plain[0].data(), 0x400) == 0;
            const bool stored = memcmp(rig.Drive->Memory[0], SlotBlock(CurrentImage, 0), 0x400) == 0;
            // Only flag 0x01 sends descrambled data. Both 0x07 and 0x20 send the stored bytes
            // unchanged.
            CHECK(plain == (flag == 0x01));
            CHECK(stored == (flag != 0x01));
        }
    }
}

TEST_CASE("download: failures and their lines") {
    TTestImage image;
    const WORD cs = image.Checksum;
    struct Row {
        const char *what;
        // True selects the pass-through transport and false the ASPI one, as in the transport
        // names of the rejected-commit rows.
        bool nt;
        std::function<void(TUpdateRig &)> setup;
        std::vector<std::string> sent;
        std::vector<std::string> log;  // after "Flashing .."
    };
    const Row rows[] = {
        {"transfer buffer not available", true,
         [](TUpdateRig &r) { r.Sim.Machine.FailAllocAfter = r.Sim.Machine.AllocCalls; }, {},
         {"Err:Memory allocation", "Err:Flash Fail!!"}},
        {"block 1's read at 0xE000 fails", true,
         [](TUpdateRig &r) {
             // A fault matched by kind on the memory read fails the read at 0xE000, after block 0
             // was written and before block 1.
             TSimFault f;
             f.Kind = TSimCmd::ReadMemory38;
             r.Drive->Faults.push_back(f);
         },
         {FlashWrite(5, 0, 0x400, 0), ReadMemory38(1, 0xE000)},
         {"Err:The firmware is not support this device!!(11)", "Err:Flash Fail!!"}},
        {"a block write fails (pass-through: check condition)", true,
         [](TUpdateRig &r) {
             TSimFault f;
             // Nth is counted from the drive's current command count. The third command from here
             // is block 1's write, after block 0 and the read.
             f.Nth = r.Drive->CommandCount + 3;
             r.Drive->Faults.push_back(f);
         },
         {FlashWrite(5, 0, 0x400, 0), ReadMemory38(1, 0xE000), FlashWrite(5, 1, 0x310, 0)},
         {"Status:0x2 ; Err:Flash command(W) has problems.", "Err:Flash Fail!!"}},
        {"a block write fails (ASPI: SS_ERR)", false,
         [](TUpdateRig &r) {
             TSimFault f;
             // On ASPI the first block write fails, so only block 0's write appears. The reported
             // status is 0x4 here where pass-through reports 0x2.
             f.Kind = TSimCmd::FlashWriteBlock;
             r.Drive->Faults.push_back(f);
         },
         {FlashWrite(5, 0, 0x400, 0)},
         {"Status:0x4 ; Err:Flash command(W) has problems.", "Err:Flash Fail!!"}},
        // No block is sent and the drive refuses a commit of nothing.
        {"block count 0", true, [](TUpdateRig &) { Form1->BlockCount = 0; },
         {FlashWrite(4, 0xE0, 0, cs), FlashWrite(5, 0xE0, 0, cs)},
         {"Status:2;SenseCode:5 : 24 : 0;", "Err:Flash Fail.", "Err:Flash Fail!!"}},
    };
    SUBCASE("each failure") {
        TRigPool pool(&image);
        for (const Row &row : rows) {
            const std::string what = row.what;
            CAPTURE(what);
            // Rigs are taken per row's transport, so rows may alternate between pass-through and
            // ASPI without rebuilding.
            TUpdateRig &rig = pool.Get(row.nt);
            row.setup(rig);
            rig.Mark();
            // Every row must make FlashFirmware report failure and leave exactly the row's
            // commands and log lines behind.
            CHECK_FALSE(Form1->FlashFirmware());
            CHECK(rig.Trace() == row.sent);
            CHECK(rig.NewLog() == Join({"Flashing .."}, row.log));
            CHECK(rig.BuffersBalanced());
        }
    }

    SUBCASE("block count 0 shows 70 right after 20") {
        TUpdateRig rig(true, &image);
        Form1->BlockCount = 0;
        rig.Mark();
        Form1->FlashFirmware();
        // With no blocks the bar goes from 20 straight to 70, with no per-block positions between.
        CHECK(rig.Progress->Positions == std::vector<int>{0, 20, 70});
    }
}

TEST_CASE("download: a rejected commit on each transport") {
    TTestImage image;
    const WORD cs = image.Checksum;
    const std::vector<std::string> blocks = {FlashWrite(5, 0, 0x400, 0), ReadMemory38(1, 0xE000),
                                             FlashWrite(5, 1, 0x310, 0), FlashWrite(4, 0xE2, 0, cs)};
    // retry repeats the commit with 5 in the first field. second is the other commit form, 0xF2,
    // which is 0xE2 plus 0x10.
    const std::string retry = FlashWrite(5, 0xE2, 0, cs), second = FlashWrite(5, 0xF2, 0, cs);
    const std::string tur = TestUnitReady(), sense = RequestSense();
    struct Row {
        const char *what;
        bool nt;
        int times;
        TSimSense reject;
        bool medium;
        std::vector<std::string> after;  // after the commit
        bool waited15s;
        std::vector<std::string> log;    // after "Flashing .."
    };
    const std::vector<std::string> fail;
    // On pass-through the retry follows the refused commit directly. On ASPI each commit form is
    // preceded by a TEST UNIT READY, and a REQUEST SENSE then decides the outcome.
    const Row rows[] = {
        {"pass-through, 5/1A/00 twice: second form, no wait", true, 2, {5, 0x1A, 0}, false,
         Join({retry, tur, second}, Poll(4)), false, {}},
        {"pass-through, 5/1A/00 once: the retry is taken, then the wait", true, 1, {5, 0x1A, 0},
         false, Join({retry}, Poll(1)), true, {}},
        {"pass-through, 5/24/00 twice: fails", true, 2, {5, 0x24, 0}, true, {retry}, true,
         {"Status:2;SenseCode:5 : 24 : 0;", "Err:Flash Fail.", "Err:Flash Fail!!"}},
        {"pass-through, NOT READY: no retry, accepted", true, 1, {2, 0x04, 0x01}, false, Poll(1),
         false, {}},
        {"pass-through, medium error: no retry, fails", true, 1, {3, 0x0C, 0}, false, {}, false,
         {"Status:2;SenseCode:3 : c : 0;", "Err:Flash Fail.", "Err:Flash Fail!!"}},
        {"ASPI, 5/1A/00 twice: second form, then the wait", false, 2, {5, 0x1A, 0}, false,
         Join({tur, retry, tur, second, tur, sense}, Poll(1)), true, {}},
        {"ASPI, 5/1A/00 to the end: ASCQ 0 passes", false, 3, {5, 0x1A, 0}, true,
         Join({tur, retry, tur, second, tur, sense}, Poll(1)), true, {}},
        {"ASPI, 5/24/00 twice: ASCQ 0 passes", false, 2, {5, 0x24, 0}, true,
         Join({tur, retry, tur, sense}, Poll(1)), true, {}},
        {"ASPI, 5/26/01 twice: fails", false, 2, {5, 0x26, 1}, true, {tur, retry, tur, sense}, true,
         {"Status:4;SenseCode:5 : 26 : 1;", "Err:Flash Fail.", "Err:Flash Fail!!"}},
        {"ASPI, NOT READY: no retry, accepted", false, 1, {2, 0x04, 0x01}, false,
         Join({tur, sense}, Poll(1)), false, {}},
    };
    TRigPool pool(&image);
    for (const Row &row : rows) {
        const std::string what = row.what;
        CAPTURE(what);
        TUpdateRig &rig = pool.Get(row.nt);
        RejectCommit(rig.Drive, row.times, row.reject.Key, row.reject.Asc, row.reject.Ascq);
        // The medium column is inverted into NoMedium, so rows with true run against a drive that
        // holds a disc.
        rig.Drive->NoMedium = !row.medium;
        rig.Mark();
        const bool ok = Form1->FlashFirmware();
        // A row expects success exactly when it lists no error lines after "Flashing ..".
        CHECK(ok == row.log.empty());
        // FirstDifference is empty for equal traces and otherwise describes the first mismatch,
        // which becomes the failure message.
        CHECK_MESSAGE(FirstDifference(rig.Trace(), Join(blocks, row.after)).empty(),
                      FirstDifference(rig.Trace(), Join(blocks, row.after)));
        CHECK(Waited(rig, 15000) == row.waited15s);
        CHECK(rig.NewLog() == Join({"Flashing .."}, row.log));
        CHECK(rig.BuffersBalanced());
    }
}

TEST_CASE("download: the completion poll") {
    TTestImage image;
    SUBCASE("a drive with a disc is back when TEST UNIT READY succeeds") {
        TUpdateRig rig(true, &image);
        rig.Drive->NoMedium = false;
        rig.Mark();
        CHECK(Form1->DownloadFirmware());
        const std::vector<const TSimTraceEntry *> polls = rig.Commands(TSimCmd::TestUnitReady);
        // Five TEST UNIT READYs: four in the poll and one after it.
        REQUIRE(polls.size() == 5);
        // The fourth test succeeds after the third saw NOT READY (key 2), so the poll ends on
        // success.
        CHECK(polls[3]->Status == 0);
        CHECK(polls[2]->Sense.Key == 2);
    }
    SUBCASE("no disc: 2/3A ends the poll at once") {
        TUpdateRig rig(true, &image);
        // With no programming time and no disc the first poll answer is 2/3A. Only that test and
        // the one after the poll are sent, with no one-second wait.
        rig.Drive->ProgrammingMs = 0;
        rig.Mark();
        CHECK(Form1->DownloadFirmware());
        CHECK(rig.Commands(TSimCmd::TestUnitReady).size() == 2);
        CHECK(std::count(rig.Sim.Machine.Sleeps.begin(), rig.Sim.Machine.Sleeps.end(), 1000u) == 0);
    }
    SUBCASE("the drive never comes back") {
        for (bool nt : {true, false}) {
            CAPTURE(nt);
            // The drive never comes back: the poll gives up at the first test at
            // which 121 seconds are counted.
            TUpdateRig rig(nt, &image);
            // One hour of programming outlasts the poll's limit, so the drive is still NOT READY
            // at every test.
            rig.Drive->ProgrammingMs = 3600 * 1000;
            rig.Mark();
            CHECK_FALSE(Form1->FlashFirmware());
            std::vector<const TSimTraceEntry *> polls = rig.Commands(TSimCmd::TestUnitReady);
            // The ASPI path's commit test sends one before the poll.
            REQUIRE(polls.size() == (nt ? 122u : 123u));
            // Dropping ASPI's commit-test TEST UNIT READY leaves only the poll's 122 tests, with
            // 121 one-second sleeps between first and last.
            if (!nt) polls.erase(polls.begin());
            CHECK(polls.back()->AtMs - polls.front()->AtMs == 121000u);
            CHECK(std::count(rig.Sim.Machine.Sleeps.begin(), rig.Sim.Machine.Sleeps.end(), 1000u) == 121);
            const std::string timeout = nt ? "Time Out Status:1;Debug:Trigger_SenseCode:2 : 4 : 1;"
                                           : "Time Out Status:2;Status:1;Debug:Trigger_SenseCode:2 : 4 : 1;";
            CHECK(rig.NewLog() == std::vector<std::string>{"Flashing ..", timeout,
                                                           "Err:Flash error,time out 120 Sec",
                                                           "Err:Flash Fail!!"});
            // The run ends on a TEST UNIT READY, so nothing is sent after the timeout.
            CHECK(rig.Drive->Trace.back().Kind == TSimCmd::TestUnitReady);
            CHECK(rig.BuffersBalanced());
        }
    }
}
