// The boot region refresh: the descriptor tests, the comparison in 256-byte
// reads, the rewrite in pieces of at most 128 bytes and the reads that
// confirm it before anything is programmed.
#include <doctest/doctest.h>
#include "update/Printing.h"
#include "support/UpdateRig.h"
#include <algorithm>
#include <functional>
#include <string.h>

namespace {

// Fills the boot descriptor as the refresh reads it: two signature bytes at 0 and 1, the block at
// 4, then start and length as big-endian words at 5..6 and 7..8; every other byte is zero.
void Describe(TSimDrive *d, BYTE first, BYTE second, BYTE block, WORD start, WORD length) {
    memset(d->BootDescriptor, 0, sizeof d->BootDescriptor);
    d->BootDescriptor[0] = first;
    d->BootDescriptor[1] = second;
    d->BootDescriptor[4] = block;
    d->BootDescriptor[5] = static_cast<BYTE>(start >> 8);
    d->BootDescriptor[6] = static_cast<BYTE>(start);
    d->BootDescriptor[7] = static_cast<BYTE>(length >> 8);
    d->BootDescriptor[8] = static_cast<BYTE>(length);
}

void Region(TSimDrive *d, BYTE block, WORD start, WORD length) {
    // 0x55 then 0xDD is the signature the rows treat as valid; the same bytes swapped, or a wrong
    // second byte, leave the region untouched.
    Describe(d, 0x55, 0xDD, block, start, length);
}

// What block b of the image buffer holds: blocks 0..b of the window's image
// laid over each other, as stored (descrambling is up to the caller).
std::vector<BYTE> Expected(int b) {
    // Starts as 64 KiB of zeros, so offsets beyond every block's length compare with zero.
    std::vector<BYTE> buffer(65536, 0);
    // Each block is copied from offset 0, so later blocks cover earlier ones. Example with block 0
    // at 0x400 and block 1 at 0x310: Expected(1) holds block 1 up to 0x30F, block 0's bytes from
    // 0x310 to 0x3FF, and zeros from 0x400. This reads CurrentImage and Form1's lengths, so the
    // window must be made.
    for (int k = 0; k <= b; ++k) memcpy(buffer.data(), SlotBlock(CurrentImage, k), Form1->BlockLength[k]);
    return buffer;
}

// The drive already holds the expected bytes of a region.
void Holds(TSimDrive *d, BYTE block, WORD start, DWORD length, const std::vector<BYTE> &bytes) {
    // Copies from the same offset in bytes as in the drive's block, so the region matches Expected
    // at its own addresses.
    memcpy(&d->Memory[block][start], bytes.data() + start, length);
}

}  // namespace

