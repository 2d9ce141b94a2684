// The start-up dialogue, the captions, and the message log.
#include <doctest/doctest.h>
#include "AppTestSupport.h"
#include "image/ImageFixture.h"
#include <commctrl.h>
#include <cstdio>
#include <cstring>

namespace {
// The six lines of the notice, in log order: after a confirmed start-up the log holds exactly
// these lines, each checked by its index.
const char *const NoticeLines[] = {
    "Important Notice: ",
    "1. Before flashing, ensure that there is no media in the drive.",
    "2. Do not restart or shut down your system until it prompts you",
    "    to do so.",
    "    Turning off your system in the midst of flashing will damage",
    "    your drive.",
};

// WM_PAINT sent to one window, seen by a hook on the thread's window calls.
struct {
    // The window whose paints are counted; set before the hook is installed, so the hook never
    // compares against a stale handle.
    HWND Window;
    // Reset to zero before each watch; only the hook's callback increments it.
    int Paints;
} PaintWatch;

// Counts only HC_ACTION calls for the watched window, and always passes the call on so other hooks
// on the thread still see it.
LRESULT CALLBACK CountPaints(int code, WPARAM wParam, LPARAM lParam) {
    const CWPSTRUCT *m = reinterpret_cast<const CWPSTRUCT *>(lParam);
    if (code == HC_ACTION && m->hwnd == PaintWatch.Window && m->message == WM_PAINT) ++PaintWatch.Paints;
    return CallNextHookEx(nullptr, code, wParam, lParam);
}
}  // namespace

