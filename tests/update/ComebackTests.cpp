// A drive that goes away and comes back: after the commit a drive behind a
// USB bridge or on a hot-plug port resets, Windows removes it and finds it
// again, at the same letter or at another, and every request on the old
// handle fails in the driver. The update lets go of the old handle at the
// first such failure, finds the drive wherever it comes back (never another
// drive of the same model), and ends as for a drive that never left, or
// with the time-out or the readiness failure and a line saying it did not
// come back, without a single error box. Elsewhere a run of failed requests
// shows one box per press of Start, and a memory read or block write that
// moves fewer bytes than asked is a failed one.
#include <doctest/doctest.h>
#include "update/Printing.h"
#include "support/UpdateRig.h"
#include "drive/ExclusiveAccess.h"
#include <algorithm>
#include <string.h>

namespace {

const char RestartQuestion[] = "Reboot this computer right now ?";
const char NotBackLine[] =
    "The drive did not come back after it was programmed. Restart Windows, then run VESKFlash again to check it.";
constexpr DWORD NoSuchDevice = 433;  // ERROR_NO_SUCH_DEVICE

// Message boxes since the rig's mark other than the restart question: the
// system-error boxes of the transport.
int ErrorBoxes(const TUpdateRig &rig) {
    int n = 0;
    for (const TFormFixture::Box &b : rig.NewBoxes())
        if (b.Text != RestartQuestion) ++n;
    return n;
}

// The drive answers a command of this kind once, then leaves for awayMs (or
// for good) and comes back at backAt (0: its own letter).
TSimFault LeaveAfter(TSimCmd kind, uint64_t awayMs, bool forever = false, char backAt = 0) {
    TSimFault leave;
    leave.Kind = kind;
    leave.Status = 0;
    leave.Times = 1;
    leave.Leaves = true;
    leave.AwayMs = awayMs;
    leave.AwayForever = forever;
    leave.BackLetter = backAt;
    return leave;
}

bool IsPassThrough(const TSimIoctl &call) { return call.Code == IOCTL_PASS_THROUGH_DIRECT; }
bool IsLockRequest(const TSimIoctl &call) { return call.Code == IoctlCdromExclusiveAccess; }

// The sleeps of the readiness wait are its only 100 ms waits: the first
// one makes the drive leave.
TSimDrive *LeavingDrive;
uint64_t LeavingAwayMs;
bool LeavingForever;
DWORD LeavingError;
char LeavingBackAt;
void (WINAPI *MachineSleep)(DWORD);
void WINAPI LeaveAtFirstReadinessTest(DWORD ms) {
    if (ms == 100 && LeavingDrive) {
        LeavingDrive->Leave(LeavingAwayMs, LeavingForever, LeavingError, ERROR_FILE_NOT_FOUND, LeavingBackAt);
        LeavingDrive = nullptr;
    }
    MachineSleep(ms);
}

}  // namespace