TEST_CASE("boot region: what is read and written for each descriptor") {
    using namespace Expect;
    struct Row {
        const char *what;
        bool nt;
        std::function<void(TUpdateRig &)> setup;
        std::vector<std::string> sent;  // after the descriptor read
        std::vector<std::string> log;
        bool result;
    };
    // An empty list: nothing at all sent after the descriptor read.
    const std::vector<std::string> nothing;
    const Row rows[] = {
        {"a region of 0x100 that matches", true,
         [](TUpdateRig &r) {
             Region(r.Drive, 0, 0x100, 0x100);
             // The drive already matches, so a single 256-byte comparison read is all the refresh
             // sends.
             Holds(r.Drive, 0, 0x100, 0x100, Expected(0));
         },
         {ReadMemory38(0, 0x100)}, {}, true},
        {"0x180 bytes differing in their last 128", true,
         [](TUpdateRig &r) {
             Region(r.Drive, 0, 0x80, 0x180);
             // The first 256-byte read matches and the second, reaching past the region, differs,
             // so all 0x180 bytes are written in three 128-byte pieces and read again.
             Holds(r.Drive, 0, 0x80, 0x100, Expected(0));
         },
         {ReadMemory38(0, 0x80), ReadMemory38(0, 0x180), WriteMemory(0, 0x80, 128),
          WriteMemory(0, 0x100, 128), WriteMemory(0, 0x180, 128),
          ReadMemory38(0, 0x80), ReadMemory38(0, 0x180)},  // the rewrite confirmed
         {}, true},
        {"300 bytes differing in the first byte", true,
         [](TUpdateRig &r) { Region(r.Drive, 0, 0x10, 300); },
         {ReadMemory38(0, 0x10), WriteMemory(0, 0x10, 128), WriteMemory(0, 0x90, 128),
          WriteMemory(0, 0x110, 44), ReadMemory38(0, 0x10), ReadMemory38(0, 0x110)},
         {}, true},
        {"the 0x32 reads when the probe chose them", true,
         [](TUpdateRig &r) {
             // Set after Get, so the next Reset puts UpdateFlags back and this choice does not
             // carry into later rows.
             UpdateFlags.UseReadMemory32 = true;
             Region(r.Drive, 1, 0x20, 0x10);
         },
         {ReadMemory32(1, 0x20), WriteMemory(1, 0x20, 16), ReadMemory32(1, 0x20)}, {}, true},
        {"block number 8", true, [](TUpdateRig &r) { Region(r.Drive, 8, 0, 0x100); }, nothing, {},
         true},
        {"block number 0xFF", true, [](TUpdateRig &r) { Region(r.Drive, 0xFF, 0, 0x100); },
         nothing, {}, true},
        {"signature bytes the other way round", true,
         [](TUpdateRig &r) { Describe(r.Drive, 0xDD, 0x55, 0, 0, 0x100); }, nothing, {}, true},
        {"second signature byte wrong", true,
         [](TUpdateRig &r) { Describe(r.Drive, 0x55, 0xD0, 0, 0, 0x100); }, nothing, {}, true},
        {"length 0", true, [](TUpdateRig &r) { Region(r.Drive, 0, 0x100, 0); }, nothing, {}, true},
        {"a region reaching past the end of its block", true,
         [](TUpdateRig &r) { Region(r.Drive, 0, 0xFF01, 0x100); }, nothing, {}, true},
        {"a region ending exactly at the end of its block", true,
         [](TUpdateRig &r) { Region(r.Drive, 0, 0xFF00, 0x100); },
         {ReadMemory38(0, 0xFF00), WriteMemory(0, 0xFF00, 128), WriteMemory(0, 0xFF80, 128),
          ReadMemory38(0, 0xFF00)},
         {}, true},
        {"descriptor read fails without data", true,
         [](TUpdateRig &r) {
             Region(r.Drive, 0, 0, 0x100);
             TSimFault f;
             f.Kind = TSimCmd::ReadBootDescriptor;
             r.Drive->Faults.push_back(f);
         },
         nothing, {}, true},
        {"descriptor delivered with a failure status (ASPI)", false,
         [](TUpdateRig &r) {
             Region(r.Drive, 0, 0, 0x10);
             TSimFault f;
             f.Kind = TSimCmd::ReadBootDescriptor;
             f.Status = 0;
             f.AspiStatus = SS_ERR;
             r.Drive->Faults.push_back(f);
         },
         {ReadMemory38(0, 0), WriteMemory(0, 0, 16), ReadMemory38(0, 0)}, {}, true},
        {"descriptor delivered, then the driver fails (status 0)", true,
         [](TUpdateRig &r) {
             Region(r.Drive, 0, 0, 0x10);
             TSimFault f;
             f.Kind = TSimCmd::ReadBootDescriptor;
             f.Status = 0;
             f.DriverError = ERROR_INVALID_FUNCTION;
             f.DriverWritesStatus = true;
             r.Drive->Faults.push_back(f);
         },
         nothing, {}, true},
        {"first comparison read fails", true,
         [](TUpdateRig &r) {
             Region(r.Drive, 0, 0, 0x100);
             TSimFault f;
             f.Kind = TSimCmd::ReadMemory38;
             r.Drive->Faults.push_back(f);
         },
         {ReadMemory38(0, 0)}, {}, true},
        {"second comparison read fails", true,
         [](TUpdateRig &r) {
             Region(r.Drive, 0, 0, 0x200);
             Holds(r.Drive, 0, 0, 0x100, Expected(0));
             TSimFault f;
             f.Kind = TSimCmd::ReadMemory38;
             // Counted on from the commands already sent: the descriptor read, the first
             // comparison read, then this one.
             f.Nth = r.Drive->CommandCount + 3;
             r.Drive->Faults.push_back(f);
         },
         {ReadMemory38(0, 0), ReadMemory38(0, 0x100)}, {}, true},
        {"past the block's length: the earlier block's bytes", true,
         [](TUpdateRig &r) {
             Region(r.Drive, 1, 0x300, 0x100);  // block 1 is 0x310 bytes, block 0 0x400
             // Block 1 is 0x310 bytes, so 0x300..0x3FF covers its last 16 bytes and then block 0's
             // bytes beneath.
             Holds(r.Drive, 1, 0x300, 0x100, Expected(1));
         },
         {ReadMemory38(1, 0x300)}, {}, true},
        {"past every block: zeros", true,
         [](TUpdateRig &r) {
             Region(r.Drive, 1, 0x400, 0x20);
             memset(&r.Drive->Memory[1][0x400], 0, 0x20);
         },
         {ReadMemory38(1, 0x400)}, {}, true},
        {"a block of length 0 compares with the earlier block", true,
         [](TUpdateRig &r) {
             // Only this row's window sees the zero length; the next Get calls Reset, which loads
             // the descriptor again.
             Form1->BlockLength[1] = 0;
             Region(r.Drive, 1, 0, 0x100);
             Holds(r.Drive, 1, 0, 0x100, Expected(0));
         },
         {ReadMemory38(1, 0)}, {}, true},
        {"image buffer not available", true,
         [](TUpdateRig &r) { r.Sim.Machine.FailAllocAfter = r.Sim.Machine.AllocCalls; }, nothing,
         {"Err:Memory allocation"}, false},
        {"drive buffer not available", true,
         [](TUpdateRig &r) { r.Sim.Machine.FailAllocAfter = r.Sim.Machine.AllocCalls + 1; },
         nothing, {"Err:Memory allocation"}, false},
    };

    TTestImage image;
    TRigPool pool(&image);
    for (const Row &row : rows) {
        const std::string what = row.what;
        CAPTURE(what);
        TUpdateRig &rig = pool.Get(row.nt);
        // Setup runs before Mark, so whatever it sends or logs is not counted.
        row.setup(rig);
        rig.Mark();
        CHECK(Form1->RefreshBootRegion() == row.result);

        std::vector<std::string> want;
        // Every row that returns true starts with the descriptor read; a row that fails returns
        // before sending anything.
        if (row.result) want.push_back(ReadBootDescriptor());
        want.insert(want.end(), row.sent.begin(), row.sent.end());
        CHECK_MESSAGE(FirstDifference(rig.Trace(), want).empty(), FirstDifference(rig.Trace(), want));
        CHECK(rig.NewLog() == row.log);
        CHECK(rig.BuffersBalanced());

        // A rewritten region now holds the image's bytes.
        if (!rig.Commands(TSimCmd::WriteMemory).empty()) {
            const BYTE *d = rig.Drive->BootDescriptor;
            const int block = d[4];
            // Parses the descriptor the same way Describe laid it out: the block at byte 4, start
            // and length as big-endian words.
            const DWORD start = d[5] * 256u + d[6], length = d[7] * 256u + d[8];
            const std::vector<BYTE> expected = Expected(block);
            // Compared with Expected as stored; this image has flag 0x20, so stored and plain
            // bytes are the same.
            CHECK(memcmp(&rig.Drive->Memory[block][start], expected.data() + start, length) == 0);
        }
    }
}