TEST_CASE("confirmed start-up with one drive: selected, named in the panel, titled, notice written") {
    TDriveWindow w;
    TFormFixture &f = w.Form;
    std::string captionAtQuestion;
    // Runs when a box is shown, so this records the caption as it stood at the question, before
    // start-up renames the window.
    f.OnBox = [&](const TFormFixture::Box &) { captionAtQuestion = f.Caption(); };
    f.Create();
    CHECK(captionAtQuestion == "VESKFlash V1.03");

    // The question names the image's vendor and product, with the spaces
    // that fill them, on a line of its own between two spaces.
    REQUIRE(f.Boxes.size() == 1);
    CHECK(f.Boxes[0].Text ==
          "This firmware updater only supports\n\n VESK    PLM-6100X DVD RW \n\nDo you want to continue ?");
    CHECK(f.Boxes[0].Caption == "WARNING");
    CHECK(f.Boxes[0].Type == (MB_OKCANCEL | MB_ICONWARNING));
    // A null owner means the box has no owner window, not even the form.
    CHECK(f.Boxes[0].Owner == nullptr);

    CHECK(Form1->SelDevice->GetItemIndex() == 0);
    CHECK(f.SelectedDrive() == OneDriveName);
    CHECK(f.PanelText() == OneDriveName);
    REQUIRE(Atapi.DeviceCount == 1);
    // The open device handle must be the one mapped from list index 0, the entry that is selected.
    CHECK(Atapi.Handle == Atapi.Devices[DeviceMap[0]].Handle);
    CHECK(f.Caption() == "PLM-6100X Firmware Updater");
    CHECK_FALSE(UpdateFlags.CloseRequested);

    std::vector<std::string> log = f.LogLines();
    REQUIRE(log.size() == 6);
    for (size_t i = 0; i < 6; ++i) CHECK(log[i] == NoticeLines[i]);

    // Once the window is active, no line is selected.
    f.Pump();
    CHECK(GetActiveWindow() == Form1->Handle);
    CHECK(SendMessageA(Form1->ListBox1->Handle, LB_GETCURSEL, 0, 0) == LB_ERR);
    CHECK_FALSE(Application->Terminated);

    // The picture of the window as it stands.
    std::string png = BuildFolder() + "\\app-main-window.png";
    // Forces every child to repaint at once; the 300 ms pump below lets late paints land before
    // the window is saved as a picture.
    RedrawWindow(Form1->Handle, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    f.Pump(300);
    CHECK(SaveWindowPng(Form1->Handle, png));
    MESSAGE("window picture (caption \"" << f.Caption() << "\"): " << png);

    // A double-click on the status bar brings back the program's name for good.
    SendMessageA(Form1->StatusBar1->Handle, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(10, 8));
    f.Pump(20);
    CHECK(f.Caption() == "VESKFlash V1.03");
    // A second double-click leaves the program's name in place; the restore is not a toggle.
    SendMessageA(Form1->StatusBar1->Handle, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(10, 8));
    CHECK(f.Caption() == "VESKFlash V1.03");
}

// With Cancel as the only answer, start-up stops after the first box: nothing is logged, no drive
// is named, and the caption keeps the program's name.
TEST_CASE("Cancel at the confirmation closes the window at its first paint, with no other box") {
    TDriveWindow w;
    TFormFixture &f = w.Form;
    f.Answers = {IDCANCEL};
    f.Create();
    REQUIRE(f.Boxes.size() == 1);
    CHECK(UpdateFlags.CloseRequested);
    CHECK(f.LogLines().empty());
    CHECK(f.Caption() == "VESKFlash V1.03");
    CHECK(f.PanelText().empty());
    // Shown, not yet painted: still running.
    CHECK(IsWindowVisible(Form1->Handle));
    CHECK_FALSE(Application->Terminated);
    // Only pumping the queue lets the first paint happen, which is where the requested close takes
    // effect.
    CHECK(f.PumpUntilClosed());
    CHECK(f.Boxes.size() == 1);
}

// Each case builds a fresh simulated machine, started before the form is created, so the drive
// scan during creation sees only that case's drive.
TEST_CASE("no matching drive: the ERROR box after the confirmation says why, no notice, closed at first paint") {
    const std::string plain = "Can't find the device to upgrade !!";
    struct {
        const char *Name;
        bool Drive;
        const char *Vendor;
        const char *Product;
        BYTE Version39;
        std::string Box;
    } cases[] = {
        {"no CD/DVD drive", false, "", "", 0, plain + "\n\nNo CD/DVD drive was found."},
        {"other version bytes", true, "VESK    ", "PLM-6100X DVD RW", '7',
         plain + "\n\nDrive D: (VESK, PLM-6100X DVD RW, 2.1) is this model, but its hardware code D7 "
                 "is not one this program is built for (D8, D6). Nothing was changed."},
        {"version bytes that are not text", true, "VESK    ", "PLM-6100X DVD RW", 0x07,
         plain + "\n\nDrive D: (VESK, PLM-6100X DVD RW, 2.1) is this model, but its hardware code 44 07 "
                 "is not one this program is built for (D8, D6). Nothing was changed."},
        {"other product", true, "VESK    ", "PLM-6200X DVD RW", '8',
         plain + "\n\nNo drive of this model was found.\nCD/DVD drives found:\nD: (VESK, PLM-6200X DVD RW, 2.1)"},
        // What a drive reports is shown as printable characters only.
        {"another make with unprintable bytes", true, "V\"\\\x01\x9f\n  ", "X\tY", '8',
         plain + "\n\nNo drive of this model was found.\nCD/DVD drives found:\nD: (V\"\\, XY, 2.1)"},
    };
    for (const auto &c : cases) {
        std::string name = c.Name;
        CAPTURE(name);
        TSimFixture sim(true);
        // The revision is passed as "2.1 ", but the box shows it as 2.1, so trailing blanks are
        // dropped in the text.
        if (c.Drive) sim.AddDrive()->SetIdentity(c.Vendor, c.Product, "2.1 ", 'D', c.Version39);
        sim.Start();
        TFormFixture f;
        f.Create();
        // The second box must follow the WARNING box; a third box would mean start-up went on
        // after the error.
        REQUIRE(f.Boxes.size() == 2);
        CHECK(f.Boxes[0].Caption == "WARNING");
        CHECK(f.Boxes[1].Text == c.Box);
        CHECK(f.Boxes[1].Caption == "ERROR");
        CHECK(f.Boxes[1].Type == (MB_OK | MB_ICONERROR));
        CHECK(f.Boxes[1].Owner == nullptr);
        CHECK(UpdateFlags.CloseRequested);
        CHECK(f.LogLines().empty());
        CHECK(f.PanelText().empty());
        CHECK(f.Caption() == "VESKFlash V1.03");
        CHECK_FALSE(Application->Terminated);
        CHECK(f.PumpUntilClosed());
        // Pumping until closed must not raise another box.
        CHECK(f.Boxes.size() == 2);
    }
}

TEST_CASE("CD/DVD drives refused for lack of rights are named in the ERROR box") {
    const std::string plain = "Can't find the device to upgrade !!";
    const std::string advice = " could not be opened: access is denied. Run VESKFlash as administrator.";
    // Letters are added in this order; '-' refused, '?' failing to open
    // for another reason, '+' the carried image's model, 'o' another model.
    struct {
        const char *What;
        // Read two characters at a time: "G-D-E?" adds G refused, D refused, and E failing with
        // ERROR_NOT_READY.
        const char *Drives;  // pairs of letter and kind
        std::string Box;     // the second box's text; empty: no second box
    } cases[] = {
        {"no drive", "", plain + "\n\nNo CD/DVD drive was found."},
        {"one refused drive", "D-", plain + "\n\nDrive D:" + advice},
        {"refused drives in letter order", "G-D-E?", plain + "\n\nDrives D:, G:" + advice},
        {"refused and matching drive", "D-E+", ""},
        {"refused and another model", "D-Eo",
         plain + "\n\nNo drive of this model was found.\nCD/DVD drives found:\n"
                 "E: (VESK, PLM-6200X DVD RW, 2.1)\n\nDrive D:" + advice},
        {"opened by nobody for another reason", "D?", plain + "\n\nNo CD/DVD drive was found."},
    };
    for (const auto &c : cases) {
        CAPTURE(std::string(c.What));
        TSimFixture sim(true);
        // The loop needs both characters of a pair, so an odd trailing letter is ignored.
        for (const char *d = c.Drives; d[0] && d[1]; d += 2) {
            // The second argument is true only for '-', which makes that drive refused.
            TSimDrive *drive = sim.Machine.AddNtDrive(d[0], d[1] == '-');
            // Every drive gets the carried image's identity except 'o', which differs only in
            // product.
            drive->SetIdentity("VESK    ", d[1] == 'o' ? "PLM-6200X DVD RW" : "PLM-6100X DVD RW", "2.1 ", 'D', '8');
            // The drive is added but fails to open, so it appears in no list of the box; "D?"
            // therefore reads as no drive at all.
            if (d[1] == '?') sim.Machine.SetOpenError(d[0], ERROR_NOT_READY);
        }
        sim.Start();
        TFormFixture f;
        f.Create();
        // An empty expected text means a matching drive was found despite any refused one: one
        // box, no close requested, and the six notice lines logged.
        if (c.Box.empty()) {
            CHECK(f.Boxes.size() == 1);
            CHECK_FALSE(UpdateFlags.CloseRequested);
            CHECK(f.LogLines().size() == 6);
            continue;
        }
        REQUIRE(f.Boxes.size() == 2);
        // For "G-D-E?" the refused drives are listed as "D:, G:", sorted by letter, not in the
        // order they were added.
        CHECK(f.Boxes[1].Text == c.Box);
        CHECK(f.Boxes[1].Caption == "ERROR");
        CHECK(f.Boxes[1].Type == (MB_OK | MB_ICONERROR));
        CHECK(f.Boxes[1].Owner == nullptr);
        CHECK(UpdateFlags.CloseRequested);
        CHECK(f.LogLines().empty());
    }
}

// Both cases share the vendor and revision; only the product field changes the title.
TEST_CASE("the title is the image's product identification up to its first space") {
    struct {
        const char *Product;
        const char *Title;
    } cases[] = {
        {"ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP Firmware Updater"},  // all 16, no space
        {"X1 DRIVE        ", "X1 Firmware Updater"},
    };
    for (const auto &c : cases) {
        std::string product = c.Product;
        CAPTURE(product);
        TSlotFixture slots;
        const std::string ident = std::string("VESK    ") + c.Product + "1.00";
        // Slots 0 and 1 both get the same identity, so the image carries the tested product.
        slots.PutTemplate(0, 0x100, ident, 'D', '8');
        slots.PutTemplate(1, 0x100, ident, 'D', '8');
        TDriveWindow w("VESK    ", c.Product, "1.00", 'D', '8');
        w.Form.Create();
        REQUIRE(w.Form.Boxes.size() == 1);
        // The drive's name joins the fields and puts a space before the revision.
        CHECK(w.Form.SelectedDrive() == std::string("VESK    ") + c.Product + " 1.00");
        CHECK(w.Form.Caption() == c.Title);
    }
}

// The window is created and pumped first, so the log already holds the six notice lines.
TEST_CASE("LogMessage appends, selects and scrolls to the last line; SetProgress moves the bar") {
    TDriveWindow w;
    TFormFixture &f = w.Form;
    f.Create();
    f.Pump();
    HWND list = Form1->ListBox1->Handle;

    // Each line is painted before LogMessage returns, while the caller may
    // keep the message loop waiting for a long time.
    PaintWatch.Window = list;
    PaintWatch.Paints = 0;
    // WH_CALLWNDPROC on this thread sees messages sent straight to a window procedure, so a paint
    // done inside LogMessage is counted without the message loop running.
    HHOOK hook = SetWindowsHookExA(WH_CALLWNDPROC, &CountPaints, nullptr, GetCurrentThreadId());
    REQUIRE(hook != nullptr);
    Form1->LogMessage("painted at once");
    // Unhooked before checking, so no later paint is counted.
    UnhookWindowsHookEx(hook);
    CHECK(PaintWatch.Paints >= 1);

    std::string longLine(300, 'x');
    Form1->LogMessage(longLine.c_str());
    char text[32];
    for (int i = 0; i < 40; ++i) {
        std::snprintf(text, sizeof text, "line %d", i);
        Form1->LogMessage(text);
    }
    std::vector<std::string> log = f.LogLines();
    // Six notice lines, the painted line, the long line and 40 numbered lines: 48 in all.
    REQUIRE(log.size() == 6 + 2 + 40);
    CHECK(log[6] == "painted at once");
    CHECK(log[7] == longLine);  // kept whole, only cut on the screen
    CHECK(log.back() == "line 39");
    LRESULT last = SendMessageA(list, LB_GETCOUNT, 0, 0) - 1;
    CHECK(SendMessageA(list, LB_GETCURSEL, 0, 0) == last);
    RECT client;
    GetClientRect(list, &client);
    // Whole lines that fit, e.g. a client height of 130 with items 13 high gives 10.
    LRESULT visible = client.bottom / SendMessageA(list, LB_GETITEMHEIGHT, 0, 0);
    LRESULT top = SendMessageA(list, LB_GETTOPINDEX, 0, 0);
    // With 48 lines the list has scrolled, so the top index has moved past 0.
    CHECK(top > 0);
    CHECK(top <= last);
    // The selected last line falls inside the visible rows starting at the top index.
    CHECK(last < top + visible);
    // A zero extent means the list never scrolls sideways; the 300-character line is clipped
    // instead.
    CHECK(SendMessageA(list, LB_GETHORIZONTALEXTENT, 0, 0) == 0);

    Form1->SetProgress(37);
    CHECK(SendMessageA(Form1->ProgressBar1->Handle, PBM_GETPOS, 0, 0) == 37);
    CHECK(Form1->ProgressBar1->GetPosition() == 37);
    // After the maximum becomes 8, PBM_GETRANGE with FALSE returns the upper limit, which must be
    // 8, and position 3 is kept as given.
    Form1->ProgressBar1->SetMax(8);
    Form1->SetProgress(3);
    CHECK(SendMessageA(Form1->ProgressBar1->Handle, PBM_GETPOS, 0, 0) == 3);
    CHECK(SendMessageA(Form1->ProgressBar1->Handle, PBM_GETRANGE, FALSE, 0) == 8);
}