TEST_CASE("a drive that resets after the commit, in the readiness wait or in the read-back") {
    enum TWhere { AfterCommit, InReadinessWait, InReadBack };
    struct TRow {
        const char *Name;
        TWhere Where;
        bool Back;               // back after 5 s; otherwise never
        char BackAt;             // the letter it comes back at
        std::vector<std::string> LastLines;
        DWORD Errors[3];
    };
    const std::vector<std::string> verified = {"Flash Complete!!", "Firmware Verify ok!!"};
    const TRow rows[] = {
        {"after the commit, back", AfterCommit, true, 'D', verified,
         {ERROR_DEVICE_NOT_CONNECTED, ERROR_DEV_NOT_EXIST, NoSuchDevice}},
        {"after the commit, back at another letter", AfterCommit, true, 'F', verified,
         {ERROR_DEVICE_NOT_CONNECTED, ERROR_NOT_READY, ERROR_INVALID_HANDLE}},
        {"after the commit, never back", AfterCommit, false, 'D',
         {"Err:Flash error,time out 120 Sec", "Err:Flash Fail!!", NotBackLine},
         {ERROR_DEVICE_NOT_CONNECTED, ERROR_NOT_READY, ERROR_INVALID_HANDLE}},
        {"in the readiness wait, back", InReadinessWait, true, 'D', verified,
         {ERROR_DEV_NOT_EXIST, ERROR_NOT_READY, ERROR_INVALID_HANDLE}},
        {"in the readiness wait, back at another letter", InReadinessWait, true, 'G', verified,
         {ERROR_DEVICE_NOT_CONNECTED, ERROR_DEV_NOT_EXIST, NoSuchDevice}},
        {"in the readiness wait, never back", InReadinessWait, false, 'D',
         {"Flash Complete!!", "Err:Verify NG !!", NotBackLine},
         {ERROR_DEVICE_NOT_CONNECTED, NoSuchDevice, ERROR_NOT_READY}},
        {"in the read-back, back", InReadBack, true, 'D', verified,
         {ERROR_DEVICE_NOT_CONNECTED, NoSuchDevice, ERROR_INVALID_HANDLE}},
        {"in the read-back, back at another letter", InReadBack, true, 'E', verified,
         {ERROR_DEV_NOT_EXIST, ERROR_NOT_READY, ERROR_DEVICE_NOT_CONNECTED}},
        {"in the read-back, never back", InReadBack, false, 'D',
         {"Flash Complete!!", "Err:Verify NG !!", NotBackLine},
         {ERROR_DEV_NOT_EXIST, ERROR_NOT_READY, ERROR_DEVICE_NOT_CONNECTED}},
    };
    TTestImage image;
    TRigPool pool(&image);
    for (const TRow &row : rows) {
        for (DWORD error : row.Errors) {
            const std::string name = row.Name;
            CAPTURE(name);
            CAPTURE(error);
            TUpdateRig &rig = pool.Get(true);
            TSimMachine &m = rig.Sim.Machine;
            const HANDLE old = Atapi.Handle;
            REQUIRE(old == m.NtHandle('D'));

            TSimFault leave = LeaveAfter(row.Where == AfterCommit ? TSimCmd::FlashCommit : TSimCmd::ReadMemory38,
                                         5000, !row.Back, row.BackAt == 'D' ? 0 : row.BackAt);
            leave.GoneError = error;
            if (row.Where == AfterCommit) {
                rig.Drive->Faults.push_back(leave);
            } else if (row.Where == InReadBack) {
                // Past the boot region's comparison and the read that
                // confirms its rewrite, the block-1 read of the download and
                // three reads of block 0 in the read-back.
                TSimFault pass;
                pass.Kind = TSimCmd::ReadMemory38;
                pass.Status = 0;
                pass.Times = 6;
                rig.Drive->Faults.push_back(pass);
                rig.Drive->Faults.push_back(leave);
            }
            LeavingDrive = row.Where == InReadinessWait ? rig.Drive : nullptr;
            LeavingAwayMs = 5000;
            LeavingForever = !row.Back;
            LeavingError = error;
            LeavingBackAt = leave.BackLetter;
            MachineSleep = Os.Sleep;
            Os.Sleep = &LeaveAtFirstReadinessTest;
            rig.Mark();
            const size_t ioctlsBefore = m.Ioctls.size();
            const int departures = rig.Drive->Departures;
            rig.Start();
            Os.Sleep = MachineSleep;

            REQUIRE(rig.Drive->Departures == departures + 1);
            const std::vector<std::string> log = rig.NewLog();
            REQUIRE(log.size() >= row.LastLines.size());
            CHECK(std::vector<std::string>(log.end() - static_cast<long>(row.LastLines.size()), log.end()) ==
                  row.LastLines);
            CHECK(ErrorBoxes(rig) == 0);
            CHECK(rig.RestartQuestions == (row.Back ? 1 : 0));
            CHECK(rig.RestartQuestionsGuarded == 0);
            CHECK(m.LeftAsFound());
            CHECK(rig.ControlsEnabled());
            CHECK(rig.BuffersBalanced());

            // Where the requests went: those of the update before the drive
            // left to the old handle, and one to it after: the first that
            // failed, at which the old handle was closed. Once the drive is
            // back every later one goes to the new handle, the unlock too.
            std::vector<const TSimIoctl *> calls;
            for (size_t i = ioctlsBefore; i < m.Ioctls.size(); ++i) calls.push_back(&m.Ioctls[i]);
            REQUIRE_FALSE(calls.empty());
            CHECK(calls.front()->Device == old);
            const TSimIoctl *lastCommand = nullptr, *lastLock = nullptr;
            int failedOnOld = 0;
            for (const TSimIoctl *c : calls) {
                if (IsPassThrough(*c)) lastCommand = c;
                if (IsLockRequest(*c)) lastLock = c;
                if (c->Device == old && c->Error != 0) ++failedOnOld;
            }
            CHECK(failedOnOld == 1);
            CHECK(std::find(m.Closed.begin(), m.Closed.end(), old) != m.Closed.end());
            REQUIRE(lastCommand);
            REQUIRE(lastLock);
            int locks = 0;
            for (const TSimGuardCall &g : m.GuardCalls)
                if (g.Kind == TSimGuardCall::Lock) ++locks;
            if (row.Back) {
                const HANDLE now = m.NtHandle(row.BackAt);
                CHECK(now != old);
                CHECK(Atapi.Handle == now);
                CHECK(Atapi.Devices[0].Handle == now);
                CHECK(Atapi.Devices[0].Letter == row.BackAt);
                CHECK(Atapi.Current.Letter == row.BackAt);
                CHECK(lastCommand->Device == now);
                CHECK(lastCommand->Error == 0);
                CHECK(lastLock->Device == now);
                CHECK(lastLock->Error == 0);  // the unlock of the lock taken again
                CHECK(locks == 2);
                CHECK(rig.MemoryHoldsImage());
                // Nothing after the drive was taken again went to the old handle.
                bool taken = false;
                for (const TSimIoctl *c : calls) {
                    if (c->Device == now) taken = true;
                    if (taken) CHECK(c->Device == now);
                }
            } else {
                // Let go: nothing more was sent after the failure.
                CHECK(Atapi.Handle == nullptr);
                CHECK(Atapi.Devices[0].Handle == nullptr);
                CHECK(lastCommand->Device == old);
                CHECK(lastCommand->Error == error);
                CHECK(locks == 1);
            }
            if (row.Where == AfterCommit && !row.Back) {
                // The time-out came only once the poll had counted past the 120 s.
                const TSimTraceEntry *commit = rig.Drive->Last(TSimCmd::FlashCommit);
                REQUIRE(commit);
                CHECK(m.Clock.NowMs() - commit->AtMs > 120000u);
            }
        }
    }
}

