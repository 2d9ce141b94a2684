// The simulated drive's own rules, which the update tests rely on: the
// download and commit, the programming phase, the answers of the status
// commands, the fault rules, and the pass-through driver's refusals.
#include "DriveTest.h"
#include "sim/SimScenario.h"
#include "drive/ExclusiveAccess.h"
#include <vector>

namespace {

// A 64 KiB download buffer shared by the tests. It must hold the 0xFFFE-byte block sent in the
// declared-length check.
BYTE Block[65536];

// A download of two blocks through the wrappers; returns the commit's status.
struct TDownload {
    // The sizes of block 0 and block 1 as SendBlocks sends them. MemorySum uses them again to
    // check what the commit programmed.
    WORD Lengths[2] = {0x1000, 0x0800};
    WORD Sum = 0;
    // The checksum is the plain byte sum of both blocks' patterns, truncated to 16 bits. The
    // patterns here must match those SendBlocks writes, or every commit is refused on its
    // checksum.
    TDownload() {
        DWORD sum = 0;
        // The BYTE cast wraps each value. For example, i = 37 gives 37 * 7 + 1 = 260, which is
        // stored as 4.
        for (int i = 0; i < 0x1000; ++i) sum += static_cast<BYTE>(i * 7 + 1);
        for (int i = 0; i < 0x0800; ++i) sum += static_cast<BYTE>(i * 3 + 2);
        Sum = static_cast<WORD>(sum);
    }
    // Block is refilled between the two FlashWrite calls. This works only because block 0's bytes
    // have gone to the drive before the second fill overwrites them.
    CommandStatus SendBlocks() {
        for (int i = 0; i < 0x1000; ++i) Block[i] = static_cast<BYTE>(i * 7 + 1);
        CommandStatus s = Atapi.FlashWrite(Block, 5, 0, Lengths[0], 0);
        if (s != 1) return s;
        for (int i = 0; i < 0x0800; ++i) Block[i] = static_cast<BYTE>(i * 3 + 2);
        return Atapi.FlashWrite(Block, 5, 1, Lengths[1], 0);
    }
};

// The key, ASC and ASCQ are read from fixed-format sense bytes 2, 12 and 13, as the last command
// left them in the wrapper's buffer.
SenseTriple Sense() {
    const BYTE *s = Atapi.PassThrough.SenseBuffer;
    return SenseTriple{s[2], s[12], s[13]};
}

// A match needs all three values. A right key with a different ASC or ASCQ is not a match.
bool Is(SenseTriple s, BYTE key, BYTE asc, BYTE ascq) {
    return s.SenseKey == key && s.Asc == asc && s.Ascq == ascq;
}

}  // namespace

TEST_CASE("sim: an accepted commit programs the blocks, then the drive comes back") {
    TSimFixture f(true);
    TSimDrive *d = f.AddDrive();
    // The drive stays busy for 8000 ms of simulated time after an accepted commit.
    d->ProgrammingMs = 8000;
    // This byte lies outside both blocks, to show programming touches only the sent lengths.
    d->Memory[1][0xE000] = 0x5C;
    f.Start();
    TDownload dl;
    REQUIRE(dl.SendBlocks() == 1);
    // Nothing reaches the memory before the commit.
    CHECK(d->Memory[0][0] == 0xFF);

    // The refusal test treats 0xE3 as a count of three blocks, so 0xE2 declares the two sent here.
    REQUIRE(Atapi.FlashWrite(Block, 4, 0xE2, 0, dl.Sum) == 1);
    CHECK(d->CommitCount == 1);
    // Block i is programmed into Memory[i], so summing the first Lengths[i] bytes of each bank
    // must give the checksum the commit carried.
    CHECK(d->MemorySum(2, dl.Lengths) == dl.Sum);
    CHECK(d->Memory[1][0x0800] == 0xFF);   // beyond the block, the drive keeps its bytes
    CHECK(d->Memory[1][0xE000] == 0x5C);

    // While programming, every command answers CHECK CONDITION with 2/04/01, including
    // ReadMemory38.
    CHECK(Atapi.TestUnitReady() == 2);
    CHECK(Is(Sense(), 2, 0x04, 0x01));
    BYTE data[256];
    CHECK(Atapi.ReadMemory38(data, 0, 0) == 2);
    // At 7999 ms the drive is one millisecond short and still busy. The next millisecond reaches
    // exactly ProgrammingMs and ends the busy phase.
    Os.Sleep(7999);
    CHECK(Atapi.TestUnitReady() == 2);
    CHECK(Is(Sense(), 2, 0x04, 0x01));
    Os.Sleep(1);
    CHECK(Atapi.TestUnitReady() == 2);
    CHECK(Is(Sense(), 2, 0x3A, 0x00));     // back, with no disc
    d->NoMedium = false;
    CHECK(Atapi.TestUnitReady() == 1);
    // This reads bank 1 from offset 0. The first byte of block 1's pattern is 0 * 3 + 2 = 2, which
    // proves the programmed block reads back.
    CHECK(Atapi.ReadMemory38(data, 1, 0) == 1);
    CHECK(data[0] == 2);
}

