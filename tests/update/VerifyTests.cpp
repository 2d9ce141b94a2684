// After programming: the readiness wait, the read-back sum, the verdict and
// the restart offer.
#include <doctest/doctest.h>
#include "update/Printing.h"
#include "support/UpdateRig.h"
#include <algorithm>
#include <functional>
#include <string.h>

namespace {

// Copies each plain block of the test image into the simulated drive's memory, so that a read-back
// finds what a successful download would have left there.
void PutImage(TUpdateRig &r) {
    for (size_t i = 0; i < r.Plain.size(); ++i)
        memcpy(r.Drive->Memory[i], r.Plain[i].data(), r.Plain[i].size());
}

// Builds a fault that hits the next command of the given kind once and answers it with the given
// sense. The default 5/24/00 is an ILLEGAL REQUEST sense.
TSimFault FailFirst(TSimCmd kind, TSimSense sense = TSimSense{5, 0x24, 0}) {
    TSimFault f;
    f.Kind = kind;
    f.Times = 1;
    f.Sense = sense;
    return f;
}

// Counts how often one value occurs. The tests use it on the recorded Sleep lengths, for example
// the 100 ms pauses between readiness tests.
size_t Count(const std::vector<DWORD> &v, DWORD x) {
    return static_cast<size_t>(std::count(v.begin(), v.end(), x));
}

}  // namespace

