#include "app/LogCopy.h"
#include "ui/WindowHook.h"

namespace {

const char HookProperty[] = "VESKFlash.LogCopy";
const UINT CopyLogCommand = 1;

// The menu, at a screen point; for the keyboard (x and y -1), below the
// selected line or at the log's top left corner.
void ShowMenu(HWND log, int x, int y) {
    if (x == -1 && y == -1) {
        POINT at = {2, 2};
        const LRESULT selected = SendMessageA(log, LB_GETCURSEL, 0, 0);
        RECT line;
        if (selected != LB_ERR &&
            SendMessageA(log, LB_GETITEMRECT, static_cast<WPARAM>(selected),
                         reinterpret_cast<LPARAM>(&line)) != LB_ERR) {
            RECT client;
            GetClientRect(log, &client);
            if (line.bottom > client.top && line.bottom <= client.bottom) at.y = line.bottom;
        }
        ClientToScreen(log, &at);
        x = at.x;
        y = at.y;
    }
    HMENU menu = CreatePopupMenu();
    if (!menu) return;
    AppendMenuA(menu, MF_STRING, CopyLogCommand, "&Copy log");
    const UINT chosen = static_cast<UINT>(TrackPopupMenu(
        menu, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD, x, y, 0, log, nullptr));
    DestroyMenu(menu);
    if (chosen == CopyLogCommand) CopyLog(log);
}

bool ControlHeld() { return GetKeyState(VK_CONTROL) < 0; }
bool ShiftHeld() { return GetKeyState(VK_SHIFT) < 0; }

// The keys that open the menu: the menu key, and Shift+F10.
bool IsMenuKey(WPARAM key) { return key == VK_APPS || (key == VK_F10 && ShiftHeld()); }

LRESULT CALLBACK LogProc(HWND log, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_KEYDOWN:
        if (wParam == 'C' && ControlHeld() && !ShiftHeld()) {
            CopyLog(log);
            return 0;
        }
        [[fallthrough]];
    case WM_SYSKEYDOWN:
        // The menu opens as the key goes down; its release is kept from
        // the system, which would open the menu a second time.
        if (IsMenuKey(wParam)) {
            ShowMenu(log, -1, -1);
            return 0;
        }
        break;
    case WM_KEYUP:
    case WM_SYSKEYUP:
        if (IsMenuKey(wParam)) return 0;
        break;
    case WM_CONTEXTMENU:
        ShowMenu(log, static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam)));
        return 0;
    default:
        break;
    }
    return CallHookedProc(log, HookProperty, message, wParam, lParam);
}

// Owns a global memory block until it is handed to the clipboard.
struct TGlobalBlock {
    HGLOBAL Handle;
    explicit TGlobalBlock(SIZE_T size) : Handle(GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, size)) {}
    ~TGlobalBlock() {
        if (Handle) GlobalFree(Handle);
    }
    TGlobalBlock(const TGlobalBlock &) = delete;
    TGlobalBlock &operator=(const TGlobalBlock &) = delete;
    HGLOBAL Release() {
        HGLOBAL h = Handle;
        Handle = nullptr;
        return h;
    }
};

}  // namespace

void AttachLogCopy(HWND log) { HookWindow(log, HookProperty, &LogProc); }

bool CopyLog(HWND log) {
    const LRESULT count = SendMessageA(log, LB_GETCOUNT, 0, 0);
    if (count == LB_ERR) return false;

    // Every line, then CR LF; one NUL at the end.
    SIZE_T size = 1;
    for (LRESULT i = 0; i < count; ++i) {
        const LRESULT length = SendMessageA(log, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
        if (length == LB_ERR) return false;
        size += static_cast<SIZE_T>(length) + 2;
    }
    TGlobalBlock block(size);
    if (!block.Handle) return false;
    char *text = static_cast<char *>(GlobalLock(block.Handle));
    if (!text) return false;
    SIZE_T at = 0;
    for (LRESULT i = 0; i < count; ++i) {
        const LRESULT length = SendMessageA(log, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
        // Lines are only ever added, never changed, so each still fits.
        if (length == LB_ERR || at + static_cast<SIZE_T>(length) + 3 > size) break;
        SendMessageA(log, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text + at));
        at += static_cast<SIZE_T>(length);
        text[at++] = '\r';
        text[at++] = '\n';
    }
    text[at] = '\0';
    GlobalUnlock(block.Handle);

    if (!OpenClipboard(log)) return false;
    bool done = false;
    if (EmptyClipboard() && SetClipboardData(CF_TEXT, block.Handle)) {
        block.Release();  // the clipboard owns it now
        done = true;
    }
    CloseClipboard();
    return done;
}