TEST_CASE("sim: a download the drive cannot take is refused with ILLEGAL REQUEST") {
    struct TCase {
        const char *Name;
        // Step selects the switch branch that spoils the download.
        int Step;   // what goes wrong
    };
    const TCase cases[] = {
        {"block 1 before block 0", 0},
        {"commit counts three blocks", 1},
        {"commit checksum off by one", 2},
        {"commit with no download", 3},
        {"block length differs from the data sent", 4},
    };
    for (const TCase &c : cases) {
        INFO(std::string(c.Name));
        TSimFixture f(true);
        TSimDrive *d = f.AddDrive();
        f.Start();
        TDownload dl;
        // s starts as 1, so a case that never reached the drive would fail the s == 2 check.
        CommandStatus s = 1;
        switch (c.Step) {
        // Block 1 is sent with no block 0 before it.
        case 0: s = Atapi.FlashWrite(Block, 5, 1, 16, 0); break;
        // SendBlocks must succeed here, so the refusal is of the commit alone.
        case 1: REQUIRE(dl.SendBlocks() == 1); s = Atapi.FlashWrite(Block, 4, 0xE3, 0, dl.Sum); break;
        // The WORD cast wraps, so a sum of 0xFFFF becomes 0. That is still exactly one off.
        case 2: REQUIRE(dl.SendBlocks() == 1); s = Atapi.FlashWrite(Block, 4, 0xE2, 0, WORD(dl.Sum + 1)); break;
        case 3: s = Atapi.FlashWrite(Block, 4, 0xE0, 0, 0); break;
        case 4: {
            // The command block says 32 bytes while 16 are sent.
            const BYTE cdb[12] = {0x5A, 0, 0x38, 0x56, 0x45, 0xA0, 5, 0, 0, 32, 0, 0};
            s = Atapi.Execute(cdb, Block, 16, DIR_OUT);
            break;
        }
        }
        CHECK(s == 2);
        // Each refusal gives the same 5/24/00 sense and leaves nothing committed or programmed.
        CHECK(Is(Sense(), 5, 0x24, 0x00));
        CHECK(d->CommitCount == 0);
        CHECK(d->Memory[0][0] == 0xFF);
    }
}

TEST_CASE("sim: a refused commit is taken on a later try; the checksum may cover declared lengths") {
    TSimFixture f(true);
    TSimDrive *d = f.AddDrive();
    // The first two commits are refused, whatever else they carry.
    d->RejectCommitTimes = 2;
    f.Start();
    TDownload dl;
    REQUIRE(dl.SendBlocks() == 1);
    CHECK(Atapi.FlashWrite(Block, 4, 0xE2, 0, dl.Sum) == 2);
    CHECK(Is(Sense(), 5, 0x1A, 0x00));
    // A retry with mode 5 is also refused and counts as the second rejection.
    CHECK(Atapi.FlashWrite(Block, 5, 0xE2, 0, dl.Sum) == 2);
    // The third try is taken. CommitRejects staying at 2 shows refusals stop once the count is
    // used up.
    CHECK(Atapi.FlashWrite(Block, 5, 0xF2, 0, dl.Sum) == 1);
    CHECK(d->CommitRejects == 2);
    CHECK(d->CommitCount == 1);

    // Fixed lengths with zero fill: only the declared bytes count.
    Os.Sleep(d->ProgrammingMs);
    d->ChecksumRule = TSimChecksumRule::Declared;
    d->DeclaredLengths[0] = 3;
    // With the Declared rule only the first 3 bytes of block 0 count, so the sum is 1 + 2 + 3 = 6.
    // The 0x40 and the rest of the 0xFFFE bytes sent are left out, which is why 6 is accepted.
    Block[0] = 1; Block[1] = 2; Block[2] = 3; Block[3] = 0x40;
    REQUIRE(Atapi.FlashWrite(Block, 5, 0, 0xFFFE, 0) == 1);
    CHECK(Atapi.FlashWrite(Block, 4, 0xE1, 0, 6) == 1);
}

