// The ASPI transport: the request block, its completion event, the wait
// and the abort.
#include "DriveTest.h"

namespace {

// A data area for commands whose data the tests never inspect; the commit passes it with a length
// of zero.
BYTE Data[256];

// Replaces Os.WaitForSingleObject so that the wait itself fails. The machine then records no wait
// and its clock does not move, yet the request must still be aborted once.
DWORD WINAPI WaitFails(HANDLE, DWORD) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
}

// A 9x machine (false) with one CD/DVD device at adapter 0, target 4, unit 1, with a medium
// present. Start runs discovery, so that device is current before any case sends a command.
struct TAspiFixture : TSimFixture {
    TSimDrive *Drive;
    TAspiFixture() : TSimFixture(false) {
        // The request block ends right before a no-access page, so anything
        // written past its end stops the test at once.
        Machine.GuardedBuffers = true;
        Drive = Machine.AddAspiDevice(0, 4, 1);
        Drive->NoMedium = false;
        Start();
        REQUIRE(Atapi.DeviceCount == 1);
    }
    // A fault for the next command the drive receives.
    TSimFault &Next() {
        TSimFault f;
        // Nth counts commands from 1, so CommandCount + 1 hits the next one. Status 0 makes it
        // answer GOOD unless the caller changes it.
        f.Nth = Drive->CommandCount + 1;
        f.Status = 0;
        Drive->Faults.push_back(f);
        // The reference points into the Faults vector, so it stays valid only until the next
        // push_back; callers set its fields before calling Next again.
        return Drive->Faults.back();
    }
};

}  // namespace

TEST_CASE("ASPI: a command without data is sent with the notify flag alone") {
    TAspiFixture f;
    // Counted before the command, so the check below shows exactly one new event for each command.
    const size_t events = f.Machine.Events.size();
    CHECK(Atapi.TestUnitReady() == SS_COMP);

    const SRB_ExecSCSICmd &r = ExecOf(f.Machine.AspiCalls().back());
    CHECK(r.SRB_Cmd == SC_EXEC_SCSI_CMD);
    // 0x40 is the ASPI event-notify flag. No direction bit is set because the buffer length is
    // zero.
    CHECK(r.SRB_Flags == 0x40);
    CHECK(r.SRB_BufLen == 0);
    CHECK(r.SRB_HaId == 0);
    CHECK(r.SRB_Target == 4);
    CHECK(r.SRB_Lun == 1);
    // Fourteen sense bytes cover the sense key at byte 2 and the additional sense code at byte 12,
    // which the tests below read.
    CHECK(r.SRB_SenseLen == 14);
    CHECK(r.SRB_CDBLen == 12);
    // One unnamed manual-reset event, not signalled, is the completion notice.
    REQUIRE(f.Machine.Events.size() == events + 1);
    const TSimMachine::Event &e = f.Machine.Events.back();
    CHECK(r.SRB_PostProc == e.Handle);
    CHECK(e.ManualReset);
    CHECK_FALSE(e.InitialState);
    CHECK_FALSE(e.Named);
    CHECK_FALSE(e.Security);
}

TEST_CASE("ASPI: the commit is data-out with no data") {
    TAspiFixture f;
    Atapi.FlashWrite(Data, 4, 0xE1, 0, 0x1234);
    const SRB_ExecSCSICmd &r = ExecOf(f.Machine.AspiCalls().back());
    // 0x50 is event notify plus the data-out direction bit 0x10, set although the buffer length is
    // zero.
    CHECK(r.SRB_Flags == 0x50);
    CHECK(r.SRB_BufLen == 0);
}

TEST_CASE("ASPI: completion, waiting and giving up") {
    struct TCase {
        const char *Name;
        TSimFault::Completion Completion;
        uint64_t LateMs;
        bool WaitFails;
        CommandStatus Expected;
        size_t Waits;
        uint64_t Elapsed;
        int Aborts;
    };
    // Each row gives the layer's completion, the expected result, waits recorded, simulated
    // milliseconds elapsed and aborts sent. The wait limit is 30000 ms: a completion at 30000
    // still succeeds, while one at 30001 fails with the clock stopped at 30000.
    const TCase cases[] = {
        {"completed inside the call", TSimFault::Normal, 0, false, SS_COMP, 0, 0, 0},
        {"completed during the wait", TSimFault::Late, 12000, false, SS_COMP, 1, 12000, 0},
        {"completed at the last moment", TSimFault::Late, 30000, false, SS_COMP, 1, 30000, 0},
        {"completed too late", TSimFault::Late, 30001, false, SS_ERR, 1, 30000, 1},
        {"never completed", TSimFault::Never, 0, false, SS_ERR, 1, 30000, 1},
        {"the wait fails", TSimFault::Never, 0, true, SS_ERR, 0, 0, 1},
    };
    for (const TCase &c : cases) {
        INFO(std::string(c.Name));
        TAspiFixture f;
        TSimFault &late = f.Next();
        late.AspiCompletion = c.Completion;
        late.LateMs = c.LateMs;
        if (c.WaitFails) Os.WaitForSingleObject = &WaitFails;
        const uint64_t start = f.Machine.Clock.NowMs();
        const size_t closedBefore = f.Machine.Closed.size();

        CHECK(Atapi.TestUnitReady() == c.Expected);
        CHECK(f.Machine.Waits.size() == c.Waits);
        if (c.Waits) CHECK(f.Machine.Waits[0] == 30000);
        CHECK(f.Machine.Clock.NowMs() - start == c.Elapsed);
        // The event is closed exactly once, whatever happened.
        CHECK(f.Machine.EventsOpen() == 0);
        REQUIRE(f.Machine.Closed.size() == closedBefore + 1);
        CHECK(f.Machine.Closed.back() == f.Machine.Events.back().Handle);
        // A request given up is aborted once, on its adapter, by its block.
        REQUIRE(CountAspiCalls(f.Machine, SC_ABORT_SRB) == c.Aborts);
        if (c.Aborts) {
            const TSimAspiCall &abort = f.Machine.AspiCalls().back();
            CHECK(abort.Cmd == SC_ABORT_SRB);
            const SRB_Abort &a = *reinterpret_cast<const SRB_Abort *>(abort.Bytes);
            CHECK(a.SRB_HaId == 0);
            CHECK(a.SRB_Flags == 0);
            CHECK(a.SRB_Hdr_Rsvd == 0);
            CHECK(a.SRB_ToAbort == Atapi.AspiRequest);
            CHECK(f.Machine.Aspi.PendingList.empty());
        }
    }
}