TEST_CASE("readiness: which answers count as ready") {
    enum { Both, AspiOnly, NtOnly };
    // attempts is the number of the TEST UNIT READY that finds the drive ready. 0 means none does,
    // and the wait gives up after 300 tests.
    struct Row {
        const char *what;
        int only;
        std::function<void(TUpdateRig &)> setup;
        int attempts, attemptsAlternate;  // the attempt that finds the drive ready; 0: none does
    };
    const Row rows[] = {
        {"no sense", Both, [](TUpdateRig &) {}, 1, 1},
        {"no disc, whatever the ASCQ", Both,
         [](TUpdateRig &r) { r.Drive->Faults.push_back(FailFirst(TSimCmd::TestUnitReady, {2, 0x3A, 7})); }, 1, 1},
        {"unit attention after a reset", Both,
         [](TUpdateRig &r) { r.Drive->Faults.push_back(FailFirst(TSimCmd::TestUnitReady, {6, 0x29, 0})); }, 2, 2},
        {"key 0 with an ASC", Both,
         [](TUpdateRig &r) { r.Drive->Faults.push_back(FailFirst(TSimCmd::TestUnitReady, {0, 0x5E, 0})); }, 2, 2},
        {"logical unit not ready", Both,
         [](TUpdateRig &r) { r.Drive->Faults.push_back(FailFirst(TSimCmd::TestUnitReady, {2, 0x04, 1})); }, 2, 2},
        {"the key byte is taken whole", Both,
         [](TUpdateRig &r) { r.Drive->Faults.push_back(FailFirst(TSimCmd::TestUnitReady, {0x80, 0, 0})); }, 2, 2},
        // TEST UNIT READY says "no disc" (2/3A/02); the event data says the tray is open.
        {"tray open", Both, [](TUpdateRig &r) { r.Drive->TrayOpen = true; }, 0, 1},
        {"tray open, the event request fails: counts as closed", Both,
         [](TUpdateRig &r) {
             r.Drive->TrayOpen = true;
             TSimFault f;
             f.Kind = TSimCmd::GetEventStatus;
             r.Drive->Faults.push_back(f);
         },
         1, 1},
        {"a failed REQUEST SENSE is not ready", AspiOnly,
         [](TUpdateRig &r) { r.Drive->Faults.push_back(FailFirst(TSimCmd::RequestSense)); }, 2, 2},
        {"the drive stays busy", Both, [](TUpdateRig &r) { r.Drive->NotReadyForever = true; }, 0, 0},
        // Pass-through: a test the drive did not answer with a status, or
        // answered with a status other than GOOD and no sense, leaves the
        // sense buffer cleared, which must not read as ready.
        {"a TEST UNIT READY that fails in the driver", NtOnly,
         [](TUpdateRig &r) {
             TSimFault f = FailFirst(TSimCmd::TestUnitReady);
             f.Status = 0;
             f.DriverError = ERROR_DEVICE_NOT_CONNECTED;
             r.Drive->Faults.push_back(f);
         },
         2, 2},
        {"a TEST UNIT READY that times out without a status", NtOnly,
         [](TUpdateRig &r) {
             TSimFault f = FailFirst(TSimCmd::TestUnitReady);
             f.Status = 0;
             f.DriverError = ERROR_SEM_TIMEOUT;
             r.Drive->Faults.push_back(f);
         },
         2, 2},
        {"BUSY without sense", NtOnly,
         [](TUpdateRig &r) {
             TSimFault f = FailFirst(TSimCmd::TestUnitReady);
             f.Status = 8;
             r.Drive->Faults.push_back(f);
         },
         2, 2},
    };
    TTestImage image;
    TRigPool pool(&image);
    for (bool nt : {true, false}) {
        for (bool alternate : {false, true}) {
            for (const Row &row : rows) {
                // Rows marked for one transport only are skipped on the other, because the fault
                // they set up exists only there.
                if ((row.only == AspiOnly && nt) || (row.only == NtOnly && !nt)) continue;
                CAPTURE(nt);
                CAPTURE(alternate);
                const std::string what = row.what;
                CAPTURE(what);
                TUpdateRig &rig = pool.Get(nt);
                // Cleared explicitly, so that only the row's setup decides what the drive reports.
                rig.Drive->NoMedium = false;
                UpdateFlags.AlternateMode = alternate;
                row.setup(rig);
                rig.Mark();
                const int attempts = alternate ? row.attemptsAlternate : row.attempts;
                // WaitUntilReady succeeds exactly when some attempt finds the drive ready.
                CHECK(Form1->WaitUntilReady() == (attempts != 0));
                const size_t tests = rig.Commands(TSimCmd::TestUnitReady).size();
                // A drive that is never ready is tested 300 times before the wait gives up.
                CHECK(tests == static_cast<size_t>(attempts ? attempts : 300));
                // GET EVENT STATUS goes out once per test in the normal mode and never in the
                // alternate mode. That is why "tray open" becomes ready at the first attempt in
                // the alternate mode but never in the normal mode.
                CHECK(rig.Commands(TSimCmd::GetEventStatus).size() == (alternate ? 0 : tests));
                // Only the ASPI path sends a separate REQUEST SENSE after each test; the
                // pass-through returns sense with the command itself.
                CHECK(rig.Commands(TSimCmd::RequestSense).size() == (nt ? 0 : tests));
                // Each test is followed by one 100 ms sleep, so a drive that stays busy costs 300
                // × 100 = 30 000 ms of sleeping.
                CHECK(Count(rig.Sim.Machine.Sleeps, 100) == tests);
            }
        }
    }
}