TEST_CASE("another drive of the same model is never taken for the one that left") {
    // A second drive of the same model at E:, plugged in after the drive
    // search (so no device-table entry holds it). Ours leaves at the commit
    // and comes back after 5 s at its own letter or at F:.
    for (char backAt : {'D', 'F'}) {
        CAPTURE(backAt);
        TTestImage image;
        TUpdateRig rig(true, &image);
        TSimMachine &m = rig.Sim.Machine;
        TSimDrive *twin = m.AddNtDrive('E');
        memcpy(twin->InquiryData, rig.Drive->InquiryData, sizeof twin->InquiryData);
        rig.Drive->Faults.push_back(LeaveAfter(TSimCmd::FlashCommit, 5000, false, backAt == 'D' ? 0 : backAt));
        rig.Mark();
        const size_t opensBefore = m.Opens.size();
        rig.Start();

        const std::vector<std::string> log = rig.NewLog();
        REQUIRE_FALSE(log.empty());
        CHECK(log.back() == "Firmware Verify ok!!");
        CHECK(rig.MemoryHoldsImage());
        CHECK(Atapi.Current.Letter == backAt);
        CHECK(Atapi.Handle == m.NtHandle(backAt));
        for (size_t i = opensBefore; i < m.Opens.size(); ++i) CHECK(m.Opens[i].Name != "\\\\.\\E:");
        CHECK(twin->Trace.empty());
        CHECK(m.LeftAsFound());
    }
}