TEST_CASE("boot region: the scramble flag test of the refresh") {
    // The image is stored scrambled; the drive holds the plain bytes.
    TImageShape shape;
    // Flag 0x01 stores the image scrambled, so stored and plain bytes differ.
    shape.ScrambleFlag = 0x01;
    TTestImage image(shape);
    struct Row {
        BYTE flag;
        bool rewritten;
    };
    TRigPool pool(&image);
    // Flags 0x01 and 0x07 are compared as scrambled and find the plain bytes already there; 0x20
    // and 0x00 are compared as stored and rewrite the region.
    for (const Row &row : {Row{0x01, false}, Row{0x07, false}, Row{0x20, true}, Row{0x00, true}}) {
        CAPTURE(static_cast<int>(row.flag));
        TUpdateRig &rig = pool.Get(true);
        // Set after Get, so each row starts from the window as made.
        Form1->ScrambleFlag = row.flag;
        Region(rig.Drive, 0, 0x100, 0x100);
        // The drive holds the plain bytes of the region, not the stored ones.
        memcpy(&rig.Drive->Memory[0][0x100], image.Plain[0].data() + 0x100, 0x100);
        rig.Mark();
        CHECK(Form1->RefreshBootRegion());
        CHECK(rig.Commands(TSimCmd::WriteMemory).empty() == !row.rewritten);
        if (row.rewritten) {
            // Written as stored.
            CHECK(memcmp(&rig.Drive->Memory[0][0x100], SlotBlock(CurrentImage, 0) + 0x100, 0x100) == 0);
        }
    }
}

