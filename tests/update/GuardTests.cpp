// The guard around an update: from the first command of Start until the
// verification is over the machine stays awake, shutdown and suspend are
// refused, and on the pass-through path the drive is ours alone; all of it
// is undone on every way out, before the restart question.
#include <doctest/doctest.h>
#include "support/UpdateRig.h"
#include "update/UpdateGuard.h"
#include "drive/ExclusiveAccess.h"
#include <string.h>

namespace {

typedef TSimGuardCall G;

std::vector<G::TKind> Kinds(const std::vector<G> &calls) {
    std::vector<G::TKind> k;
    for (const G &c : calls) k.push_back(c.Kind);
    return k;
}

const std::vector<G::TKind> SpanNt = {G::Lock, G::ExecutionState, G::BlockShutdown,
                                      G::UnblockShutdown, G::ExecutionState, G::Unlock};
const std::vector<G::TKind> Span9x = {G::ExecutionState, G::BlockShutdown, G::UnblockShutdown,
                                      G::ExecutionState};

const std::wstring Reason =
    L"Updating the drive firmware. Turning the computer off now can damage the drive.";

// The calls of one span as a whole: what each asked for, and that the span
// began before the first command of Start and ended after the last.
void CheckSpan(const TUpdateRig &rig, bool nt, int commandsBefore) {
    const std::vector<G> &calls = rig.Sim.Machine.GuardCalls;
    REQUIRE(Kinds(calls) == (nt ? SpanNt : Span9x));
    const size_t o = nt ? 1 : 0;
    CHECK(calls[o].Flags == (ES_CONTINUOUS | ES_SYSTEM_REQUIRED));
    CHECK(calls[o + 1].Window == Form1->Handle);
    CHECK(calls[o + 1].Reason == Reason);
    CHECK(calls[o + 2].Window == Form1->Handle);
    CHECK(calls[o + 3].Flags == ES_CONTINUOUS);
    const int commandsAfter = rig.Sim.Machine.CommandsReceived();
    CHECK(commandsAfter > commandsBefore);
    for (size_t i = 0; i < calls.size(); ++i) {
        CAPTURE(i);
        CHECK(calls[i].CommandsBefore == (i < calls.size() / 2 ? commandsBefore : commandsAfter));
    }
    if (nt) {
        CHECK(calls[0].Letter == 'D');
        CHECK(calls[0].InSize == 72);
        CHECK(calls[0].OutSize == 0);
        CHECK(calls[0].Flags == 1);
        CHECK(calls[0].CallerName == "VESKFlash");
        CHECK(calls[0].Error == 0);
        CHECK(calls[5].InSize == 8);
        CHECK(calls[5].Error == 0);
    }
    CHECK(rig.Sim.Machine.LeftAsFound());
}

// The answers of the window to a shutdown and a suspend query.
struct TAnswers {
    LRESULT EndSession, Suspend;
};
TAnswers Ask() {
    return TAnswers{SendMessageA(Form1->Handle, WM_QUERYENDSESSION, 0, 0),
                    SendMessageA(Form1->Handle, WM_POWERBROADCAST, PBT_APMQUERYSUSPEND, 0)};
}

// The window asked while the update waits (any wait of the machine).
std::vector<TAnswers> AskedWhileBusy;
void (WINAPI *MachineSleep)(DWORD);
void WINAPI AskingSleep(DWORD ms) {
    AskedWhileBusy.push_back(Ask());
    MachineSleep(ms);
}

}  // namespace

