// The ASPI layer may finish a request after the program has given it up:
// whatever it writes then must land in memory the program still keeps for
// it, and later commands must not share that memory.
#include "DriveTest.h"

namespace {

BYTE Data[256];

struct TLateFixture : TSimFixture {
    TSimDrive *Drive;
    TLateFixture() : TSimFixture(false) {
        // Freed working buffers are unmapped at once: a late write there
        // would stop the test (the layer records it instead of making it).
        Machine.GuardedBuffers = true;
        Drive = Machine.AddAspiDevice(0, 0, 0);
        Drive->NoMedium = false;
        for (int i = 0; i < 256; ++i) Drive->Memory[2][0x100 + i] = static_cast<BYTE>(i ^ 0x5A);
        Start();
        REQUIRE(Atapi.DeviceCount == 1);
    }
    // The next command of a kind completes only after lateMs, and an abort
    // of it takes after abortMs (-1: not at all).
    void Late(TSimCmd kind, uint64_t lateMs, int abortMs) {
        TSimFault f;
        f.Kind = kind;
        f.Times = 1;
        f.Status = 0;
        f.AspiCompletion = TSimFault::Late;
        f.LateMs = lateMs;
        f.AbortTakesMs = abortMs;
        Drive->Faults.push_back(f);
    }
};

// The three kinds of caller: no data, data into a stack area whose frame is
// gone when the call returns, data out of a working buffer freed at once
// on failure (as the download does).
CommandStatus TestUnitReadyCall() { return Atapi.TestUnitReady(); }

CommandStatus StackReadCall() {
    BYTE area[256];
    memset(area, 0, sizeof area);
    return Atapi.ReadMemory38(area, 2, 0x100);
}

CommandStatus BlockWriteCall() {
    BYTE *buffer = static_cast<BYTE *>(Os.AllocBuffer(0x400));
    memset(buffer, 0x11, 0x400);
    const CommandStatus status = Atapi.FlashWrite(buffer, 5, 0, 0x400, 0);
    Os.FreeBuffer(buffer);
    return status;
}

bool ReadsBack() {
    memset(Data, 0, sizeof Data);
    if (Atapi.ReadMemory38(Data, 2, 0x100) != SS_COMP) return false;
    for (int i = 0; i < 256; ++i)
        if (Data[i] != static_cast<BYTE>(i ^ 0x5A)) return false;
    return true;
}

}  // namespace

TEST_CASE("ASPI: a request that completes after its abort writes only where nobody else is") {
    struct TCase {
        const char *Name;
        TSimCmd Kind;
        CommandStatus (*Call)();
    };
    const TCase cases[] = {
        {"TEST UNIT READY", TSimCmd::TestUnitReady, &TestUnitReadyCall},
        {"memory read into a stack area", TSimCmd::ReadMemory38, &StackReadCall},
        {"block write from a freed buffer", TSimCmd::FlashWriteBlock, &BlockWriteCall},
    };
    for (const TCase &c : cases) {
        INFO(std::string(c.Name));
        TLateFixture f;
        SRB_ExecSCSICmd *first = Atapi.AspiRequest;
        f.Late(c.Kind, 40000, -1);

        CHECK(c.Call() == SS_ERR);
        CHECK(f.Machine.AbortCount == 1);
        // The layer still holds the request: later commands take another block.
        REQUIRE(f.Machine.Aspi.PendingList.size() == 1);
        CHECK(Atapi.AspiRequest != first);
        CHECK(Atapi.TestUnitReady() == SS_COMP);
        CHECK(ReadsBack());

        // The request now completes, into its own block and data area.
        Os.Sleep(45000);
        CHECK(f.Machine.Aspi.PendingList.empty());
        CHECK(first->SRB_Status == SS_COMP);
        CHECK(f.Machine.Aspi.StrayWrites.empty());
        CHECK(f.Machine.Aspi.ReusedWhilePending == 0);
        CHECK(f.Machine.BadFrees == 0);

        // And everything goes on working.
        CHECK(ReadsBack());
        CHECK(Atapi.TestUnitReady() == SS_COMP);
    }
}

TEST_CASE("ASPI: an abort gets one second to take before the block is given up") {
    struct TCase {
        const char *Name;
        int AbortMs;
        bool Kept;
        uint64_t Waited;    // beyond the 30000 ms of the command
    };
    const TCase cases[] = {
        {"at once", 0, true, 0},
        {"after 200 ms", 200, true, 200},
        {"after 990 ms", 990, true, 990},
        {"after 1500 ms", 1500, false, 1000},
        {"never", -1, false, 1000},
    };
    for (const TCase &c : cases) {
        INFO(std::string(c.Name));
        TLateFixture f;
        SRB_ExecSCSICmd *first = Atapi.AspiRequest;
        const int allocs = f.Machine.AllocCalls;
        f.Late(TSimCmd::ReadMemory38, 3600000, c.AbortMs);
        const uint64_t start = f.Machine.Clock.NowMs();

        CHECK(Atapi.ReadMemory38(Data, 2, 0x100) == SS_ERR);
        CHECK(f.Machine.Clock.NowMs() - start == 30000 + c.Waited);
        CHECK((Atapi.AspiRequest == first) == c.Kept);
        // A block and data area given up are replaced, never freed.
        CHECK(f.Machine.AllocCalls - allocs == (c.Kept ? 0 : 2));
        CHECK(Atapi.Transfer.GivenUp == (c.Kept ? 0 : 1));
        CHECK(ReadsBack());
        CHECK(f.Machine.Aspi.ReusedWhilePending == 0);
    }
}

