// The window on screens of other pixel densities and sizes. The suite
// "screen" runs in app_tests on the ordinary test screen (96 dpi, 1024 x 768)
// and again, alone, on screens of 120 and 144 dpi and on a small one
// (tests/app/screen.sh), where it also photographs the window.
#include <doctest/doctest.h>
#include "AppTestSupport.h"
#include "support/UpdateRig.h"
#include <commctrl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

int ScreenDpi() {
    HDC screen = GetDC(nullptr);
    int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi;
}

// The system's own rounding, which the window's scaling must match.
int Scaled(int designed, int dpi) { return MulDiv(designed, dpi, 96); }

// A described rectangle at the screen's density: both edges scaled.
TRect ScaledRect(const TRect &d, int dpi) {
    int left = Scaled(d.Left, dpi), top = Scaled(d.Top, dpi);
    return TRect{left, top, Scaled(d.Left + d.Width, dpi) - left, Scaled(d.Top + d.Height, dpi) - top};
}

// Width and height of text in the font the window draws it with.
SIZE TextSize(HFONT font, const std::string &text) {
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE s = {0, 0};
    GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &s);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return s;
}

HFONT FontOf(HWND window) { return reinterpret_cast<HFONT>(SendMessageA(window, WM_GETFONT, 0, 0)); }