TEST_CASE("sim: status answers for tray, medium, sense and event status") {
    // Both values of the fixture flag must give the same answers.
    for (bool nt : {true, false}) {
        CAPTURE(nt);
        TSimFixture f(nt);
        TSimDrive *d = f.AddDrive();
        d->TrayOpen = true;
        f.Start();
        BYTE event[8] = {};
        BYTE sense[18] = {};
        // TEST UNIT READY comes first so REQUEST SENSE has a condition to report. An open tray
        // gives 2/3A/02.
        Atapi.TestUnitReady();
        Atapi.RequestSense(sense);
        CHECK(sense[2] == 2);
        CHECK(sense[12] == 0x3A);
        CHECK(sense[13] == 0x02);
        Atapi.GetEventStatus(event, 0x10, 8);
        CHECK((event[5] & 1) == 1);

        d->TrayOpen = false;
        d->NoMedium = false;
        CHECK(Atapi.TestUnitReady() == 1);
        // Filling with 0xEE means the zeros checked below prove REQUEST SENSE wrote the bytes.
        memset(sense, 0xEE, sizeof sense);
        Atapi.RequestSense(sense);
        CHECK(sense[2] == 0);
        CHECK(sense[12] == 0);
        Atapi.GetEventStatus(event, 0x10, 8);
        CHECK(event[5] == 2);

        d->NotReadyForever = true;
        // Even an hour of simulated time does not end NotReadyForever.
        f.Machine.Clock.Advance(3600 * 1000);
        CHECK(Atapi.TestUnitReady() != 1);
        Atapi.RequestSense(sense);
        CHECK(sense[2] == 2);
        CHECK(sense[12] == 0x04);
    }
}

TEST_CASE("sim: fault rules by number and by kind") {
    TSimFixture f(true);
    TSimDrive *d = f.AddDrive();
    d->NoMedium = false;
    f.Start();
    TSimFault third;
    // Nth is taken from the running command count, so + 3 means the third command from now. Times
    // = 1 makes it fire once, so the fourth TEST UNIT READY passes again.
    third.Nth = d->CommandCount + 3;
    third.Times = 1;
    TSimFault reads;
    reads.Kind = TSimCmd::ReadMemory32;
    reads.Sense = TSimSense{3, 0x11, 0x00};
    // Assigning the list replaces any faults already on the drive.
    d->Faults = {third, reads};

    BYTE data[256];
    CHECK(Atapi.TestUnitReady() == 1);
    CHECK(Atapi.TestUnitReady() == 1);
    CHECK(Atapi.TestUnitReady() == 2);
    CHECK(Atapi.TestUnitReady() == 1);
    // The kind rule has no Times limit, so every ReadMemory32 fails with its sense.
    for (int i = 0; i < 3; ++i) {
        CHECK(Atapi.ReadMemory32(data, 0, 0) == 2);
        CHECK(Is(Sense(), 3, 0x11, 0x00));
    }
    // A command of another kind passes untouched by either rule.
    CHECK(Atapi.ReadMemory38(data, 0, 0) == 1);
    CHECK(d->Last()->Kind == TSimCmd::ReadMemory38);
    CHECK(d->Count(TSimCmd::ReadMemory32) == 3);
}

TEST_CASE("sim: a drive that stores, drops or refuses its memory writes") {
    struct Row {
        TSimMemoryWrites writes;
        bool good;
        bool stored;
    };
    for (bool nt : {true, false}) {
        for (const Row &row : {Row{TSimMemoryWrites::Stored, true, true}, Row{TSimMemoryWrites::Ignored, true, false},
                               Row{TSimMemoryWrites::Rejected, false, false}}) {
            CAPTURE(nt);
            CAPTURE(static_cast<int>(row.writes));
            TSimFixture f(nt);
            TSimDrive *d = f.AddDrive();
            d->MemoryWrites = row.writes;
            d->MemoryWriteSense = TSimSense{4, 0x44, 0x00};
            f.Start();
            BYTE data[128];
            memset(data, 0x5A, sizeof data);
            // Ignored still answers GOOD although it stores nothing. Only Rejected makes the write
            // fail.
            CHECK((Atapi.WriteMemory(data, 2, 0x100, 128) == 1) == row.good);
            CHECK((d->Memory[2][0x100] == 0x5A) == row.stored);
            CHECK((d->Memory[2][0x17F] == 0x5A) == row.stored);
            // 0x100 + 128 = 0x180, the first byte past the write, which keeps 0xFF in every mode.
            CHECK(d->Memory[2][0x180] == 0xFF);
            const TSimTraceEntry *e = d->Last(TSimCmd::WriteMemory);
            REQUIRE(e != nullptr);
            CHECK(e->Status == (row.good ? 0 : 2));
            // A refused write carries MemoryWriteSense, key 4.
            if (!row.good) CHECK(e->Sense.Key == 4);
            // A malformed write is refused as ever.
            CHECK(Atapi.WriteMemory(data, 9, 0, 128) != 1);
            CHECK(d->Last()->Sense.Key == 5);
        }
    }
}

