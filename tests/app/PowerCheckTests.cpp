// The power check before an update: what counts as too low, and the box at
// Start with its Retry and Cancel.
#include <doctest/doctest.h>
#include "AppTestSupport.h"
#include "app/PowerCheck.h"
#include "os/Os.h"
#include <cstring>
#include <string>

namespace {

// What the steered GetSystemPowerStatus answers, and how often it was asked.
struct TPowerAnswer {
    // Answers set to false makes the steered query fail the way GetSystemPowerStatus can. Status
    // is what it copies out, and Queries counts every call, so a test can prove that Windows was
    // not asked.
    bool Answers = true;
    SYSTEM_POWER_STATUS Status = {};
    int Queries = 0;
};
// This one global is shared by the steered query, SetPower and the tests. Each TPowerGuard resets
// it to its defaults when constructed.
TPowerAnswer Power;

// Queries goes up before the Answers check, so it counts every ask, including the ones that fail.
BOOL WINAPI SteeredPowerStatus(LPSYSTEM_POWER_STATUS status) {
    ++Power.Queries;
    if (!Power.Answers) return FALSE;
    *status = Power.Status;
    return TRUE;
}

// The whole status is zeroed first, so fields a case does not set cannot carry over from the
// previous case. Answers is set back to true as well.
void SetPower(BYTE line, BYTE flags, BYTE percent) {
    Power.Answers = true;
    Power.Status = SYSTEM_POWER_STATUS{};
    Power.Status.ACLineStatus = line;
    Power.Status.BatteryFlag = flags;
    Power.Status.BatteryLifePercent = percent;
}

// Boxes outside a window test: counted and cancelled, never shown.
int BoxesCancelled = 0;
// Nothing is shown: any box PowerAllowsUpdate raises returns IDCANCEL at once, as if the user
// pressed Cancel.
int WINAPI CancelBox(HWND, LPCSTR, LPCSTR, UINT) {
    ++BoxesCancelled;
    return IDCANCEL;
}

// The power query steered for one test; the table and the flag put back.
struct TPowerGuard {
    // Default member initializers run before the constructor body, so these hold the table's
    // entries as they were before the swaps. GetProcAddress is saved as well, because a test body
    // may swap it while the guard is alive.
    decltype(Os.GetSystemPowerStatus) SavedStatus = Os.GetSystemPowerStatus;
    decltype(Os.GetProcAddress) SavedLookup = Os.GetProcAddress;
    decltype(Os.MessageBoxA) SavedBox = Os.MessageBoxA;
    // Only the decision test passes true. The window tests leave MessageBoxA as it was, so the
    // form fixture's scripted answers apply.
    explicit TPowerGuard(bool cancelBoxes = false) {
        Power = TPowerAnswer{};
        Os.GetSystemPowerStatus = &SteeredPowerStatus;
        if (cancelBoxes) Os.MessageBoxA = &CancelBox;
        BoxesCancelled = 0;
        // PowerCheckSkipped is cleared on entry and again on exit, so a test that sets it cannot
        // change the result of a later one.
        PowerCheckSkipped = false;
    }
    ~TPowerGuard() {
        Os.GetSystemPowerStatus = SavedStatus;
        Os.GetProcAddress = SavedLookup;
        Os.MessageBoxA = SavedBox;
        PowerCheckSkipped = false;
    }
};

// A kernel32 without GetSystemPowerStatus (Windows NT 4.0).
int PowerLookups = 0;
// An ordinal lookup has a zero high word and is not a string, so strcmp is called only for names.
// Every other lookup goes to the real GetProcAddress.
FARPROC WINAPI LookupWithoutPower(HMODULE module, LPCSTR name) {
    if (HIWORD(reinterpret_cast<ULONG_PTR>(name)) && std::strcmp(name, "GetSystemPowerStatus") == 0) {
        ++PowerLookups;
        return nullptr;
    }
    return OsReal.GetProcAddress(module, name);
}

}  // namespace

