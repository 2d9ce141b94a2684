// TStatusBar (one text panel) and TProgressBar (smooth), from the common
// controls.
#include "ui/Ui.h"
#include <commctrl.h>

// --- Status bar --------------------------------------------------------------

TStatusBar::TStatusBar(TControl *parent, int height)
    : TControl(parent, 0, 0, 0, height) {
    RECT client = {0, 0, 0, 0};
    if (parent && parent->Handle) GetClientRect(parent->Handle, &client);
    // Docked to the bottom: the bar's top edge is where the description
    // puts it, scaled as the edges of the controls above it are.
    const TForm *form = OwnerForm();
    if (form == parent && form->DesignClientHeight > height)
        Height = form->ScaleExtent(form->DesignClientHeight - height, height);
    Left = 0;
    Width = client.right;
    Top = client.bottom - Height;
    // Placed and sized by us, not by the control (the window is not
    // resizable, so there is no size grip either). Children are clipped so
    // that a control put on the bar is not painted over.
    CreateChild(0, STATUSCLASSNAMEA, "",
                CCS_NOPARENTALIGN | CCS_NORESIZE | CCS_NOMOVEY | WS_CLIPCHILDREN);
    if (!Handle) return;
    MoveWindow(Handle, Left, Top, Width, Height, TRUE);
    // One panel: as the last panel it reaches the right end of the bar.
    int right = -1;
    SendMessageA(Handle, SB_SETPARTS, 1, reinterpret_cast<LPARAM>(&right));
    SendMessageA(Handle, SB_SIMPLE, FALSE, 0);
}

void TStatusBar::SetPanelText(int panel, const char *text) {
    if (!Handle) return;
    SendMessageA(Handle, SB_SETTEXTA, static_cast<WPARAM>(panel),
                 reinterpret_cast<LPARAM>(text ? text : ""));
    if (panel == 0) KeepBesideClear(text ? text : "");
}

void TStatusBar::PlaceBesideText(TControl *control) {
    Beside = control;
    BesideLeft = control ? control->Left : 0;
    BesideRight = control ? control->Left + control->Width : 0;
}

// Moves the control beside the text to the right of the text as the form's
// font draws it, when the text would otherwise run under it.
void TStatusBar::KeepBesideClear(const char *text) {
    if (!Beside || !Beside->Handle) return;
    int length = lstrlenA(text);
    while (length > 0 && text[length - 1] == ' ') --length;  // trailing blanks show nothing
    int needed = 0;
    RECT part;
    HDC dc = GetDC(Handle);
    const TForm *form = OwnerForm();
    if (dc && form->Font && SendMessageA(Handle, SB_GETRECT, 0, reinterpret_cast<LPARAM>(&part))) {
        HGDIOBJ old = SelectObject(dc, form->Font);
        SIZE extent = {0, 0};
        if (length > 0 && GetTextExtentPoint32A(dc, text, length, &extent)) {
            // The panel draws its text inside its border, with a margin.
            const int margin = 2 * GetSystemMetrics(SM_CXEDGE);
            needed = static_cast<int>(part.left) + margin + static_cast<int>(extent.cx);
        }
        SelectObject(dc, old);
    }
    if (dc) ReleaseDC(Handle, dc);
    int left = needed > BesideLeft ? needed : BesideLeft;
    const int narrowest = BesideLeft + (BesideRight - BesideLeft) / 2;
    if (left > narrowest) left = narrowest;
    if (left == Beside->Left) return;
    Beside->Left = left;
    Beside->Width = BesideRight - left;
    MoveWindow(Beside->Handle, Beside->Left, Beside->Top, Beside->Width, Beside->Height, TRUE);
}

int TStatusBar::GetPanelText(int panel, char *buffer, int size) const {
    if (!buffer || size <= 0) return 0;
    buffer[0] = '\0';
    if (!Handle) return 0;
    LRESULT info = SendMessageA(Handle, SB_GETTEXTLENGTHA, static_cast<WPARAM>(panel), 0);
    int len = LOWORD(info);
    if (len < size) {
        SendMessageA(Handle, SB_GETTEXTA, static_cast<WPARAM>(panel), reinterpret_cast<LPARAM>(buffer));
        buffer[len] = '\0';
        return len;
    }
    char *whole = static_cast<char *>(HeapAlloc(GetProcessHeap(), 0, static_cast<SIZE_T>(len) + 1));
    if (!whole) return 0;
    SendMessageA(Handle, SB_GETTEXTA, static_cast<WPARAM>(panel), reinterpret_cast<LPARAM>(whole));
    lstrcpynA(buffer, whole, size);
    HeapFree(GetProcessHeap(), 0, whole);
    return size - 1;
}

void TStatusBar::Notify(UINT code) {
    if (code == static_cast<UINT>(NM_DBLCLK)) OnDblClick(this);
}

// --- Progress bar -----------------------------------------------------------

TProgressBar::TProgressBar(TControl *parent, int left, int top, int width, int height)
    : TControl(parent, left, top, width, height), Min(0), Max(100), Position(0) {
    CreateChild(0, PROGRESS_CLASSA, "", PBS_SMOOTH);
    SendRange();
}

void TProgressBar::SendRange() {
    if (!Handle) return;
    if (Min >= 0 && Max <= 0xFFFF && Min <= Max)
        SendMessageA(Handle, PBM_SETRANGE, 0, MAKELPARAM(Min, Max));
    else
        SendMessageA(Handle, PBM_SETRANGE32, static_cast<WPARAM>(Min), static_cast<LPARAM>(Max));
    SendMessageA(Handle, PBM_SETPOS, static_cast<WPARAM>(Position), 0);
}

void TProgressBar::SetMin(int value) {
    Min = value;
    if (Position < Min) Position = Min;
    SendRange();
}

void TProgressBar::SetMax(int value) {
    Max = value;
    if (Position > Max) Position = Max;
    SendRange();
}

int TProgressBar::GetMin() const { return Min; }
int TProgressBar::GetMax() const { return Max; }

void TProgressBar::SetPosition(int value) {
    if (value < Min) value = Min;
    if (value > Max) value = Max;
    Position = value;
    if (Handle) SendMessageA(Handle, PBM_SETPOS, static_cast<WPARAM>(value), 0);
}

void TProgressBar::SetPositionUndrawn(int value) {
    if (Handle) SendMessageA(Handle, WM_SETREDRAW, FALSE, 0);
    SetPosition(value);
    if (Handle) SendMessageA(Handle, WM_SETREDRAW, TRUE, 0);
}

int TProgressBar::GetPosition() const { return Position; }