TEST_CASE("a later Start on a drive that came back too late looks for it before anything is sent") {
    // Ours leaves at the commit and is back at F: only after 200 s, when
    // the poll has given up; the next Start finds it there.
    TTestImage image;
    TUpdateRig rig(true, &image);
    TSimMachine &m = rig.Sim.Machine;
    const HANDLE old = Atapi.Handle;
    rig.Drive->Faults.push_back(LeaveAfter(TSimCmd::FlashCommit, 200000, false, 'F'));
    rig.Mark();
    rig.Start();
    std::vector<std::string> log = rig.NewLog();
    REQUIRE(log.size() >= 2u);
    CHECK(log[log.size() - 2] == "Err:Flash Fail!!");
    CHECK(log.back() == NotBackLine);
    CHECK(Atapi.Handle == nullptr);

    m.Clock.Advance(100000);
    rig.Mark();
    const size_t ioctlsBefore = m.Ioctls.size();
    rig.Start();
    log = rig.NewLog();
    REQUIRE_FALSE(log.empty());
    CHECK(log.back() == "Firmware Verify ok!!");
    CHECK(ErrorBoxes(rig) == 0);
    CHECK(rig.MemoryHoldsImage());
    const HANDLE now = m.NtHandle('F');
    CHECK(Atapi.Handle == now);
    REQUIRE(m.Ioctls.size() > ioctlsBefore);
    for (size_t i = ioctlsBefore; i < m.Ioctls.size(); ++i) CHECK(m.Ioctls[i].Device == now);
    CHECK(std::find(m.Closed.begin(), m.Closed.end(), old) != m.Closed.end());
    CHECK(m.LeftAsFound());
}

TEST_CASE("the read-back starts again at most three times in one verification") {
    TTestImage image;
    TUpdateRig rig(true, &image);
    // Every read of the read-back makes the drive leave for a second, so
    // each pass fails at its second read.
    TSimFault pass;
    pass.Kind = TSimCmd::ReadMemory38;
    pass.Status = 0;
    // The boot region's comparison, the read that confirms its rewrite
    // (the drive's erased region differs from the image), and the block-1
    // read of the download.
    pass.Times = 3;
    rig.Drive->Faults.push_back(pass);
    TSimFault leave;
    leave.Kind = TSimCmd::ReadMemory38;
    leave.Status = 0;
    leave.Times = -1;
    leave.Leaves = true;
    leave.AwayMs = 1000;
    rig.Drive->Faults.push_back(leave);
    rig.Mark();
    rig.Start();
    const std::vector<std::string> log = rig.NewLog();
    REQUIRE_FALSE(log.empty());
    CHECK(log.back() == "Err:Verify NG !!");
    int passes = 0;  // reads of block 0 at address 0 after the commit
    bool committed = false;
    for (const TSimTraceEntry &e : rig.Drive->Trace) {
        if (e.Kind == TSimCmd::FlashCommit) committed = true;
        if (committed && Describe(e) == Expect::ReadMemory38(0, 0)) ++passes;
    }
    CHECK(passes == 4);
    CHECK(ErrorBoxes(rig) == 0);
    CHECK(rig.Sim.Machine.LeftAsFound());
}