TEST_CASE("boot region: a rewrite the drive did not take stops the update before the download") {
    using namespace Expect;
    // The first fault passes the given number of commands of the kind, answered as the drive
    // answers them; the one after fails with a sense, and later ones are unaffected.
    auto failAfter = [](TSimDrive *d, TSimCmd kind, int good) {
        TSimFault pass;  // answered as the drive answers
        pass.Kind = kind;
        pass.Times = good;
        pass.Status = 0;
        TSimFault fail;
        fail.Kind = kind;
        fail.Times = 1;
        // The sense key, code and qualifier the refused command returns.
        fail.Sense = TSimSense{4, 0x44, 0};
        d->Faults = {pass, fail};
    };
    struct Row {
        const char *what;
        std::function<void(TSimDrive *)> setup;
        std::vector<std::string> refresh;  // from the descriptor read to the download (or the end)
        bool flashed;
    };
    const Row rows[] = {
        {"the region already equal: no write, no second read",
         [](TSimDrive *d) {
             Region(d, 0, 0x100, 0x100);
             Holds(d, 0, 0x100, 0x100, Expected(0));
         },
         {ReadBootDescriptor(), ReadMemory38(0, 0x100)}, true},
        {"rewritten and confirmed",
         [](TSimDrive *d) {
             Region(d, 0, 0x80, 0x180);
             Holds(d, 0, 0x80, 0x100, Expected(0));
         },
         {ReadBootDescriptor(), ReadMemory38(0, 0x80), ReadMemory38(0, 0x180), WriteMemory(0, 0x80, 128),
          WriteMemory(0, 0x100, 128), WriteMemory(0, 0x180, 128), ReadMemory38(0, 0x80),
          ReadMemory38(0, 0x180)},
         true},
        {"rewritten and confirmed with the 0x32 reads",
         [](TSimDrive *d) {
             d->Capabilities[11] = 0;  // a DVD reader: the probe picks the 0x32 reads
             Region(d, 1, 0x20, 0x10);
         },
         {ReadBootDescriptor(), ReadMemory32(1, 0x20), WriteMemory(1, 0x20, 16), ReadMemory32(1, 0x20)},
         true},
        {"every write refused with CHECK CONDITION",
         [](TSimDrive *d) {
             Region(d, 0, 0x10, 300);
             d->MemoryWrites = TSimMemoryWrites::Rejected;
         },
         {ReadBootDescriptor(), ReadMemory38(0, 0x10), WriteMemory(0, 0x10, 128), WriteMemory(0, 0x90, 128),
          WriteMemory(0, 0x110, 44), ReadMemory38(0, 0x10)},
         false},
        {"the last write refused: the region half rewritten",
         [&](TSimDrive *d) {
             Region(d, 0, 0x10, 300);
             // Two writes pass and the third fails; the trace still shows both confirming reads,
             // and the update stops before programming.
             failAfter(d, TSimCmd::WriteMemory, 2);
         },
         {ReadBootDescriptor(), ReadMemory38(0, 0x10), WriteMemory(0, 0x10, 128), WriteMemory(0, 0x90, 128),
          WriteMemory(0, 0x110, 44), ReadMemory38(0, 0x10), ReadMemory38(0, 0x110)},
         false},
        {"writes taken but not stored",
         [](TSimDrive *d) {
             Region(d, 0, 0x10, 300);
             d->MemoryWrites = TSimMemoryWrites::Ignored;
         },
         {ReadBootDescriptor(), ReadMemory38(0, 0x10), WriteMemory(0, 0x10, 128), WriteMemory(0, 0x90, 128),
          WriteMemory(0, 0x110, 44), ReadMemory38(0, 0x10)},
         false},
        {"a confirming read fails",
         [&](TSimDrive *d) {
             Region(d, 0, 0, 0x200);
             // Two reads pass: the one comparison read, which already differs, and the first
             // confirming read; the confirming read at 0x100 then fails.
             failAfter(d, TSimCmd::ReadMemory38, 2);
         },
         {ReadBootDescriptor(), ReadMemory38(0, 0), WriteMemory(0, 0, 128), WriteMemory(0, 0x80, 128),
          WriteMemory(0, 0x100, 128), WriteMemory(0, 0x180, 128), ReadMemory38(0, 0), ReadMemory38(0, 0x100)},
         false},
    };

    TTestImage image;
    TRigPool pool(&image);
    // Each row runs on both transports; the pool rebuilds the rig whenever the transport changes.
    for (bool nt : {true, false}) {
        for (const Row &row : rows) {
            const std::string what = row.what;
            CAPTURE(nt);
            CAPTURE(what);
            TUpdateRig &rig = pool.Get(nt);
            row.setup(rig.Drive);
            rig.Start();

            const std::vector<std::string> sent = rig.Trace();
            const auto from = std::find(sent.begin(), sent.end(), ReadBootDescriptor());
            // 0x400 is block 0's length in the default image, so this finds the first block
            // download; the slice ends there, or at the trace's end when nothing is downloaded.
            const auto to = std::find(from, sent.end(), FlashWrite(5, 0, 0x400, 0));
            const std::vector<std::string> refresh(from, to);
            CHECK_MESSAGE(FirstDifference(refresh, row.refresh).empty(), FirstDifference(refresh, row.refresh));

            const std::vector<std::string> log = rig.NewLog();
            REQUIRE_FALSE(log.empty());
            if (row.flashed) {
                CHECK(log.back() == "Firmware Verify ok!!");
                // A successful run commits once and shows one message box.
                CHECK(rig.Drive->CommitCount == 1);
                CHECK(rig.NewBoxes().size() == 1u);
            } else {
                // Nothing after the refresh: no block, no commit, no question.
                CHECK(log == std::vector<std::string>{"Err:Boot region write failed !!"});
                // No block download was sent at all, so the slice ran to the end of the trace.
                CHECK(to == sent.end());
                CHECK(rig.Commands(TSimCmd::FlashWriteBlock).empty());
                CHECK(rig.Commands(TSimCmd::FlashCommit).empty());
                CHECK(rig.Commands(TSimCmd::FlashRetry).empty());
                CHECK(rig.NewBoxes().empty());
            }
            // On failure or success alike, the controls are enabled again and every buffer taken
            // during the run is given back.
            CHECK(rig.ControlsEnabled());
            CHECK(rig.BuffersBalanced());
        }
    }
}
