// The update's progress on the taskbar button: the calls the window makes on
// the shell's object, with the object replaced through the Os table; and the
// real object as Wine gives it.
#include <doctest/doctest.h>
#include "AppTestSupport.h"
#include "support/UpdateRig.h"
#include "os/Os.h"
#include <algorithm>
#include <string>
#include <vector>

namespace {

// An object with the shell's binary interface that writes down each call.
struct TFakeTaskbar {
    // Object must stay the first member, because Of turns a pointer to it back into the whole
    // record.
    TTaskbarList3 Object;
    std::vector<std::string> Calls;
    // MakeFake sets References to 1, AddRef raises it and Release lowers it. The check after the
    // window is gone expects it back at 0.
    int References = 0;
    HWND Window = nullptr;  // the window of the last progress call
};
// MakeFake has the fixed signature of Os.CreateTaskbarList, so it finds the record to hand out
// through this global.
TFakeTaskbar *Fake = nullptr;

TFakeTaskbar &Of(TTaskbarList3 *self) { return *reinterpret_cast<TFakeTaskbar *>(self); }

// Every interface request is refused, and the out pointer is cleared as COM requires.
HRESULT STDMETHODCALLTYPE FakeQuery(TTaskbarList3 *, REFIID, void **object) {
    *object = nullptr;
    return E_NOINTERFACE;
}
ULONG STDMETHODCALLTYPE FakeAddRef(TTaskbarList3 *self) { return ULONG(++Of(self).References); }
ULONG STDMETHODCALLTYPE FakeRelease(TTaskbarList3 *self) {
    Of(self).Calls.push_back("Release");
    return ULONG(--Of(self).References);
}
HRESULT STDMETHODCALLTYPE FakeHrInit(TTaskbarList3 *self) {
    Of(self).Calls.push_back("HrInit");
    return S_OK;
}
HRESULT STDMETHODCALLTYPE FakeValue(TTaskbarList3 *self, HWND window, ULONGLONG done, ULONGLONG total) {
    Of(self).Calls.push_back("value " + std::to_string(done) + "/" + std::to_string(total));
    Of(self).Window = window;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE FakeState(TTaskbarList3 *self, HWND window, int flags) {
    Of(self).Calls.push_back("state " + std::to_string(flags));
    Of(self).Window = window;
    return S_OK;
}
// The entries follow the shell interface's table order. The fake supplies only IUnknown, HrInit,
// SetProgressValue and SetProgressState, and the slots between them are null.
const TTaskbarList3Table FakeTable = {&FakeQuery, &FakeAddRef, &FakeRelease, &FakeHrInit,
                                      nullptr, nullptr, nullptr, nullptr, nullptr,
                                      &FakeValue, &FakeState};

// Each creation hands out the same embedded object with its count reset to 1, as if it were
// freshly made.
HRESULT MakeFake(TTaskbarList3 **list) {
    Fake->Object.Table = &FakeTable;
    Fake->References = 1;
    *list = &Fake->Object;
    return S_OK;
}

// This stands in for a shell without the object: it returns a failure and a null list.
HRESULT NoTaskbar(TTaskbarList3 **list) {
    *list = nullptr;
    return REGDB_E_CLASSNOTREG;
}

// The shell announcing the window's button.
void ButtonCreated() {
    // SendMessageA returns only after the window has handled the message, so the calls it makes
    // are recorded when this returns.
    SendMessageA(Form1->Handle, RegisterWindowMessageA("TaskbarButtonCreated"), 0, 0);
}

std::string Hex(HRESULT result) {
    char text[16];
    wsprintfA(text, "0x%08lX", static_cast<unsigned long>(result));
    return text;
}

// States keeps only the "state" entries, in order, so the value steps between them do not matter.
std::vector<std::string> States(const std::vector<std::string> &calls) {
    std::vector<std::string> s;
    for (const std::string &c : calls)
        if (c.rfind("state ", 0) == 0) s.push_back(c);
    return s;
}

}  // namespace

TEST_CASE("taskbar button: normal while Start runs, error from the first Err: line, none once verified") {
    TFakeTaskbar fake;
    Fake = &fake;
    auto saved = Os.CreateTaskbarList;
    // The real factory is saved and put back at the end, after the rig and its window are gone.
    Os.CreateTaskbarList = &MakeFake;
    {
        TUpdateRig rig(true);
        ButtonCreated();
        // When the button appears, the window initialises the object and sets state 0 before any
        // run.
        REQUIRE(fake.Calls == std::vector<std::string>{"HrInit", "state 0"});
        fake.Calls.clear();

        SUBCASE("a verified update") {
            rig.Mark();
            rig.Start();
            REQUIRE(rig.NewLog().back() == "Firmware Verify ok!!");
            CHECK(fake.Window == Form1->Handle);
            // A run sets state 2 when it starts and goes back to state 0 after verification, which
            // is its last call.
            CHECK(States(fake.Calls) == std::vector<std::string>{"state 2", "state 0"});
            CHECK(fake.Calls.back() == "state 0");
            // The bar's road, as the bar itself went (the read-back re-ranges it per block).
            const std::vector<std::string> start(fake.Calls.begin(), fake.Calls.begin() + 4);
            CHECK(start == std::vector<std::string>{"state 2", "value 0/100", "value 10/100", "value 20/100"});
            CHECK(std::count(fake.Calls.begin(), fake.Calls.end(), "value 100/100") == 1);
            // The read-back passes its own range on unscaled, so a total other than 100 shows up.
            // The entry before the final state is the last block's position.
            CHECK(std::find(fake.Calls.begin(), fake.Calls.end(), "value 256/64656") != fake.Calls.end());
            CHECK(fake.Calls[fake.Calls.size() - 2] == "value 44288/44336");
        }

        SUBCASE("a failed update, then Start again") {
            rig.Drive->NotReadyForever = true;
            rig.Mark();
            rig.Start();
            REQUIRE(rig.NewLog().back() == "Err:Flash Fail!!");
            CHECK(States(fake.Calls) == std::vector<std::string>{"state 2", "state 4"});
            // The flash poll failed with the bar at 40.
            const std::vector<std::string> end(fake.Calls.end() - 3, fake.Calls.end());
            // When the poll fails, the value is sent again after the change to state 4, still at
            // 40.
            CHECK(end == std::vector<std::string>{"value 40/100", "state 4", "value 40/100"});

            // The error stays after the run, until the next Start.
            fake.Calls.clear();
            // An Err: line outside a run adds no state call, and SetProgress still sends its
            // value, so the error state is left as it was.
            Form1->LogMessage("Err:outside a run");
            Form1->SetProgress(50);
            CHECK(fake.Calls == std::vector<std::string>{"value 50/100"});
            fake.Calls.clear();
            rig.Drive->NotReadyForever = false;
            rig.Reset();
            rig.Mark();
            rig.Start();
            REQUIRE(rig.NewLog().back() == "Firmware Verify ok!!");
            CHECK(States(fake.Calls) == std::vector<std::string>{"state 2", "state 0"});
        }

        SUBCASE("the shell's button made again: a new object, shown as things stand") {
            Form1->SetProgress(30);
            ButtonCreated();
            // SetProgress(30) before any run adds no call here. The old object is released before
            // the new one is initialised and shown at state 0.
            CHECK(fake.Calls == std::vector<std::string>{"Release", "HrInit", "state 0"});
        }
    }
    // Destroying the rig's window took References from 1 back to 0.
    CHECK(fake.References == 0);  // released with the window
    Os.CreateTaskbarList = saved;
    Fake = nullptr;
}

TEST_CASE("taskbar button: without the shell's object the update runs as ever") {
    auto saved = Os.CreateTaskbarList;
    Os.CreateTaskbarList = &NoTaskbar;
    {
        TUpdateRig rig(true);
        ButtonCreated();
        rig.Mark();
        rig.Start();
        CHECK(rig.NewLog().back() == "Firmware Verify ok!!");
        // With no object, the run still ends verified and the controls are enabled again.
        CHECK(rig.ControlsEnabled());
    }
    Os.CreateTaskbarList = saved;
}

TEST_CASE("taskbar button: Wine's own object is made and answers") {
    TDriveWindow w;
    w.Form.Create();
    TTaskbarList3 *list = nullptr;
    // OsReal is the real function table, so this test makes the shell object Wine itself provides.
    const HRESULT made = OsReal.CreateTaskbarList(&list);
    // The results are printed even when the test passes, to show what Wine answered.
    MESSAGE("CreateTaskbarList: " << Hex(made));
    REQUIRE(SUCCEEDED(made));
    REQUIRE(list != nullptr);
    CHECK(list->Table->HrInit(list) == S_OK);
    const HRESULT state = list->Table->SetProgressState(list, Form1->Handle, TaskbarNormal);
    const HRESULT value = list->Table->SetProgressValue(list, Form1->Handle, 30, 100);
    MESSAGE("SetProgressState: " << Hex(state) << ", SetProgressValue: " << Hex(value));
    CHECK(SUCCEEDED(state));
    CHECK(SUCCEEDED(value));
    // The test held the only reference, so Release reports 0.
    CHECK(list->Table->Release(list) == 0);
}