TEST_CASE("sim: the pass-through driver refuses a malformed request") {
    TSimFixture f(true);
    TSimDrive *d = f.AddDrive();
    f.Start();
    const HANDLE h = f.Machine.NtHandle('D');
    struct TCase {
        const char *Name;
        // Spoil changes one thing in an otherwise valid request, its size or its control code.
        void (*Spoil)(PassThroughRequest &r, DWORD &size, DWORD &code);
        DWORD Error;
    };
    const TCase cases[] = {
        {"header length", [](PassThroughRequest &r, DWORD &, DWORD &) { r.Header.Length = 40; }, ERROR_INVALID_PARAMETER},
        {"command length", [](PassThroughRequest &r, DWORD &, DWORD &) { r.Header.CdbLength = 17; }, ERROR_INVALID_PARAMETER},
        {"sense beyond the buffer", [](PassThroughRequest &r, DWORD &, DWORD &) { r.Header.SenseInfoOffset = sizeof r - 8; }, ERROR_INVALID_PARAMETER},
        {"sense inside the header", [](PassThroughRequest &r, DWORD &, DWORD &) { r.Header.SenseInfoOffset = 8; }, ERROR_INVALID_PARAMETER},
        {"direction code", [](PassThroughRequest &r, DWORD &, DWORD &) { r.Header.DataIn = 3; }, ERROR_INVALID_PARAMETER},
        {"data without a buffer", [](PassThroughRequest &r, DWORD &, DWORD &) { r.Header.DataBuffer = nullptr; }, ERROR_INVALID_PARAMETER},
        {"buffer too small", [](PassThroughRequest &, DWORD &size, DWORD &) { size = 40; }, ERROR_INVALID_PARAMETER},
        {"another control code", [](PassThroughRequest &, DWORD &, DWORD &code) { code = 0x4D004; }, ERROR_INVALID_FUNCTION},
    };
    BYTE data[50];
    for (const TCase &c : cases) {
        INFO(std::string(c.Name));
        PassThroughRequest r;
        // The request is zeroed, then filled as one the driver accepts: 50 bytes in, with the
        // command's length byte also 50.
        memset(&r, 0, sizeof r);
        r.Header.Length = sizeof r.Header;
        r.Header.CdbLength = 12;
        r.Header.SenseInfoLength = 24;
        r.Header.SenseInfoOffset = offsetof(PassThroughRequest, SenseBuffer);
        r.Header.DataIn = SCSI_IOCTL_DATA_IN;
        r.Header.DataTransferLength = 50;
        r.Header.DataBuffer = data;
        r.Header.TimeOutValue = 20;
        r.Header.Cdb[0] = 0x12;
        r.Header.Cdb[4] = 50;
        DWORD size = sizeof r, code = IOCTL_PASS_THROUGH_DIRECT, returned = 0;
        c.Spoil(r, size, code);
        const int commands = d->CommandCount;
        const BOOL ok = Os.DeviceIoControl(h, code, &r, size, &r, size, &returned, nullptr);
        const DWORD error = GetLastError();
        CHECK_FALSE(ok);
        CHECK(error == c.Error);
        // The command count does not change, so each refusal happens before the drive sees the
        // command.
        CHECK(d->CommandCount == commands);
    }
}