namespace {

// One TEST UNIT READY of the poll hangs in the driver for its full 20 s
// and then times out, without a status: sent before the 120 s, it ends
// after them.
uint64_t PollStartMs;
bool Hung;
BOOL (WINAPI *MachineIoctl)(HANDLE, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
BOOL WINAPI HangOnce(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     LPDWORD returned, LPOVERLAPPED overlapped) {
    TSimMachine &m = *TSimMachine::Current;
    const bool test = code == IOCTL_PASS_THROUGH_DIRECT && static_cast<const BYTE *>(in)[28] == 0x00;
    const TSimDrive *d = m.NtDrive('D');
    if (test && d->CommitCount > 0) {
        if (!PollStartMs) PollStartMs = m.Clock.NowMs();
        if (!Hung && m.Clock.NowMs() - PollStartMs >= 110000) {
            Hung = true;
            m.Clock.Advance(20000);
            SetLastError(ERROR_SEM_TIMEOUT);
            return FALSE;
        }
    }
    return MachineIoctl(device, code, in, inSize, out, outSize, returned, overlapped);
}

}  // namespace

TEST_CASE("completion poll: a time-out needs a TEST UNIT READY sent after the 120 seconds") {
    TTestImage image;
    TUpdateRig rig(true, &image);
    rig.Drive->ProgrammingMs = 125000;  // back 125 s after the commit
    rig.Drive->NoMedium = false;
    PollStartMs = 0;
    Hung = false;
    MachineIoctl = Os.DeviceIoControl;
    Os.DeviceIoControl = &HangOnce;
    rig.Mark();
    const bool flashed = Form1->FlashFirmware();
    Os.DeviceIoControl = MachineIoctl;
    CHECK(Hung);
    // The hung test was sent at 110 s and ended at 130 s; the next one, a
    // second later, finds the drive back.
    CHECK(flashed);
    const std::vector<const TSimTraceEntry *> tests = rig.Commands(TSimCmd::TestUnitReady);
    REQUIRE(tests.size() >= 2);
    CHECK(tests[tests.size() - 2]->Status == 0);
    CHECK(tests[tests.size() - 2]->AtMs - PollStartMs == 131000u);
    CHECK(ErrorBoxes(rig) == 0);
}

TEST_CASE("one system-error box per press of Start, and one during start-up") {
    SUBCASE("the drive unplugged while the window is idle, then Start twice") {
        TTestImage image;
        TUpdateRig rig(true, &image);
        rig.Drive->Leave(0, true, ERROR_DEVICE_NOT_CONNECTED);
        for (int press = 1; press <= 2; ++press) {
            CAPTURE(press);
            rig.Mark();
            rig.Start();
            const std::vector<TFormFixture::Box> boxes = rig.NewBoxes();
            REQUIRE(boxes.size() == 1u);
            char text[80];
            REQUIRE(::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_DEVICE_NOT_CONNECTED, 0, text,
                                     sizeof text, nullptr) > 0);
            CHECK(boxes[0].Text == std::string(text) + "\n");
            const std::vector<std::string> log = rig.NewLog();
            REQUIRE_FALSE(log.empty());
            CHECK(log.back() == "Err:The firmware is not support this device!!(4)");
            CHECK(rig.ControlsEnabled());
        }
    }
    SUBCASE("every write of the boot region fails in the driver") {
        // The region then does not hold the image, and the update stops.
        TTestImage image;
        TUpdateRig rig(true, &image, false, [](TSimDrive *d) {
            d->BootDescriptor[7] = 0x04;  // 0x400 bytes: eight writes of 128
            TSimFault f;
            f.Kind = TSimCmd::WriteMemory;
            f.Status = 0;
            f.DriverError = ERROR_DEV_NOT_EXIST;
            d->Faults.push_back(f);
        });
        rig.Mark();
        rig.Start();
        CHECK(rig.Commands(TSimCmd::WriteMemory).size() == 8u);
        CHECK(ErrorBoxes(rig) == 1);
        const std::vector<std::string> log = rig.NewLog();
        REQUIRE_FALSE(log.empty());
        CHECK(log.back() == "Err:Boot region write failed !!");
    }
    SUBCASE("the INQUIRY of the drive search fails in the driver on two drives") {
        TSimFixture f(true);
        for (int i = 0; i < 2; ++i) {
            TSimFault lost;
            lost.Kind = TSimCmd::Inquiry;
            lost.Status = 0;
            lost.Times = 1;
            lost.DriverError = i ? ERROR_DEV_NOT_EXIST : ERROR_DEVICE_NOT_CONNECTED;
            f.AddDrive()->Faults.push_back(lost);
        }
        f.Start();
        CHECK(Atapi.DeviceCount == 2);
        REQUIRE(f.Machine.Boxes.size() == 1u);
        char text[80];
        REQUIRE(::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_DEVICE_NOT_CONNECTED, 0, text,
                                 sizeof text, nullptr) > 0);
        CHECK(f.Machine.Boxes[0].Text == std::string(text) + "\n");
    }
}