TEST_CASE("verification: the read-back and the verdict") {
    TTestImage image;
    SUBCASE("the sum of every block read back equals the checksum") {
        TUpdateRig rig(true, &image);
        PutImage(rig);
        rig.Mark();
        CHECK(Form1->VerifyFirmware());
        CHECK(rig.NewLog().empty());
        std::vector<std::string> want = {Expect::TestUnitReady(), Expect::GetEventStatus()};
        // Reads go out in 256-byte steps. Block 0, of 0x400 bytes, takes reads at 0, 0x100, 0x200
        // and 0x300. Block 1, of 0x310 bytes, also takes four reads, and the last one covers only
        // 0x10 bytes.
        for (WORD a = 0; a < 0x400; a += 256) want.push_back(Expect::ReadMemory38(0, a));
        for (WORD a = 0; a < 0x310; a += 256) want.push_back(Expect::ReadMemory38(1, a));
        CHECK(rig.Trace() == want);
        // A 3 s pause comes before the readiness test, then that test's 100 ms pause, then another
        // 3 s pause before the reads start.
        CHECK(rig.Sim.Machine.Sleeps == std::vector<DWORD>{3000, 100, 3000});
    }
    SUBCASE("a sum that differs") {
        TUpdateRig rig(true, &image);
        PutImage(rig);
        // 0x30F is the last byte inside block 1's length of 0x310, so flipping it changes the sum.
        rig.Drive->Memory[1][0x30F] ^= 1;
        rig.Mark();
        CHECK_FALSE(Form1->VerifyFirmware());
        CHECK(rig.NewLog() == std::vector<std::string>{"Err:Verify NG !!"});
    }
    SUBCASE("bytes past a block's length are not summed") {
        TUpdateRig rig(true, &image);
        PutImage(rig);
        // 0x310 is one past block 1's length. Changing it must leave the verification passing.
        rig.Drive->Memory[1][0x310] ^= 0xFF;
        rig.Mark();
        CHECK(Form1->VerifyFirmware());
    }
    SUBCASE("a drive never ready: no read at all") {
        TUpdateRig rig(true, &image);
        rig.Drive->NotReadyForever = true;
        rig.Mark();
        CHECK_FALSE(Form1->VerifyFirmware());
        CHECK(rig.NewLog() == std::vector<std::string>{"Err:Verify NG !!"});
        CHECK(rig.Commands(TSimCmd::ReadMemory38).empty());
        // Only the first 3 s pause happens; the second belongs to the read-back, which never
        // starts.
        CHECK(Count(rig.Sim.Machine.Sleeps, 3000) == 1);
        CHECK(Count(rig.Sim.Machine.Sleeps, 100) == 300);
    }
    // A failed read must not pass, whatever the checksum, also one of 0.
    SUBCASE("a failed read fails the verification") {
        for (bool zeroChecksum : {false, true}) {
            CAPTURE(zeroChecksum);
            TUpdateRig rig(false, &image);
            PutImage(rig);
            // With the checksum at 0 and the memory zeroed, a sum of zero would match. The failed
            // read must therefore fail by itself, not by a mismatched sum.
            if (zeroChecksum) {
                Form1->Checksum = 0;
                memset(rig.Drive->Memory[0], 0, 0x400);
                memset(rig.Drive->Memory[1], 0, 0x310);
            }
            TSimFault f;
            f.Kind = TSimCmd::ReadMemory38;
            f.Times = 1;
            // Nth counts the drive's commands from its start, so this hits the second read.
            // ReadBackChecksum returns -1 and stops there, which is why only two commands are
            // traced.
            f.Nth = rig.Drive->CommandCount + 2;  // the second read
            rig.Drive->Faults.push_back(f);
            rig.Mark();
            CHECK(Form1->ReadBackChecksum() == -1);
            CHECK(rig.Trace().size() == 2);

            // On this ASPI rig in the normal mode, the three commands are TEST UNIT READY, GET
            // EVENT STATUS and REQUEST SENSE, so +2 again lands on the second read.
            f.Nth = rig.Drive->CommandCount + 3 + 2;  // after the readiness test's three commands
            rig.Drive->Faults.push_back(f);
            rig.Mark();
            CHECK_FALSE(Form1->VerifyFirmware());
            CHECK(rig.NewLog() == std::vector<std::string>{"Err:Verify NG !!"});
            // The read-back stops at the failed read and sends no third read.
            CHECK(rig.Commands(TSimCmd::ReadMemory38).size() == 2u);
        }
    }
}

TEST_CASE("verification: odd block lengths and the progress bar") {
    TImageShape shape;
    // The block of length 0 sends no read at all. Block 0, of 0x310 bytes, takes four reads, and
    // block 2 takes one.
    shape.Lengths = {0x310, 0, 0x100};
    TTestImage image(shape);
    TUpdateRig rig(true, &image);
    PutImage(rig);
    rig.Mark();
    CHECK(Form1->ReadBackChecksum() == image.Checksum);
    CHECK(rig.Trace() == std::vector<std::string>{Expect::ReadMemory38(0, 0), Expect::ReadMemory38(0, 0x100),
                                                  Expect::ReadMemory38(0, 0x200), Expect::ReadMemory38(0, 0x300),
                                                  Expect::ReadMemory38(2, 0)});
    // Re-ranged per block; the position is set before each read.
    CHECK(rig.Progress->Positions == std::vector<int>{0, 0, 0x100, 0x200, 0x300, 0, 0, 0});
    // The last re-ranging is for block 2, so the bar's maximum ends at that block's length, 0x100.
    CHECK(rig.Progress->Ranges.back() == std::make_pair(0, 0x100));
    CHECK(Form1->ProgressBar1->GetMax() == 0x100);
}