TEST_CASE("sim: a scenario file sets up the machine and its drives") {
    TSimScenario s;
    // On failure REQUIRE_MESSAGE prints s.Error. Each [device] and [drive] section adds one entry
    // to Devices, in file order.
    REQUIRE_MESSAGE(s.Parse("adapters = 2   # two\n"
                            "trace = C:\\t.txt\n"
                            "clock_step = 30000 -3600\n"
                            "clock_step = 60000 5\n"
                            "tick_base = 0xFFFF0000\n"
                            "[device 1 3 0]\n"
                            "vendor = VESKTECH\n"
                            "product = DVD-ROM SIM\n"
                            "byte38 = 0x42\n"
                            "capabilities = 8:2A A:08 B:01\n"
                            "memory = 1:E000 5C 5D\n"
                            "drive_buffer_text = 10 Quorvex Design\n"
                            "reject_commit = 2 5/1A/00\n"
                            "checksum = declared\n"
                            "declared_lengths = FC90 AD30\n"
                            "alignment_mask = 15\n"
                            "memory_writes = rejected 2/04/01\n"
                            "fault = kind=TestUnitReady nth=4 times=1 status=2 sense=2/4/1 completion=never abort_takes_ms=-1\n"
                            "[drive E]\n"
                            "open_fails = 1\n"
                            "memory_writes = ignored\n"
                            "attention_inquiry = 1\n"
                            "fault = kind=FlashCommit status=0 leave_ms=5000 gone_error=55 away_open_error=3 back_letter=g\n"
                            "fault = kind=ReadMemory38 status=0 short=16 leave=forever\n"
                            "[drive F]\n"
                            "open_error = 21\n"),
                    s.Error);
    CHECK(s.Adapters == 2);
    CHECK(s.TracePath == "C:\\t.txt");
    REQUIRE(s.Devices.size() == 3);
    const TSimScenarioDevice &a = s.Devices[0];
    CHECK(a.Adapter == 1);
    CHECK(a.Target == 3);
    const TSimDrive &d = *a.Drive;
    // Vendor fills inquiry bytes 8 to 15, and the product is padded with spaces to 16 bytes.
    CHECK(std::string(reinterpret_cast<const char *>(d.InquiryData + 8), 24) == "VESKTECHDVD-ROM SIM     ");
    CHECK(d.InquiryData[38] == 0x42);
    // Each capabilities entry is a hex offset and a value, so B:01 puts 0x01 at index 11.
    CHECK(d.Capabilities[11] == 0x01);
    // memory = 1:E000 5C 5D writes consecutive bytes, so 5D lands at 0xE001.
    CHECK(d.Memory[1][0xE001] == 0x5D);
    // The offset 10 is read as hex, so the text starts at 0x10.
    CHECK(std::string(d.DriveBuffer.begin() + 0x10, d.DriveBuffer.end()) == "Quorvex Design");
    CHECK(d.RejectCommitTimes == 2);
    CHECK(d.ChecksumRule == TSimChecksumRule::Declared);
    CHECK(d.DeclaredLengths[1] == 0xAD30);
    REQUIRE(d.Faults.size() == 1);
    CHECK(d.Faults[0].Kind == TSimCmd::TestUnitReady);
    CHECK(d.Faults[0].Nth == 4);
    CHECK(d.Faults[0].AspiCompletion == TSimFault::Never);
    CHECK(d.Faults[0].Sense.Ascq == 1);
    CHECK(d.Faults[0].AbortTakesMs == -1);
    CHECK(d.AlignmentMask == 15);
    CHECK(d.MemoryWrites == TSimMemoryWrites::Rejected);
    CHECK(d.MemoryWriteSense.Key == 2);
    CHECK(d.MemoryWriteSense.Ascq == 1);
    CHECK(s.Devices[1].Drive->MemoryWrites == TSimMemoryWrites::Ignored);
    CHECK(s.Devices[2].Drive->MemoryWrites == TSimMemoryWrites::Stored);
    REQUIRE(s.ClockSteps.size() == 2);
    CHECK(s.ClockSteps[0].AtMs == 30000);
    // A clock step can move the clock back, here by 3600 seconds.
    CHECK(s.ClockSteps[0].Seconds == -3600);
    CHECK(s.ClockSteps[1].Seconds == 5);
    CHECK(s.TickBase == 0xFFFF0000u);
    CHECK(s.Devices[1].Letter == 'E');
    CHECK(s.Devices[1].OpenFails);
    // open_fails alone gives ERROR_ACCESS_DENIED. Drive F's open_error = 21 sets OpenFails by
    // itself, with ERROR_NOT_READY.
    CHECK(s.Devices[1].OpenError == DWORD(ERROR_ACCESS_DENIED));
    const TSimDrive &e = *s.Devices[1].Drive;
    CHECK(e.AttentionOnInquiry);
    REQUIRE(e.Faults.size() == 2);
    CHECK(e.Faults[0].Leaves);
    CHECK(e.Faults[0].AwayMs == 5000u);
    CHECK_FALSE(e.Faults[0].AwayForever);
    CHECK(e.Faults[0].GoneError == 55u);
    CHECK(e.Faults[0].AwayOpenError == 3u);
    // The lowercase g is stored in upper case, and an unset back letter stays 0.
    CHECK(e.Faults[0].BackLetter == 'G');
    CHECK(e.Faults[1].BackLetter == 0);
    // ShortLength is -1 when a fault gives no short= value.
    CHECK(e.Faults[0].ShortLength == -1);
    CHECK(e.Faults[1].Leaves);
    CHECK(e.Faults[1].AwayForever);
    // leave=forever with no gone_error falls back to ERROR_DEVICE_NOT_CONNECTED.
    CHECK(e.Faults[1].GoneError == DWORD(ERROR_DEVICE_NOT_CONNECTED));
    CHECK(e.Faults[1].ShortLength == 16);
    CHECK(s.Devices[2].OpenFails);
    CHECK(s.Devices[2].OpenError == DWORD(ERROR_NOT_READY));

    TSimScenario bad;
    CHECK_FALSE(bad.Parse("[device 0 0 0]\nvendor = X\nfault = kind=Nothing\n"));
    // ErrorLine counts from 1, and the unknown fault kind is on the third line.
    CHECK(bad.ErrorLine == 3);
    TSimScenario dropped;
    // An unknown memory_writes value fails the parse.
    CHECK_FALSE(dropped.Parse("[drive D]\nmemory_writes = lost\n"));
    CHECK(dropped.ErrorLine == 2);
}