TEST_CASE("a memory read or a block write that moves fewer bytes than asked is a failed one") {
    enum TWhere { Block1Keep, ReadBack, BootRegion, BlockWrite };
    struct TRow {
        const char *Name;
        TWhere Where;
        bool Alternate;
    };
    const TRow rows[] = {
        {"block 1 at 0xE000, normal mode", Block1Keep, false},
        {"block 1 at 0xE000, alternate mode", Block1Keep, true},
        {"a read of the read-back", ReadBack, false},
        {"the boot region's comparison", BootRegion, false},
        // The last block write, reported GOOD with fewer bytes sent than
        // asked (0 of 44336 under Wine when the kernel times the write out):
        // the commit would come next.
        {"the last block write", BlockWrite, false},
        {"the last block write, alternate mode", BlockWrite, true},
    };
    TTestImage image;
    TRigPool pool(&image);
    for (const TRow &row : rows) {
        for (int delivered : {0, 8, 255}) {
            const std::string name = row.Name;
            CAPTURE(name);
            CAPTURE(delivered);
            TUpdateRig &rig = pool.Get(true);
            TSimDrive &d = *rig.Drive;
            for (int i = 0; i < 16; ++i) d.Memory[1][0xE000 + i] = static_cast<BYTE>(0xC0 + i);
            // Memory reads of a whole update in order: the boot region's
            // comparison, the read that confirms its rewrite, the block-1
            // read of the download, then the read-back. The download alone
            // begins with the block-1 read. Every block write before the
            // last passes.
            TSimFault pass;
            pass.Kind = row.Where == BlockWrite ? TSimCmd::FlashWriteBlock : TSimCmd::ReadMemory38;
            pass.Status = 0;
            pass.Times = row.Where == ReadBack ? 3 : row.Where == BlockWrite ? int(rig.Plain.size()) - 1 : 0;
            if (pass.Times) d.Faults.push_back(pass);
            const TSimCmd kind = row.Where == BlockWrite ? TSimCmd::FlashWriteBlock : TSimCmd::ReadMemory38;
            TSimFault shortRead;
            shortRead.Kind = kind;
            shortRead.Status = 0;
            shortRead.Times = 1;
            shortRead.ShortLength = delivered;
            d.Faults.push_back(shortRead);
            // A region that differs from the image, so that a whole read
            // would lead to its rewrite.
            d.Memory[0][0] = static_cast<BYTE>(~rig.Plain[0][0]);
            rig.Mark();
            if (row.Where == Block1Keep || row.Where == BlockWrite) {
                // The download as the update runs it, in the mode the probes chose.
                UpdateFlags.UseReadMemory32 = false;
                UpdateFlags.AlternateMode = row.Alternate;
                if (row.Alternate) {
                    d.ChecksumRule = TSimChecksumRule::Declared;
                    for (size_t i = 0; i < rig.Plain.size(); ++i)
                        d.DeclaredLengths[i] = static_cast<WORD>(rig.Plain[i].size());
                }
                CHECK_FALSE(Form1->FlashFirmware());
            } else {
                rig.Start();
            }

            const std::vector<std::string> log = rig.NewLog();
            REQUIRE(log.size() >= 2);
            const TSimTraceEntry *cut = nullptr;
            for (const TSimTraceEntry &e : d.Trace)
                if (e.Kind == kind && e.Transferred < e.Length) cut = &e;
            REQUIRE(cut);
            if (row.Where == Block1Keep) {
                CHECK(Describe(*cut) == Expect::ReadMemory38(1, 0xE000));
                CHECK(log[log.size() - 2] == "Err:The firmware is not support this device!!(11)");
                CHECK(log.back() == "Err:Flash Fail!!");
                CHECK(d.Count(TSimCmd::FlashCommit) == 0);
                for (int i = 0; i < 16; ++i) CHECK(d.Memory[1][0xE000 + i] == 0xC0 + i);
            } else if (row.Where == BlockWrite) {
                // Nothing after it, no commit.
                CHECK(cut == &d.Trace.back());
                CHECK(log[log.size() - 2] == "Status:0x4 ; Err:Flash command(W) has problems.");
                CHECK(log.back() == "Err:Flash Fail!!");
                CHECK(d.Count(TSimCmd::FlashCommit) == 0);
                CHECK(d.Count(TSimCmd::FlashRetry) == 0);
                CHECK(d.CommitCount == 0);
            } else if (row.Where == ReadBack) {
                CHECK(log.back() == "Err:Verify NG !!");
                CHECK(rig.MemoryHoldsImage());
            } else {
                // No rewrite of the region; the update goes on.
                CHECK(d.Count(TSimCmd::WriteMemory) == 0);
                CHECK(log.back() == "Firmware Verify ok!!");
            }
            CHECK(ErrorBoxes(rig) == 0);
        }
    }
}