TEST_CASE("restart offer") {
    TTestImage image;
    struct Row {
        int answer;
        bool restarts;
    };
    TRigPool pool(&image);
    // IDABORT is not a button of an OK/Cancel box, but any answer other than IDOK must leave the
    // machine running.
    for (const Row &row : {Row{IDOK, true}, Row{IDCANCEL, false}, Row{IDABORT, false}}) {
        CAPTURE(row.answer);
        TUpdateRig &rig = pool.Get(true);
        rig.Form->Answers = {row.answer};
        const size_t boxes = rig.Form->Boxes.size();
        Form1->PromptRestart();
        REQUIRE(rig.Form->Boxes.size() == boxes + 1);
        const TFormFixture::Box &box = rig.Form->Boxes.back();
        CHECK(box.Text == "Reboot this computer right now ?");
        CHECK(box.Caption == "Warning");
        // System-modal with no owner window, so the box is not tied to the form.
        CHECK(box.Type == static_cast<UINT>(MB_OKCANCEL | MB_ICONWARNING | MB_SYSTEMMODAL));
        CHECK(box.Owner == nullptr);
        const TSimMachine &m = rig.Sim.Machine;
        if (row.restarts) {
            // Only after OK: the process token is opened for adjusting and querying, the shutdown
            // privilege is asked for once, and exactly one reboot request goes out with a reserved
            // value of 0.
            CHECK(m.TokenAccess == static_cast<DWORD>(TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY));
            CHECK(m.PrivilegeNames == std::vector<std::string>{"SeShutdownPrivilege"});
            CHECK(m.PrivilegeRequests == 1);
            REQUIRE(m.Restarts.size() == 1);
            CHECK(m.Restarts[0].Flags == static_cast<UINT>(EWX_REBOOT));
            CHECK(m.Restarts[0].Reserved == 0u);
        } else {
            // Any other answer leaves the token unopened and the form visible, and the application
            // is not terminated.
            CHECK(m.TokenAccess == 0u);
            CHECK(m.PrivilegeRequests == 0);
            CHECK(m.RestartRequests == 0);
            CHECK(IsWindowVisible(Form1->Handle));
            CHECK_FALSE(Application->Terminated);
        }
    }
}