namespace {

// Opens a letter as the program does; INVALID_HANDLE_VALUE and the error when refused.
HANDLE OpenLetter(char letter, DWORD &error) {
    const char name[7] = {'\\', '\\', '.', '\\', letter, ':', 0};
    const HANDLE h = Os.CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    // GetLastError is read straight after CreateFileA, before any other call can change it.
    error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    return h;
}

}  // namespace

TEST_CASE("sim: a drive that resets leaves its letter and comes back as a new device") {
    for (bool forever : {false, true}) {
        for (DWORD gone : {DWORD(ERROR_DEVICE_NOT_CONNECTED), DWORD(ERROR_DEV_NOT_EXIST), DWORD(433) /* ERROR_NO_SUCH_DEVICE */}) {
            CAPTURE(forever);
            CAPTURE(gone);
            TSimFixture f(true);
            TSimDrive *d = f.AddDrive();
            d->Lock = TSimLock::Free;
            TSimFault leave;
            leave.Kind = TSimCmd::StopUnit;
            leave.Status = 0;
            leave.Times = 1;
            leave.Leaves = true;
            leave.AwayMs = 5000;
            leave.AwayForever = forever;
            leave.GoneError = gone;
            d->Faults.push_back(leave);
            f.Start();
            const HANDLE old = Atapi.Handle;
            char holder[64];
            // The lock is taken first so the reset's release of it can be seen.
            REQUIRE(LockDrive(old, holder, sizeof holder) == TDriveLock::Locked);

            // The command it leaves after is answered; the reset takes the lock.
            CHECK(Atapi.StopUnit() == 1);
            CHECK(d->Departures == 1);
            CHECK_FALSE(d->LockedByUs);
            const int seen = d->CommandCount;
            Atapi.TestUnitReady();
            CHECK(f.Machine.Ioctls.back().Error == gone);
            // Commands on the old handle fail in the ioctl with GoneError and never reach the
            // drive.
            CHECK(d->CommandCount == seen);  // never reached the drive

            // Away: the letter is no CD/DVD drive and does not open.
            DWORD error = 0;
            CHECK(Os.GetDriveTypeA("D:\\") == DRIVE_NO_ROOT_DIR);
            CHECK(OpenLetter('D', error) == INVALID_HANDLE_VALUE);
            CHECK(error == DWORD(ERROR_FILE_NOT_FOUND));
            // At 4999 ms the drive is still away. After one more millisecond a new handle opens,
            // unless it left for good.
            Os.Sleep(4999);
            CHECK(OpenLetter('D', error) == INVALID_HANDLE_VALUE);
            Os.Sleep(1);
            const HANDLE back = OpenLetter('D', error);
            if (forever) {
                CHECK(back == INVALID_HANDLE_VALUE);
                // A drive gone for good stays gone even an hour later. continue skips the return
                // checks.
                Os.Sleep(3600 * 1000);
                CHECK(OpenLetter('D', error) == INVALID_HANDLE_VALUE);
                continue;
            }
            REQUIRE(back != INVALID_HANDLE_VALUE);
            CHECK(back != old);
            CHECK(f.Machine.NtHandle('D') == back);
            CHECK(Os.GetDriveTypeA("D:\\") == DRIVE_CDROM);

            // The old handle stays dead, and still closes.
            Atapi.TestUnitReady();
            CHECK(f.Machine.Ioctls.back().Error == gone);
            UnlockDrive(old);
            CHECK(f.Machine.Ioctls.back().Error == gone);

            // The new device: INQUIRY answers and leaves the reset pending;
            // the next command reports it once.
            Atapi.Handle = back;
            BYTE inquiry[50];
            memset(inquiry, 0, sizeof inquiry);
            // Without AttentionOnInquiry, INQUIRY answers normally and leaves the reset pending.
            // The first TEST UNIT READY reports 6/29/00, and the next one reports no medium.
            CHECK(Atapi.Inquiry(inquiry) == 1);
            CHECK(memcmp(inquiry + 8, d->InquiryData + 8, 24) == 0);
            CHECK(Atapi.TestUnitReady() == 2);
            CHECK(Is(Sense(), 6, 0x29, 0x00));
            CHECK(Atapi.TestUnitReady() == 2);
            CHECK(Is(Sense(), 2, 0x3A, 0x00));

            // Locked again on the new handle; closing the holder gives it back.
            CHECK(LockDrive(back, holder, sizeof holder) == TDriveLock::Locked);
            // Closing the dead old handle does not release the lock. Only closing the handle that
            // holds it does.
            CHECK(Os.CloseHandle(old));
            CHECK(d->LockedByUs);
            CHECK(Os.CloseHandle(back));
            CHECK_FALSE(d->LockedByUs);
            // Both handles are closed now, so the wrapper's three references to them are cleared.
            Atapi.Handle = nullptr;
            Atapi.Devices[0].Handle = nullptr;
            Atapi.LastOpenedHandle = nullptr;
        }
    }
}