namespace {

// Another drive takes the letter while ours is away: at the poll's first
// wait ours leaves for good and the drive found there names another model.
TSimDrive *Replaced;
void WINAPI ReplaceAtFirstPollWait(DWORD ms) {
    if (ms == 1000 && Replaced) {
        Replaced->SetIdentity("VESK", "PLM-4820X CD-RW", "1.06", 'C', '2');
        Replaced = nullptr;
    }
    MachineSleep(ms);
}

}  // namespace

TEST_CASE("a drive found at the letter again is taken only when it names itself as the drive updated") {
    for (bool another : {false, true}) {
        CAPTURE(another);
        TTestImage image;
        TUpdateRig rig(true, &image);
        TSimMachine &m = rig.Sim.Machine;
        rig.Drive->Faults.push_back(LeaveAfter(TSimCmd::FlashCommit, 3000));
        // Ours reports its reset to INQUIRY too: the first handle is
        // closed and the next attempt opens the letter again.
        rig.Drive->AttentionOnInquiry = !another;
        Replaced = another ? rig.Drive : nullptr;
        MachineSleep = Os.Sleep;
        Os.Sleep = &ReplaceAtFirstPollWait;
        const HANDLE old = Atapi.Handle;
        rig.Mark();
        const size_t opensBefore = m.Opens.size();
        rig.Start();
        Os.Sleep = MachineSleep;

        std::vector<HANDLE> opened;
        for (size_t i = opensBefore; i < m.Opens.size(); ++i)
            if (m.Opens[i].Result != INVALID_HANDLE_VALUE) opened.push_back(m.Opens[i].Result);
        const std::vector<std::string> log = rig.NewLog();
        REQUIRE_FALSE(log.empty());
        CHECK(ErrorBoxes(rig) == 0);
        CHECK(m.LeftAsFound());
        if (another) {
            REQUIRE(log.size() >= 3u);
            CHECK(log[log.size() - 3] == "Err:Flash error,time out 120 Sec");
            CHECK(log.back() == NotBackLine);
            CHECK(Atapi.Handle == nullptr);
            CHECK(std::find(m.Closed.begin(), m.Closed.end(), old) != m.Closed.end());
            // Every handle to the other drive was closed again.
            CHECK(opened.size() > 100u);
            for (HANDLE h : opened) CHECK(std::find(m.Closed.begin(), m.Closed.end(), h) != m.Closed.end());
        } else {
            CHECK(log.back() == "Firmware Verify ok!!");
            REQUIRE(opened.size() == 2u);
            CHECK(std::find(m.Closed.begin(), m.Closed.end(), opened[0]) != m.Closed.end());
            CHECK(Atapi.Handle == opened[1]);
            CHECK(rig.MemoryHoldsImage());
        }
    }
}