int TextHeightOf(HFONT font) {
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICA tm = {};
    GetTextMetricsA(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return tm.tmHeight;
}

std::string WithoutTrailingBlanks(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

int ClientWidth(HWND window) {
    RECT r;
    GetClientRect(window, &r);
    return r.right;
}

// The picture of the window as it stands, named after the screen.
void Photograph(TFormFixture &f, const char *what) {
    RECT work;
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    char name[96];
    std::snprintf(name, sizeof name, "\\window-%ddpi-%ldx%ld-%s.png", ScreenDpi(), work.right - work.left,
                  work.bottom - work.top, what);
    RedrawWindow(Form1->Handle, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    f.Pump(300);
    std::string png = BuildFolder() + name;
    CHECK(SaveWindowPng(Form1->Handle, png));
    MESSAGE("window picture: " << png);
}

}  // namespace

TEST_CASE("scaling rounds as MulDiv does") {
    for (int dpi : {72, 96, 120, 144, 168, 192}) {
        for (int value = -40; value <= 1200; ++value) {
            if (ScaleBy(value, dpi, 96) != MulDiv(value, dpi, 96)) {
                CAPTURE(dpi);
                CAPTURE(value);
                CHECK(ScaleBy(value, dpi, 96) == MulDiv(value, dpi, 96));
            }
        }
    }
}

TEST_SUITE("screen") {

TEST_CASE("every control's place, the client size and the font scale with the screen's density; none overlaps another") {
    const int dpi = ScreenDpi();
    MESSAGE("screen: " << dpi << " dpi");
    TDriveWindow w;
    TFormFixture &f = w.Form;
    f.Create();
    f.Pump();
    TForm1 &m = *Form1;
    CHECK(m.PixelsPerInch == dpi);

    RECT client;
    GetClientRect(m.Handle, &client);
    CHECK(client.right == Scaled(298, dpi));
    CHECK(client.bottom == Scaled(315, dpi));

    // The form's description, as at 96 dpi.
    struct {
        const char *Name;
        TControl *Control;
        TRect Described;
    } table[] = {
        {"GroupBox1", m.GroupBox1, {4, -1, 293, 65}},
        {"SelDevice", m.SelDevice, {30, 25, 227, 21}},
        {"GroupBox2", m.GroupBox2, {4, 71, 293, 50}},
        {"Edit1", m.Edit1, {31, 16, 226, 21}},
        {"BitBtn2", m.BitBtn2, {49, 128, 75, 25}},
        {"BitBtn3", m.BitBtn3, {185, 128, 75, 25}},
        {"ListBox1", m.ListBox1, {0, 160, 298, 136}},
        {"StatusBar1", m.StatusBar1, {0, 296, 298, 19}},
        {"ProgressBar1", m.ProgressBar1, {169, 2, 128, 17}},
    };
    for (const auto &e : table) {
        std::string name = e.Name;
        CAPTURE(name);
        TRect want = ScaledRect(e.Described, dpi);
        TRect got = RectInParent(e.Control->Handle);
        CHECK(got.Left == want.Left);
        CHECK(got.Top == want.Top);
        CHECK(got.Width == want.Width);
        CHECK(got.Height == want.Height);

        LOGFONTA lf;
        REQUIRE(GetObjectA(FontOf(e.Control->Handle), sizeof lf, &lf) == sizeof lf);
        CHECK(lf.lfHeight == Scaled(-11, dpi));
        CHECK(std::strcmp(lf.lfFaceName, "MS Sans Serif") == 0);
    }

    // Lines of the log and of the drive list are as high as the font's
    // characters (13 at 96 dpi), so no letter is clipped at the bottom.
    const int textHeight = TextHeightOf(m.Font);
    const int line = textHeight > Scaled(13, dpi) ? textHeight : Scaled(13, dpi);
    CHECK(SendMessageA(m.ListBox1->Handle, LB_GETITEMHEIGHT, 0, 0) == line);
    CHECK(SendMessageA(m.SelDevice->Handle, CB_GETITEMHEIGHT, 0, 0) == line);

    // No two windows of one parent overlap (touching is allowed).
    for (TControl *parent : {static_cast<TControl *>(&m), static_cast<TControl *>(m.GroupBox1),
                             static_cast<TControl *>(m.GroupBox2), static_cast<TControl *>(m.StatusBar1)}) {
        std::vector<std::pair<std::string, RECT>> children;
        for (HWND c = GetWindow(parent->Handle, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
            RECT r;
            GetWindowRect(c, &r);
            children.push_back({ClassOf(c) + " \"" + TextOf(c) + "\"", r});
        }
        for (size_t i = 0; i < children.size(); ++i)
            for (size_t j = i + 1; j < children.size(); ++j) {
                RECT common;
                std::string pair = children[i].first + " / " + children[j].first;
                CAPTURE(pair);
                CHECK_FALSE(IntersectRect(&common, &children[i].second, &children[j].second));
            }
    }
}

TEST_CASE("the texts fit their controls: every log line of a complete update, the status text, the title, the captions") {
    TUpdateRig rig(true);
    TForm1 &m = *Form1;
    rig.Mark();
    rig.Start();
    REQUIRE(rig.NewLog().back() == "Firmware Verify ok!!");
    const std::vector<std::string> log = rig.Form->LogLines();
    REQUIRE(log.size() > 6);

    // The log: every line within the list box (a complete update's log
    // needs no scroll bar).
    HWND list = m.ListBox1->Handle;
    const int inside = ClientWidth(list);
    const HFONT listFont = FontOf(list);
    for (const std::string &text : log) {
        CAPTURE(text);
        CHECK(TextSize(listFont, text).cx <= inside);
    }
    CHECK(SendMessageA(list, LB_GETITEMHEIGHT, 0, 0) >= TextHeightOf(listFont));

    // The status text: clear of the progress bar beside it, and as high
    // as the bar is.
    HWND bar = m.StatusBar1->Handle;
    const std::string panel = WithoutTrailingBlanks(rig.Form->PanelText());
    REQUIRE(!panel.empty());
    RECT part;
    REQUIRE(SendMessageA(bar, SB_GETRECT, 0, reinterpret_cast<LPARAM>(&part)));
    const SIZE panelText = TextSize(FontOf(bar), panel);
    CHECK(part.left + 2 * GetSystemMetrics(SM_CXEDGE) + panelText.cx <= RectInParent(m.ProgressBar1->Handle).Left);
    CHECK(panelText.cy <= part.bottom - part.top);

    // The title, in the system's caption font, within the caption bar
    // between the icon and the three caption buttons.
    NONCLIENTMETRICSA nc = {};
    nc.cbSize = sizeof nc;
    REQUIRE(SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof nc, &nc, 0));
    HFONT captionFont = CreateFontIndirectA(&nc.lfCaptionFont);
    RECT frame;
    GetWindowRect(m.Handle, &frame);
    const int captionRoom = (frame.right - frame.left) - 2 * GetSystemMetrics(SM_CXDLGFRAME) -
                            GetSystemMetrics(SM_CXSMICON) - 4 - 3 * GetSystemMetrics(SM_CXSIZE);
    const std::string title = rig.Form->Caption();
    CAPTURE(title);
    CHECK(title == "PLM-6100X Firmware Updater");
    CHECK(TextSize(captionFont, title).cx <= captionRoom);
    DeleteObject(captionFont);

    // The texts of the other controls, in their own font.
    const int edge = 2 * GetSystemMetrics(SM_CXEDGE);
    struct {
        const char *Name;
        HWND Window;
        std::string Text;
        int Room;
    } texts[] = {
        {"Edit1", m.Edit1->Handle, TextOf(m.Edit1->Handle), ClientWidth(m.Edit1->Handle)},
        {"SelDevice", m.SelDevice->Handle, rig.Form->SelectedDrive(),
         ClientWidth(m.SelDevice->Handle) - GetSystemMetrics(SM_CXVSCROLL) - edge},
        {"GroupBox1", m.GroupBox1->Handle, TextOf(m.GroupBox1->Handle), ClientWidth(m.GroupBox1->Handle) - 4 * edge},
        {"GroupBox2", m.GroupBox2->Handle, TextOf(m.GroupBox2->Handle), ClientWidth(m.GroupBox2->Handle) - 4 * edge},
        // Glyph, gap and caption (without the mnemonic's '&') inside the frame.
        {"BitBtn2", m.BitBtn2->Handle, "Start", ClientWidth(m.BitBtn2->Handle) - 16 - 4 - 2 * edge},
        {"BitBtn3", m.BitBtn3->Handle, "Exit", ClientWidth(m.BitBtn3->Handle) - 16 - 4 - 2 * edge},
    };
    for (const auto &t : texts) {
        std::string name = t.Name;
        CAPTURE(name);
        CAPTURE(t.Text);
        REQUIRE(!t.Text.empty());
        const SIZE s = TextSize(FontOf(t.Window), WithoutTrailingBlanks(t.Text));
        CHECK(s.cx <= t.Room);
    }
    RECT editClient;
    GetClientRect(m.Edit1->Handle, &editClient);
    CHECK(TextHeightOf(FontOf(m.Edit1->Handle)) <= editClient.bottom);

    Photograph(*rig.Form, "verified");
}

TEST_CASE("a drive name wider than the room beside the progress bar moves the bar, not over the name") {
    TDriveWindow w;
    TFormFixture &f = w.Form;
    f.Create();
    f.Pump();
    TForm1 &m = *Form1;
    const TRect placed = RectInParent(m.ProgressBar1->Handle);

    const std::string wide(29, 'W');
    m.StatusBar1->SetPanelText(0, wide.c_str());
    RECT part;
    SendMessageA(m.StatusBar1->Handle, SB_GETRECT, 0, reinterpret_cast<LPARAM>(&part));
    const int needed = part.left + 2 * GetSystemMetrics(SM_CXEDGE) + TextSize(FontOf(m.StatusBar1->Handle), wide).cx;
    const TRect moved = RectInParent(m.ProgressBar1->Handle);
    REQUIRE(needed > placed.Left);  // the name does not fit in the room as placed
    // Right of the name, as long as half the bar remains; its right end,
    // top and height as placed.
    CHECK(moved.Left == (needed < placed.Left + placed.Width / 2 ? needed : placed.Left + placed.Width / 2));
    CHECK(moved.Left + moved.Width == placed.Left + placed.Width);
    CHECK(moved.Top == placed.Top);
    CHECK(moved.Height == placed.Height);

    // The drive's own name fits where the bar was placed: back there.
    m.StatusBar1->SetPanelText(0, OneDriveName);
    const TRect back = RectInParent(m.ProgressBar1->Handle);
    CHECK(back.Left == placed.Left);
    CHECK(back.Width == placed.Width);
}

TEST_CASE("the window lies inside the work area: at its place where it fits there, else in the middle") {
    TDriveWindow w;
    TFormFixture &f = w.Form;
    f.Create();
    f.Pump();
    RECT work, frame;
    REQUIRE(SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0));
    GetWindowRect(Form1->Handle, &frame);
    const long width = frame.right - frame.left, height = frame.bottom - frame.top;
    const bool fitsAtPlace = 410 >= work.left && 229 >= work.top && 410 + width <= work.right &&
                             229 + height <= work.bottom;
    MESSAGE("work area " << work.right - work.left << " x " << work.bottom - work.top << ", window "
                         << width << " x " << height << " at " << frame.left << ", " << frame.top);
    // The run on the small screen says that the window cannot fit there at its place.
    const char *expect = std::getenv("VESK_SCREEN_EXPECT");
    if (expect && std::strcmp(expect, "moved") == 0) REQUIRE_FALSE(fitsAtPlace);

    if (fitsAtPlace) {
        CHECK(frame.left == 410);
        CHECK(frame.top == 229);
    } else {
        CHECK(frame.left == work.left + (work.right - work.left - width) / 2);
        CHECK(frame.top == work.top + (work.bottom - work.top - height) / 2);
    }
    CHECK(frame.left >= work.left);
    CHECK(frame.top >= work.top);
    CHECK(frame.right <= work.right);
    CHECK(frame.bottom <= work.bottom);
    Photograph(f, "idle");
}

}  // TEST_SUITE