TEST_CASE("sim: a drive that comes back at another letter") {
    TSimFixture f(true);
    TSimDrive *d = f.AddDrive();
    f.Start();
    const HANDLE old = Atapi.Handle;
    // The drive leaves for 5000 ms and returns at F: instead of D:.
    d->Leave(5000, false, ERROR_DEVICE_NOT_CONNECTED, ERROR_FILE_NOT_FOUND, 'F');
    DWORD error = 0;
    // Away: neither letter holds it.
    for (const char *root : {"D:\\", "F:\\"}) CHECK(Os.GetDriveTypeA(root) == DRIVE_NO_ROOT_DIR);
    CHECK(OpenLetter('F', error) == INVALID_HANDLE_VALUE);
    Os.Sleep(5000);
    // Back at F: only; D: stays empty, and the old handle dead.
    CHECK(Os.GetDriveTypeA("D:\\") == DRIVE_NO_ROOT_DIR);
    CHECK(OpenLetter('D', error) == INVALID_HANDLE_VALUE);
    CHECK(error == DWORD(ERROR_FILE_NOT_FOUND));
    CHECK(Os.GetDriveTypeA("F:\\") == DRIVE_CDROM);
    // NtDrive maps a letter to its drive, so the drive now sits only at F:.
    CHECK(f.Machine.NtDrive('F') == d);
    CHECK(f.Machine.NtDrive('D') == nullptr);
    const HANDLE back = OpenLetter('F', error);
    REQUIRE(back != INVALID_HANDLE_VALUE);
    CHECK(back != old);
    CHECK(f.Machine.NtHandle('F') == back);
    Atapi.TestUnitReady();
    CHECK(f.Machine.Ioctls.back().Error == DWORD(ERROR_DEVICE_NOT_CONNECTED));
    Atapi.Handle = back;
    BYTE inquiry[50];
    CHECK(Atapi.Inquiry(inquiry) == 1);
    CHECK(Os.CloseHandle(old));
    CHECK(Os.CloseHandle(back));
    Atapi.Handle = nullptr;
    Atapi.Devices[0].Handle = nullptr;
    Atapi.LastOpenedHandle = nullptr;
}