TEST_CASE("ASPI: after a timed-out command the block serves the next one") {
    TAspiFixture f;
    // The request never completes by itself, so only the abort ends it. The second command must
    // then succeed without resending a block the layer still holds, which ReusedWhilePending would
    // count.
    f.Next().AspiCompletion = TSimFault::Never;
    REQUIRE(Atapi.TestUnitReady() == SS_ERR);
    CHECK(Atapi.TestUnitReady() == SS_COMP);
    CHECK(f.Machine.Aspi.ReusedWhilePending == 0);
}

TEST_CASE("ASPI: no event, no command") {
    TAspiFixture f;
    // Event creation fails, so the command is refused before reaching the layer: neither an ASPI
    // call nor a drive command is counted.
    f.Machine.CreateEventFails = true;
    const size_t calls = f.Machine.AspiCalls().size();
    const int commands = f.Drive->CommandCount;
    CHECK(Atapi.TestUnitReady() == SS_ERR);
    CHECK(f.Machine.AspiCalls().size() == calls);
    CHECK(f.Drive->CommandCount == commands);
}

TEST_CASE("ASPI: the block holds the target status and sense of the last command alone") {
    // Each command follows one that ended CHECK CONDITION 2/3A/00, so stale
    // sense would show.
    struct Row {
        const char *what;
        void (*fault)(TSimFault &);
        BYTE status, targStat, senseKey;
        TRequestEnd end;
    };
    // Each row gives the second command's fault and the expected result, target status (2 is CHECK
    // CONDITION), sense key and request end.
    const Row rows[] = {
        {"CHECK CONDITION: the layer's sense", [](TSimFault &x) { x.Status = 2; x.Sense = TSimSense{5, 0x1A, 0}; },
         SS_ERR, 2, 5, TRequestEnd::Answered},
        {"GOOD: nothing", [](TSimFault &) {}, SS_COMP, 0, 0, TRequestEnd::Answered},
        {"no answer from the drive: nothing", [](TSimFault &x) { x.AspiUnanswered = true; },
         SS_ERR, 0, 0, TRequestEnd::NoStatus},
        {"never completed: nothing", [](TSimFault &x) { x.AspiCompletion = TSimFault::Never; },
         SS_ERR, 0, 0, TRequestEnd::TimedOut},
        // The layer completes the request after the wait gave up and the
        // abort took too long: what it writes is no answer to the command.
        {"completed after the time-out", [](TSimFault &x) {
             // This is the same 2/3A/00 sense as the priming command, so a late write landing
             // where the test reads would show up as 0x3A.
             x.Status = 2; x.Sense = TSimSense{2, 0x3A, 0};
             // 30500 ms passes the 30000 ms wait, and the abort never takes, so the completion
             // arrives after the command was given up.
             x.AspiCompletion = TSimFault::Late; x.LateMs = 30500; x.AbortTakesMs = -1; },
         SS_ERR, 0, 0, TRequestEnd::TimedOut},
    };
    for (const Row &row : rows) {
        CAPTURE(row.what);
        TAspiFixture f;
        // The priming command ends CHECK CONDITION with sense key 2 and additional sense code
        // 0x3A.
        TSimFault &before = f.Next();
        before.Status = 2;
        before.Sense = TSimSense{2, 0x3A, 0};
        REQUIRE(Atapi.TestUnitReady() == SS_ERR);
        REQUIRE(Atapi.AspiRequest->SenseArea[12] == 0x3A);

        row.fault(f.Next());
        CHECK(Atapi.TestUnitReady() == row.status);
        const SRB_ExecSCSICmd *r = Atapi.AspiRequest;
        CHECK(r->SRB_TargStat == row.targStat);
        CHECK(r->SenseArea[2] == row.senseKey);
        // Byte 12 holds the additional sense code: 0x1A for the first row, whose key is 5, and 0
        // for every other row, where a leftover 0x3A would fail.
        CHECK(r->SenseArea[12] == (row.senseKey ? 0x1A : 0));
        CHECK(Atapi.LastOutcome.End == row.end);
    }
}

TEST_CASE("ASPI: one request block for every command") {
    TAspiFixture f;
    SRB_ExecSCSICmd *block = Atapi.AspiRequest;
    const int allocs = f.Machine.AllocCalls;
    // Five reads in a row; none may allocate, and every execute call must carry the block
    // discovery left current.
    for (int i = 0; i < 5; ++i) Atapi.ReadMemory38(Data, 0, 0);
    CHECK(f.Machine.AllocCalls == allocs);
    for (const TSimAspiCall &c : f.Machine.AspiCalls())
        if (c.Cmd == SC_EXEC_SCSI_CMD) CHECK(c.Srb == block);
}