TEST_CASE("ASPI: with no memory for a fresh block, later commands fail without being sent") {
    TLateFixture f;
    f.Late(TSimCmd::TestUnitReady, 3600000, -1);
    f.Machine.FailAllocAfter = f.Machine.AllocCalls;
    CHECK(Atapi.TestUnitReady() == SS_ERR);
    CHECK(Atapi.AspiRequest == nullptr);
    const size_t calls = f.Machine.AspiCalls().size();
    CHECK(Atapi.ReadMemory38(Data, 2, 0x100) == SS_ERR);
    CHECK(f.Machine.AspiCalls().size() == calls);
    CHECK(f.Machine.Aspi.ReusedWhilePending == 0);
}

TEST_CASE("ASPI: a request given up keeps its event, so its late end signals no later command") {
    TLateFixture f;
    // The machine hands a closed event's value out again, as the system does.
    CHECK(Atapi.TestUnitReady() == SS_COMP);
    const HANDLE value = f.Machine.Events.back().Handle;
    CHECK(Atapi.TestUnitReady() == SS_COMP);
    CHECK(f.Machine.Events.back().Handle == value);

    // Given up after 31 s; it ends 9 s into the next command's wait, which
    // itself ends after 20 s.
    SRB_ExecSCSICmd *first = Atapi.AspiRequest;
    f.Late(TSimCmd::TestUnitReady, 40000, -1);
    CHECK(Atapi.TestUnitReady() == SS_ERR);
    const HANDLE kept = f.Machine.Events.back().Handle;
    f.Late(TSimCmd::ReadMemory38, 20000, 0);
    const uint64_t start = f.Machine.Clock.NowMs();
    CHECK(ReadsBack());
    CHECK(f.Machine.Clock.NowMs() - start == 20000);
    CHECK(f.Machine.Events.back().Handle != kept);

    // The late one ended into its own block and signalled its own event,
    // which stays open for good.
    CHECK(first->SRB_Status == SS_COMP);
    const TSimMachine::Event *e = nullptr;
    for (const TSimMachine::Event &x : f.Machine.Events)
        if (x.Handle == kept) e = &x;
    REQUIRE(e);
    CHECK(e->Open);
    CHECK(e->Signalled);
    CHECK(f.Machine.AbortCount == 1);
    CHECK(f.Machine.Aspi.ReusedWhilePending == 0);
    CHECK(f.Machine.Aspi.StrayWrites.empty());
    CHECK(Atapi.TestUnitReady() == SS_COMP);
}

namespace {

// A wait that comes back signalled although nothing ended.
DWORD WINAPI StraySignal(HANDLE, DWORD) { return WAIT_OBJECT_0; }

}  // namespace

TEST_CASE("ASPI: a signalled wait while the request is still pending counts as a time-out") {
    struct TCase {
        const char *Name;
        int AbortMs;
        bool Kept;    // the block (and the event closed): the abort took
    };
    const TCase cases[] = {
        {"the abort takes", 0, true},
        {"the abort does not take", -1, false},
    };
    for (const TCase &c : cases) {
        INFO(std::string(c.Name));
        TLateFixture f;
        SRB_ExecSCSICmd *first = Atapi.AspiRequest;
        const int openBefore = f.Machine.EventsOpen();
        f.Late(TSimCmd::ReadMemory38, 3600000, c.AbortMs);
        const auto wait = Os.WaitForSingleObject;
        Os.WaitForSingleObject = &StraySignal;
        const CommandStatus status = Atapi.ReadMemory38(Data, 2, 0x100);
        Os.WaitForSingleObject = wait;

        CHECK(status == SS_ERR);
        REQUIRE(CountAspiCalls(f.Machine, SC_ABORT_SRB) == 1);
        CHECK(reinterpret_cast<const SRB_Abort *>(f.Machine.AspiCalls().back().Bytes)->SRB_ToAbort == first);
        CHECK((Atapi.AspiRequest == first) == c.Kept);
        CHECK(f.Machine.EventsOpen() - openBefore == (c.Kept ? 0 : 1));
        CHECK(ReadsBack());
        CHECK(f.Machine.Aspi.ReusedWhilePending == 0);
    }
}