TEST_CASE("the power decision: only a battery below 25 % or flagged low or critical stops an update") {
    TPowerGuard guard(true);
    // These are the documented BatteryFlag bits of SYSTEM_POWER_STATUS. The value 255 also means
    // unknown in ACLineStatus and BatteryLifePercent.
    const BYTE Unknown = 255, NoBattery = 128, High = 1, Low = 2, Critical = 4, Charging = 8;
    struct Case {
        const char *Name;
        BYTE Line, Flags, Percent;
        bool Known, OnBattery, TooLow;
        const char *Text;
    };
    const Case cases[] = {
        {"mains, battery full", 1, High, 100, true, false, false, "AC"},
        {"mains, battery low and charging", 1, Low | Charging, 10, true, false, false, "AC"},
        {"battery 80%", 0, High, 80, true, true, false, "battery 80%"},
        {"battery 25%", 0, 0, 25, true, true, false, "battery 25%"},
        {"battery 24%", 0, 0, 24, true, true, true, "battery 24%"},
        {"battery 50% flagged low", 0, Low, 50, true, true, true, "battery 50% (low)"},
        {"battery flagged critical", 0, Critical, 40, true, true, true, "battery 40% (low)"},
        {"battery, flags unknown", 0, Unknown, 60, true, true, false, "battery 60%"},
        {"battery, charge unknown", 0, 0, Unknown, true, true, false, "battery"},
        {"battery, charge unknown, flagged low", 0, Low, Unknown, true, true, true, "battery (low)"},
        {"no battery", 1, NoBattery, Unknown, true, false, false, "AC"},
        {"line status unknown", Unknown, Unknown, Unknown, false, false, false, "unknown"},
        {"line status unknown, battery low", Unknown, Low, 5, false, false, false, "unknown"},
    };
    for (const Case &c : cases) {
        CAPTURE(c.Name);
        SetPower(c.Line, c.Flags, c.Percent);
        const TPowerState state = ReadPowerState();
        CHECK(state.Known == c.Known);
        CHECK(state.OnBattery == c.OnBattery);
        CHECK(PowerTooLow(state) == c.TooLow);
        char text[32];
        PowerText(state, text, sizeof text);
        CHECK(std::string(text) == c.Text);
        // The check at Start agrees: a box (cancelled here) only when too low.
        BoxesCancelled = 0;
        CHECK(PowerAllowsUpdate(nullptr) == !c.TooLow);
        CHECK(BoxesCancelled == (c.TooLow ? 1 : 0));
    }

    // doctest reruns the whole test case for each SUBCASE. So the case loop above runs again each
    // time, under a fresh guard.
    SUBCASE("Windows gives no answer") {
        Power.Answers = false;
        const TPowerState state = ReadPowerState();
        CHECK_FALSE(state.Known);
        CHECK_FALSE(PowerTooLow(state));
    }
    SUBCASE("the function is missing: the real entry finds nothing and there is no check") {
        // The real entry is put back and only the lookup is replaced. The single counted lookup
        // then shows that the real entry reached Os.GetProcAddress once and found nothing.
        Os.GetSystemPowerStatus = OsReal.GetSystemPowerStatus;
        Os.GetProcAddress = &LookupWithoutPower;
        PowerLookups = 0;
        const TPowerState state = ReadPowerState();
        CHECK(PowerLookups == 1);
        CHECK_FALSE(state.Known);
        CHECK_FALSE(PowerTooLow(state));
        CHECK(PowerAllowsUpdate(nullptr));
    }
    SUBCASE("skipped by the caller: Windows is not asked") {
        // The state is critical at 3%, yet the update is still allowed. An unchanged Queries
        // proves that no query was made.
        SetPower(0, Critical, 3);
        PowerCheckSkipped = true;
        const int before = Power.Queries;
        CHECK(PowerAllowsUpdate(nullptr));
        CHECK(Power.Queries == before);
        CHECK(BoxesCancelled == 0);
    }
}

TEST_CASE("Start on a low battery: the box first; Retry checks again, Cancel sends nothing") {
    const char BoxText[] =
        "This computer is running on its battery (18% left).\n\n"
        "If the computer switches off while the drive is writing its firmware, the drive may stop "
        "working.\n\nConnect the power adapter, then press Retry.";

    SUBCASE("Retry once the adapter is connected: the update runs") {
        TDriveWindow w;
        TFormFixture &f = w.Form;
        // The answers are used in order: the start-up confirmation, the power box, then the
        // restart question, which is declined.
        f.Answers = {IDOK, IDRETRY, IDCANCEL};  // start-up, the power box, no restart
        f.Create();
        f.Pump();
        // The guard is made after Create and Pump, so its fresh Power counts only the queries made
        // from the Start click onward.
        TPowerGuard guard;
        SetPower(0, 0, 18);
        size_t sentAtBox = 0;
        // When the power box appears, this records how much had reached the drive and switches to
        // mains. The Retry check then finds AC.
        f.OnBox = [&](const TFormFixture::Box &box) {
            if (box.Caption != "WARNING") return;
            sentAtBox = w.Drive->Trace.size();
            SetPower(1, 1, 18);  // the adapter is connected
        };
        const size_t before = w.Drive->Trace.size();
        Form1->BitBtn2->Click();

        // Box 0 is the start-up confirmation and box 1 is the power box.
        REQUIRE(f.Boxes.size() >= 2);
        CHECK(f.Boxes[1].Text == BoxText);
        CHECK(f.Boxes[1].Caption == "WARNING");
        CHECK(f.Boxes[1].Type == (MB_RETRYCANCEL | MB_ICONWARNING));
        CHECK(f.Boxes[1].Owner == Form1->Handle);
        CHECK(sentAtBox == before);            // nothing went to the drive before the answer
        // The first query comes at Start and shows the box. The second comes on Retry and finds
        // AC.
        CHECK(Power.Queries == 2);             // once, and again on Retry
        CHECK(w.Drive->Trace.size() > before);  // then the update ran
    }
    // Power stays at 18% on battery, so Retry brings the same box back and the next answer,
    // IDCANCEL, ends it. That makes three boxes and two queries.
    SUBCASE("Retry while still low asks again; Cancel leaves the window as it was") {
        TDriveWindow w;
        TFormFixture &f = w.Form;
        f.Answers = {IDOK, IDRETRY, IDCANCEL};
        f.Create();
        f.Pump();
        TPowerGuard guard;
        SetPower(0, 0, 18);
        const size_t before = w.Drive->Trace.size();
        const std::vector<std::string> logBefore = f.LogLines();
        Form1->BitBtn2->Click();

        REQUIRE(f.Boxes.size() == 3);
        CHECK(f.Boxes[1].Text == BoxText);
        CHECK(f.Boxes[2].Text == BoxText);
        CHECK(Power.Queries == 2);
        // After Cancel, nothing was sent, the log is unchanged, the progress bar is at 0, and the
        // controls stay enabled.
        CHECK(w.Drive->Trace.size() == before);
        CHECK(f.LogLines() == logBefore);
        CHECK(Form1->ProgressBar1->GetPosition() == 0);
        CHECK(Form1->SelDevice->GetEnabled());
        CHECK(Form1->BitBtn2->GetEnabled());
        CHECK(Form1->BitBtn3->GetEnabled());
    }
}