TEST_CASE("restart: after the answer, a restart on its way allows no second update") {
    struct Row {
        const char *what;
        int answer;
        // The refusal is fed to the simulated ExitWindowsEx through RestartError below.
        DWORD refusal;     // ExitWindowsEx fails with this error (0: it accepts)
        bool underWay;     // Start and the drive list stay disabled
        std::vector<std::string> log;
    };
    const std::vector<std::string> verified = {"Flashing ..", "Flash Complete!!", "Firmware Verify ok!!"};
    // A refused request logs one line more than the verified run.
    std::vector<std::string> refused = verified;
    refused.push_back("Err:Windows did not restart; restart it yourself.");
    // The last row closes the window.
    const Row rows[] = {
        {"Cancel", IDCANCEL, 0, false, verified},
        {"OK, Windows refuses the request", IDOK, ERROR_PRIVILEGE_NOT_HELD, false, refused},
        {"OK, Windows takes the request", IDOK, 0, true, verified},
    };
    TTestImage image;
    TRigPool pool(&image);
    for (bool nt : {true, false}) {
        for (const Row &row : rows) {
            const std::string what = row.what;
            CAPTURE(nt);
            CAPTURE(what);
            TUpdateRig &rig = pool.Get(nt);
            rig.Form->Answers = {row.answer};
            rig.Sim.Machine.RestartError = row.refusal;
            rig.Start();

            CHECK(rig.NewLog() == row.log);
            REQUIRE(rig.NewBoxes().size() == 1u);
            CHECK(rig.NewBoxes()[0].Text == "Reboot this computer right now ?");
            CHECK(rig.Sim.Machine.RestartRequests == (row.answer == IDOK ? 1 : 0));
            CHECK(rig.Sim.Machine.LeftAsFound());
            CHECK(IsWindowEnabled(Form1->BitBtn3->Handle));  // Exit, always
            // Start and the drive list are disabled only while an accepted restart is under way.
            // Cancel and a refused request leave them enabled.
            CHECK(IsWindowEnabled(Form1->BitBtn2->Handle) == !row.underWay);
            CHECK(IsWindowEnabled(Form1->SelDevice->Handle) == !row.underWay);
            if (!row.underWay) continue;

            // Nothing starts another update now, not even the handler
            // itself; Exit still closes the window.
            rig.Mark();
            // A snapshot of the guard calls, so the test can show that the repeated Start below
            // does not even reach the guard.
            const size_t guardCalls = rig.Sim.Machine.GuardCalls.size();
            rig.Start();
            // The handler is called directly, past the disabled button, and it must still do
            // nothing.
            Form1->BitBtn2Click(Form1->BitBtn2);
            CHECK(rig.Drive->Trace.empty());
            CHECK(rig.NewLog().empty());
            CHECK(rig.NewBoxes().empty());
            CHECK_FALSE(IsWindowEnabled(Form1->BitBtn2->Handle));
            CHECK_FALSE(IsWindowEnabled(Form1->SelDevice->Handle));
            CHECK(rig.Sim.Machine.GuardCalls.size() == guardCalls);
            CHECK(rig.Sim.Machine.LeftAsFound());
            Form1->BitBtn3->Click();
            // Exit keeps working while the restart is pending; PumpUntilClosed reports whether the
            // window actually closed.
            CHECK(rig.Form->PumpUntilClosed());
        }
    }
}

TEST_CASE("restart: Windows took it, then the end of the session was cancelled") {
    TTestImage image;
    TRigPool pool(&image);
    for (bool nt : {true, false}) {
        CAPTURE(nt);
        TUpdateRig &rig = pool.Get(nt);
        rig.Form->Answers = {IDOK};
        rig.Start();
        // The IDOK answer with no RestartError makes the simulated restart accepted, which sets
        // RestartUnderWay.
        REQUIRE(UpdateFlags.RestartUnderWay);
        rig.Mark();
        // Another program said no to the end of the session.
        SendMessageA(Form1->Handle, WM_QUERYENDSESSION, 0, 0);
        // WM_ENDSESSION with FALSE means the session is not ending after all. The form then clears
        // the pending restart, logs once and enables its controls again.
        SendMessageA(Form1->Handle, WM_ENDSESSION, FALSE, 0);
        CHECK(rig.NewLog() == std::vector<std::string>{"Err:Windows did not restart; restart it yourself."});
        CHECK_FALSE(UpdateFlags.RestartUnderWay);
        CHECK(IsWindowEnabled(Form1->BitBtn2->Handle));
        CHECK(IsWindowEnabled(Form1->BitBtn3->Handle));
        CHECK(IsWindowEnabled(Form1->SelDevice->Handle));
        // A second cancellation says nothing more, and Start works again.
        SendMessageA(Form1->Handle, WM_ENDSESSION, FALSE, 0);
        // The flag is already cleared, so the second WM_ENDSESSION adds no line.
        CHECK(rig.NewLog().size() == 1u);
        // This time Cancel is answered, so the second update ends with a verification and no
        // further restart request.
        rig.Form->Answers = {IDCANCEL};
        rig.Mark();
        rig.Start();
        const std::vector<std::string> log = rig.NewLog();
        REQUIRE_FALSE(log.empty());
        CHECK(log.back() == "Firmware Verify ok!!");
        CHECK(rig.Sim.Machine.LeftAsFound());
    }
}
