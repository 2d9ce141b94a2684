// Copying the message log to the clipboard: Ctrl+C, and the context menu
// opened by the mouse or the keyboard, read back through the real clipboard.
#include <doctest/doctest.h>
#include "AppTestSupport.h"
#include "support/UpdateRig.h"
#include <string>
#include <vector>

namespace {

// What the clipboard holds as CF_TEXT ("<none>" when it holds no text).
std::string ClipboardText() {
    std::string text = "<none>";
    if (!OpenClipboard(nullptr)) return "<not opened>";
    if (HANDLE data = GetClipboardData(CF_TEXT)) {
        if (const char *p = static_cast<const char *>(GlobalLock(data))) {
            text = p;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

void ClearClipboard() {
    if (OpenClipboard(nullptr)) {
        EmptyClipboard();
        CloseClipboard();
    }
}

// The log's lines as they should reach the clipboard.
std::string Joined(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines) text += line + "\r\n";
    return text;
}

// Sets the thread's view of the Shift and Control keys.
void HoldKeys(bool shift, bool control) {
    BYTE keys[256];
    GetKeyboardState(keys);
    keys[VK_SHIFT] = shift ? 0x80 : 0;
    keys[VK_CONTROL] = control ? 0x80 : 0;
    SetKeyboardState(keys);
}

// Answers the log's context menu once it is open: photographs the window
// when asked, then picks the item by its mnemonic.
struct {
    HWND Log;
    int Menus;           // menus opened on the log
    std::string Picture; // where to save the window with its menu, or empty
    bool Saved;
} MenuWatch;

void CALLBACK PickCopy(HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    if (!MenuWatch.Picture.empty()) MenuWatch.Saved = SaveWindowPng(Form1->Handle, MenuWatch.Picture);
    PostMessageA(MenuWatch.Log, WM_CHAR, 'c', 1);
}

LRESULT CALLBACK CountMenus(int code, WPARAM wParam, LPARAM lParam) {
    const CWPSTRUCT *m = reinterpret_cast<const CWPSTRUCT *>(lParam);
    if (code == HC_ACTION && m->hwnd == MenuWatch.Log && m->message == WM_INITMENUPOPUP) {
        ++MenuWatch.Menus;
        SetTimer(nullptr, 0, MenuWatch.Picture.empty() ? 20 : 300, &PickCopy);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

TEST_CASE("the log goes to the clipboard as CR LF lines, after a verified update and after a failed one") {
    TUpdateRig rig(true);
    HWND log = Form1->ListBox1->Handle;
    SetFocus(log);

    SUBCASE("Ctrl+C after a complete update") {
        rig.Mark();
        rig.Start();
        REQUIRE(rig.NewLog().back() == "Firmware Verify ok!!");
        ClearClipboard();
        HoldKeys(false, true);
        SendMessageA(log, WM_KEYDOWN, 'C', 1);
        HoldKeys(false, false);
        const std::string text = ClipboardText();
        CHECK(text == Joined(rig.Form->LogLines()));
        CHECK(text.rfind("Important Notice: \r\n1. Before flashing,", 0) == 0);
        CHECK(text.size() > 22);
        CHECK(text.substr(text.size() - 22) == "Firmware Verify ok!!\r\n");

        // C alone, or with Shift as well, copies nothing.
        ClearClipboard();
        SendMessageA(log, WM_KEYDOWN, 'C', 1);
        HoldKeys(true, true);
        SendMessageA(log, WM_KEYDOWN, 'C', 1);
        HoldKeys(false, false);
        CHECK(ClipboardText() == "<none>");
    }

    SUBCASE("the context menu after a failed update, opened each way") {
        rig.Drive->NotReadyForever = true;
        rig.Mark();
        rig.Start();
        REQUIRE(rig.NewLog().back() == "Err:Flash Fail!!");

        HHOOK hook = SetWindowsHookExA(WH_CALLWNDPROC, &CountMenus, nullptr, GetCurrentThreadId());
        struct {
            const char *How;
            UINT Down, Up;
            WPARAM Key;
            bool Shift;
        } ways[] = {
            {"right click", WM_RBUTTONDOWN, WM_RBUTTONUP, MK_RBUTTON, false},
            {"menu key", WM_KEYDOWN, WM_KEYUP, VK_APPS, false},
            {"Shift+F10", WM_SYSKEYDOWN, WM_SYSKEYUP, VK_F10, true},
        };
        for (const auto &way : ways) {
            CAPTURE(std::string(way.How));
            MenuWatch.Log = log;
            MenuWatch.Menus = 0;
            MenuWatch.Saved = false;
            MenuWatch.Picture = way.Down == WM_KEYDOWN ? BuildFolder() + "\\log-context-menu.png" : "";
            ClearClipboard();
            HoldKeys(way.Shift, false);
            const LPARAM at = way.Down == WM_RBUTTONDOWN ? MAKELPARAM(40, 30) : 1;
            PostMessageA(log, way.Down, way.Key, at);
            PostMessageA(log, way.Up, way.Down == WM_RBUTTONDOWN ? 0 : way.Key,
                         way.Down == WM_RBUTTONDOWN ? at : (1 | 0xC0000000));
            rig.Form->Pump(way.Down == WM_KEYDOWN ? 600 : 200);
            HoldKeys(false, false);
            CHECK(MenuWatch.Menus == 1);
            CHECK(ClipboardText() == Joined(rig.Form->LogLines()));
            if (!MenuWatch.Picture.empty()) {
                CHECK(MenuWatch.Saved);
                MESSAGE("log context menu picture: " << MenuWatch.Picture);
            }
        }
        UnhookWindowsHookEx(hook);
    }
}