TEST_CASE("the guard is set before the first command and undone after the last, on every way out") {
    struct TRow {
        const char *Name;
        void (*Setup)(TSimDrive *);
        const char *LastLine;
    };
    const TRow rows[] = {
        {"verified", [](TSimDrive *) {}, "Firmware Verify ok!!"},
        {"the version bytes refused",
         [](TSimDrive *d) { d->InquiryData[39] = '9'; },
         "Err:The firmware is not support this device!!(4)"},
        {"a model not on the accepted list",
         [](TSimDrive *d) { d->InquiryData[38] = 'W'; d->InquiryData[39] = '0'; },
         "Err: Cannot update this device use this update file!!"},
        {"a block write refused",
         [](TSimDrive *d) {
             TSimFault f;
             f.Kind = TSimCmd::FlashWriteBlock;
             f.Status = 2;
             d->Faults.push_back(f);
         },
         "Err:Flash Fail!!"},
        {"never ready after programming", [](TSimDrive *d) { d->TrayOpen = true; }, "Err:Verify NG !!"},
    };
    TTestImage image;
    TRigPool pool(&image);
    for (bool nt : {true, false}) {
        for (const TRow &row : rows) {
            CAPTURE(nt);
            CAPTURE(row.Name);
            TUpdateRig &rig = pool.Get(nt);
            row.Setup(rig.Drive);
            const int before = rig.Sim.Machine.CommandsReceived();
            rig.Start();
            const std::vector<std::string> log = rig.NewLog();
            REQUIRE_FALSE(log.empty());
            CHECK(log.back() == row.LastLine);
            CheckSpan(rig, nt, before);
            const bool verified = strcmp(row.LastLine, "Firmware Verify ok!!") == 0;
            CHECK(rig.RestartQuestions == (verified ? 1 : 0));
            CHECK(rig.RestartQuestionsGuarded == 0);
            CHECK(rig.ControlsEnabled());
            CHECK_FALSE(UpdateGuard::Busy());
        }
    }
}

TEST_CASE("shutdown and suspend are refused while busy, allowed when idle and at the restart question") {
    TTestImage image;
    for (bool nt : {true, false}) {
        CAPTURE(nt);
        TUpdateRig rig(nt, &image);
        const TAnswers idle = Ask();
        CHECK(idle.EndSession == TRUE);
        CHECK(idle.Suspend != BROADCAST_QUERY_DENY);

        AskedWhileBusy.clear();
        MachineSleep = Os.Sleep;
        Os.Sleep = &AskingSleep;
        rig.Start();
        Os.Sleep = MachineSleep;

        CHECK(rig.NewLog().back() == "Firmware Verify ok!!");
        // Every wait of the update: the download's, the poll's, the
        // verification's.
        REQUIRE(AskedWhileBusy.size() > 10);
        for (const TAnswers &a : AskedWhileBusy) {
            CHECK(a.EndSession == FALSE);
            CHECK(a.Suspend == BROADCAST_QUERY_DENY);
        }
        // At the restart question (asked there by the rig) and afterwards.
        CHECK(rig.RestartQuestions == 1);
        CHECK(rig.RestartQuestionsGuarded == 0);
        const TAnswers after = Ask();
        CHECK(after.EndSession == TRUE);
        CHECK(after.Suspend != BROADCAST_QUERY_DENY);
        // Other power events are not ours to answer.
        CHECK(SendMessageA(Form1->Handle, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0) !=
              BROADCAST_QUERY_DENY);
    }
}