TEST_CASE("sim: a pending reset as INQUIRY and REQUEST SENSE see it") {
    TSimFixture f(true);
    TSimDrive *d = f.AddDrive();
    d->NoMedium = false;
    f.Start();
    BYTE data[50];
    // REQUEST SENSE reports the reset and clears it.
    d->UnitAttention = true;
    memset(data, 0, sizeof data);
    // REQUEST SENSE answers GOOD while reporting 6/29, and it clears the pending reset, so the
    // next TEST UNIT READY passes.
    CHECK(Atapi.RequestSense(data) == 1);
    CHECK(data[2] == 6);
    CHECK(data[12] == 0x29);
    CHECK(Atapi.TestUnitReady() == 1);
    // A drive that reports it to INQUIRY too.
    d->UnitAttention = true;
    d->AttentionOnInquiry = true;
    memset(data, 0, sizeof data);
    // With AttentionOnInquiry, INQUIRY fails once with the reset and moves no data, so data[8]
    // stays 0. The second INQUIRY answers.
    CHECK(Atapi.Inquiry(data) == 2);
    CHECK(Is(Sense(), 6, 0x29, 0x00));
    CHECK(data[8] == 0);
    CHECK(Atapi.Inquiry(data) == 1);
    CHECK(Atapi.TestUnitReady() == 1);
}

TEST_CASE("sim: a short data-in transfer, and the length the driver reports back") {
    for (int delivered : {0, 8, 255}) {
        CAPTURE(delivered);
        TSimFixture f(true);
        TSimDrive *d = f.AddDrive();
        // Each pair of bytes gets its own value: i = 5 gives 0x80 + 2 = 0x82.
        for (int i = 0; i < 256; ++i) d->Memory[1][0xE000 + i] = static_cast<BYTE>(0x80 + i / 2);
        TSimFault shortRead;
        shortRead.Kind = TSimCmd::ReadMemory38;
        shortRead.Status = 0;
        shortRead.Times = 1;
        shortRead.ShortLength = delivered;
        d->Faults.push_back(shortRead);
        f.Start();
        BYTE data[256];
        memset(data, 0, sizeof data);
        CHECK(Atapi.ReadMemory38(data, 1, 0xE000) == 1);
        // The header shows the count the driver returned, for example 8 rather than the 256 asked
        // for.
        CHECK(Atapi.PassThrough.Header.DataTransferLength == static_cast<ULONG>(delivered));
        CHECK(d->Last()->Transferred == static_cast<DWORD>(delivered));
        for (int i = 0; i < 256; ++i) {
            CAPTURE(i);
            // Bytes past the delivered count keep the zeros from memset.
            CHECK(data[i] == (i < delivered ? d->Memory[1][0xE000 + i] : 0));
        }
        // The next read is whole again; a failed one moves nothing.
        CHECK(Atapi.ReadMemory38(data, 1, 0xE000) == 1);
        CHECK(Atapi.PassThrough.Header.DataTransferLength == 256u);
        CHECK(Atapi.ReadMemory38(data, 9, 0) == 2);
        // A refused read reports a transfer length of 0.
        CHECK(Atapi.PassThrough.Header.DataTransferLength == 0u);
    }
}

TEST_CASE("pass-through: a write reported GOOD that moved fewer bytes than asked fails") {
    for (int moved : {0, 8, 127}) {
        CAPTURE(moved);
        TSimFixture f(true);
        TSimDrive *d = f.AddDrive();
        TSimFault shortWrite;
        shortWrite.Kind = TSimCmd::WriteMemory;
        shortWrite.Status = 0;
        shortWrite.Times = 1;
        shortWrite.ShortLength = moved;
        d->Faults.push_back(shortWrite);
        f.Start();
        BYTE data[128];
        memset(data, 0x5A, sizeof data);
        // The status is GOOD but fewer than 128 bytes moved, so the wrapper returns SS_ERR.
        // LastOutcome keeps both the status and the count.
        CHECK(Atapi.WriteMemory(data, 1, 0x100, 128) == SS_ERR);
        CHECK(Atapi.LastOutcome.ScsiStatus == 0);
        CHECK(Atapi.LastOutcome.Transferred == static_cast<DWORD>(moved));
        // The drive stores nothing from a short write, even when 127 bytes were counted.
        CHECK(d->Memory[1][0x100] == 0xFF);
        // The next one moves all and counts.
        CHECK(Atapi.WriteMemory(data, 1, 0x100, 128) == 1);
        CHECK(d->Memory[1][0x17F] == 0x5A);
    }
}