TEST_CASE("the drive's exclusive lock: granted, held by another program, or not offered") {
    struct TRow {
        const char *Name;
        TSimLock Lock;
        std::string Holder;
        const char *Refusal;  // null: the update runs
    };
    const std::string longName(64, 'N');  // the whole field, no NUL
    const TRow rows[] = {
        {"free", TSimLock::Free, "", nullptr},
        {"held by a named program", TSimLock::Held, "DiscBurner", "Err:The drive is in use by DiscBurner !!"},
        {"held, no name given", TSimLock::Held, "", "Err:The drive is in use by another program !!"},
        {"held, a name of spaces", TSimLock::Held, "   ", "Err:The drive is in use by another program !!"},
        {"held, a name with control bytes", TSimLock::Held, "Disc\x01\x1b" "Burner\x7f",
         "Err:The drive is in use by DiscBurner !!"},
        {"held, a name filling the field", TSimLock::Held, longName,
         nullptr /* checked below */},
        {"not offered (older Windows)", TSimLock::Unsupported, "", nullptr},
    };
    TTestImage image;
    TRigPool pool(&image);
    for (const TRow &row : rows) {
        CAPTURE(row.Name);
        TUpdateRig &rig = pool.Get(true);
        rig.Drive->Lock = row.Lock;
        rig.Drive->LockHolder = row.Holder;
        const int before = rig.Sim.Machine.CommandsReceived();
        const int progress = Form1->ProgressBar1->GetPosition();
        rig.Start();
        const std::vector<G> &calls = rig.Sim.Machine.GuardCalls;

        if (row.Lock == TSimLock::Held) {
            const std::string want = row.Refusal ? row.Refusal
                                                 : "Err:The drive is in use by " + longName.substr(0, 63) + " !!";
            CHECK(rig.NewLog() == std::vector<std::string>{want});
            // Nothing at all reached the drive, nothing was set, nothing moved.
            CHECK(rig.Drive->Trace.empty());
            CHECK(Kinds(calls) == std::vector<G::TKind>{G::Lock, G::QueryLock});
            CHECK(calls[0].Error == ERROR_ACCESS_DENIED);
            CHECK(calls[1].InSize == 8);
            CHECK(calls[1].OutSize == 65);
            CHECK(rig.Sim.Machine.LeftAsFound());
            CHECK(rig.ControlsEnabled());
            CHECK(Form1->ProgressBar1->GetPosition() == progress);
            CHECK(rig.NewBoxes().empty());

            // Once the other program lets go, Start tries again and runs.
            rig.Reset();
            rig.Drive->Lock = TSimLock::Free;
            rig.Start();
            CHECK(rig.NewLog().back() == "Firmware Verify ok!!");
            CheckSpan(rig, true, rig.Sim.Machine.CommandsReceived() - static_cast<int>(rig.Drive->Trace.size()));
        } else if (row.Lock == TSimLock::Free) {
            CHECK(rig.NewLog().back() == "Firmware Verify ok!!");
            CheckSpan(rig, true, before);
        } else {
            // The request fails as on Windows XP: the update runs as ever,
            // without a lock and without an unlock.
            CHECK(rig.NewLog().back() == "Firmware Verify ok!!");
            REQUIRE(Kinds(calls) == std::vector<G::TKind>{G::Lock, G::ExecutionState, G::BlockShutdown,
                                                          G::UnblockShutdown, G::ExecutionState});
            CHECK(calls[0].Error == ERROR_INVALID_FUNCTION);
            CHECK(calls[1].CommandsBefore == before);
            CHECK(rig.Sim.Machine.LeftAsFound());
        }
    }
}

TEST_CASE("the lock, the query and the unlock as the class driver receives them") {
    TSimFixture f(true);
    TSimDrive *d = f.AddDrive();
    f.Start();
    const HANDLE h = f.Machine.NtHandle('D');
    char holder[64];
    const size_t k = f.Machine.Ioctls.size();  // after the drive search

    d->Lock = TSimLock::Held;
    d->LockHolder = "DiscBurner";
    CHECK(LockDrive(h, holder, sizeof holder) == TDriveLock::InUse);
    CHECK(std::string(holder) == "DiscBurner");
    // The records on the wire: the 72-byte lock and the 8-byte query.
    REQUIRE(f.Machine.Ioctls.size() == k + 2);
    const BYTE lock[12] = {1, 0, 0, 0, 1, 0, 0, 0, 'V', 'E', 'S', 'K'};
    CHECK(f.Machine.Ioctls[k].Code == 0x2405Cu);
    CHECK(f.Machine.Ioctls[k].InSize == 72);
    CHECK(memcmp(f.Machine.Ioctls[k].Request, lock, sizeof lock) == 0);
    CHECK(f.Machine.Ioctls[k].Request[8 + 9] == 0);  // "VESKFlash", then NULs
    CHECK(f.Machine.Ioctls[k].Request[71] == 0);
    const BYTE query[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    CHECK(f.Machine.Ioctls[k + 1].InSize == 8);
    CHECK(f.Machine.Ioctls[k + 1].OutSize == 65);
    CHECK(memcmp(f.Machine.Ioctls[k + 1].Request, query, sizeof query) == 0);

    d->Lock = TSimLock::Free;
    CHECK(LockDrive(h, holder, sizeof holder) == TDriveLock::Locked);
    CHECK(d->LockedByUs);
    UnlockDrive(h);
    CHECK_FALSE(d->LockedByUs);
    const BYTE unlock[8] = {2, 0, 0, 0, 0, 0, 0, 0};
    CHECK(f.Machine.Ioctls.back().InSize == 8);
    CHECK(memcmp(f.Machine.Ioctls.back().Request, unlock, sizeof unlock) == 0);

    // Any other failure: go on without the lock.
    d->Lock = TSimLock::Unsupported;
    CHECK(LockDrive(h, holder, sizeof holder) == TDriveLock::NotAvailable);
    CHECK(LockDrive(nullptr, holder, sizeof holder) == TDriveLock::NotAvailable);  // invalid handle
}
