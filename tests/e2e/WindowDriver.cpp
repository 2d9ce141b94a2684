/*
 * Drives another process's windows for end-to-end tests. TProgram starts the program with a
 * temporary environment and keeps its process handle. It finds the program's visible top-level
 * windows by walking every top-level window and matching the process id and class name. Its Wait
 * methods poll those lookups through WaitFor until a window shows or the process ends. TMainWindow
 * sorts the form's child windows by class, and buttons by caption, once when it is built; its
 * readers then query those handles with timed messages, and message boxes are answered with a
 * posted WM_COMMAND.
 */
#include "WindowDriver.h"
#include <commctrl.h>
#include <string.h>

namespace {

std::string Narrow(const wchar_t *text) {
    // With a length of -1 the size counts the terminating null, so n <= 1 means an empty text or a
    // failed conversion.
    const int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return std::string();
    // The string holds the n - 1 characters, and the second call writes its null into the string's
    // own terminator slot.
    std::string out(static_cast<size_t>(n - 1), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, -1, &out[0], n, nullptr, nullptr);
    return out;
}

LRESULT SendW(HWND window, UINT message, WPARAM w, LPARAM l) {
    DWORD_PTR result = 0;
    // A timeout or a failed send gives 0, which a caller cannot tell apart from a real answer of
    // 0.
    if (!SendMessageTimeoutW(window, message, w, l, SMTO_NORMAL, SendLimitMs, &result)) return 0;
    return static_cast<LRESULT>(result);
}

// An item of a list box or a combo box's list: its length, then its text in
// UTF-16 (the form in which it crosses the process boundary).
std::string ItemText(HWND control, UINT lengthMessage, UINT textMessage, int index) {
    // The length excludes the null; LB_ERR or CB_ERR (-1) for a bad index, or 0 after a timeout,
    // gives an empty string.
    const LRESULT length = SendW(control, lengthMessage, static_cast<WPARAM>(index), 0);
    if (length <= 0) return std::string();
    std::vector<wchar_t> text(static_cast<size_t>(length) + 1, L'\0');
    SendW(control, textMessage, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
    // The last slot is forced to null so that Narrow stops inside the vector even if the control
    // wrote no terminator.
    text.back() = L'\0';
    return Narrow(text.data());
}

std::string ClassOf(HWND window) {
    char name[64] = {};
    GetClassNameA(window, name, sizeof name);
    return name;
}

struct TSearch {
    DWORD Process;
    const char *Class;
    HWND Found;
};

// Returning FALSE stops EnumWindows at the first match in z-order; a null Class accepts any
// visible window of the process.
BOOL CALLBACK FindTopLevel(HWND window, LPARAM parameter) {
    TSearch &s = *reinterpret_cast<TSearch *>(parameter);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid != s.Process || !IsWindowVisible(window)) return TRUE;
    if (s.Class && ClassOf(window) != s.Class) return TRUE;
    s.Found = window;
    return FALSE;
}

struct TChildren {
    std::vector<HWND> All;
};

BOOL CALLBACK CollectChild(HWND window, LPARAM parameter) {
    reinterpret_cast<TChildren *>(parameter)->All.push_back(window);
    return TRUE;
}

}  // namespace

bool WaitFor(const std::function<bool()> &done, DWORD ms) {
    const DWORD start = GetTickCount();
    for (;;) {
        if (done()) return true;
        // Unsigned subtraction keeps the elapsed time right across a tick-count wrap. Because
        // done() is tested first, ms = 0 still checks once.
        if (GetTickCount() - start >= ms) return false;
        Sleep(20);
    }
}

std::string ProgramFolder() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, sizeof path);
    char *slash = strrchr(path, '\\');
    if (slash) *slash = 0;
    return path;
}

LRESULT SendA(HWND window, UINT message, WPARAM w, LPARAM l) {
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutA(window, message, w, l, SMTO_NORMAL, SendLimitMs, &result)) return 0;
    return static_cast<LRESULT>(result);
}

std::string WindowText(HWND window) {
    char text[1024] = {};
    // The wParam is the buffer size including the null.
    SendA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
    text[sizeof text - 1] = 0;
    return text;
}

// ---- the program ----

TProgram::~TProgram() {
    // Handles exist only after a successful Start, because a failed Start zeroes Info.
    if (Info.hProcess) {
        if (Running()) Kill();
        CloseHandle(Info.hThread);
        CloseHandle(Info.hProcess);
    }
}

bool TProgram::Start(const std::string &exe, const std::vector<std::pair<std::string, std::string>> &env,
                     const std::string &arguments) {
    // The child inherits this process's environment: set the variables for
    // the moment of the start, then put back what was there.
    std::vector<std::pair<std::string, std::string>> saved;
    std::vector<bool> existed;
    for (const auto &v : env) {
        char old[4096];
        const DWORD n = GetEnvironmentVariableA(v.first.c_str(), old, sizeof old);
        existed.push_back(n > 0 && n < sizeof old);
        saved.emplace_back(v.first, existed.back() ? std::string(old) : std::string());
        // An empty value passes nullptr, which removes the variable for the child.
        SetEnvironmentVariableA(v.first.c_str(), v.second.empty() ? nullptr : v.second.c_str());
    }
    // The quoted program name becomes the child's first argument. CreateProcessA may write into
    // the command line, so it gets a writable buffer.
    std::string command = "\"" + exe + "\"";
    if (!arguments.empty()) command += " " + arguments;
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    // A null environment makes the child copy this process's current one, which is why the
    // variables are changed just before this call.
    const BOOL ok = CreateProcessA(exe.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &si, &Info);
    // The variables are restored whether or not the process was created.
    for (size_t i = 0; i < saved.size(); ++i)
        SetEnvironmentVariableA(saved[i].first.c_str(), existed[i] ? saved[i].second.c_str() : nullptr);
    if (!ok) Info = PROCESS_INFORMATION{};
    return ok != FALSE;
}

bool TProgram::Running() const {
    // A zero-length wait returns WAIT_TIMEOUT only while the process is unsignalled, that is,
    // still running.
    return Info.hProcess && WaitForSingleObject(Info.hProcess, 0) == WAIT_TIMEOUT;
}

long TProgram::WaitExit(DWORD ms) {
    if (!Info.hProcess || WaitForSingleObject(Info.hProcess, ms) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(Info.hProcess, &code);
    return static_cast<long>(code);
}

void TProgram::Kill() {
    if (!Info.hProcess) return;
    TerminateProcess(Info.hProcess, 99);
    // It waits up to 10 s so that the process has really ended before Running or the destructor
    // looks at it.
    WaitForSingleObject(Info.hProcess, 10000);
}

HWND TProgram::Find(const char *cls) const {
    if (!Info.hProcess) return nullptr;
    TSearch s{Info.dwProcessId, cls, nullptr};
    EnumWindows(&FindTopLevel, reinterpret_cast<LPARAM>(&s));
    return s.Found;
}

HWND TProgram::AnyWindow() const { return Find(nullptr); }
// #32770 is the dialog class that message boxes use.
HWND TProgram::Box() const { return Find("#32770"); }
HWND TProgram::MainWindow() const { return Find("TForm1"); }

HWND TProgram::WaitBox(DWORD ms) const {
    HWND found = nullptr;
    // found is reassigned on every poll, so it is null when the program ended before a box
    // appeared.
    WaitFor([&] { return (found = Box()) != nullptr || !Running(); }, ms);
    return found;
}

bool TProgram::WaitEndSeeingWindow(DWORD ms) const {
    bool seen = false;
    WaitFor([&] {
        // Once set, seen stays true even if the window closes before the program ends.
        if (AnyWindow()) seen = true;
        return !Running();
    }, ms);
    return seen;
}

HWND TProgram::WaitMainWindow(DWORD ms) const {
    HWND found = nullptr;
    WaitFor([&] { return (found = MainWindow()) != nullptr || !Running(); }, ms);
    return found;
}

// ---- message boxes ----

TBox ReadBox(HWND box) {
    TBox b;
    b.Handle = box;
    char caption[256] = {};
    GetWindowTextA(box, caption, sizeof caption);
    b.Caption = caption;
    // The text is the static control the box makes for it.
    HWND label = GetDlgItem(box, 0xFFFF);
    // Without that control, Text is empty.
    b.Text = label ? WindowText(label) : std::string();
    return b;
}

bool AnswerBox(HWND box, int button, DWORD ms) {
    // Posting the message keeps the test from blocking on the box's modal loop.
    PostMessageA(box, WM_COMMAND, static_cast<WPARAM>(button), 0);
    // The box counts as gone when it is either destroyed or hidden.
    return WaitFor([&] { return !IsWindow(box) || !IsWindowVisible(box); }, ms);
}

// ---- the main window ----

TMainWindow::TMainWindow(HWND form) : Form(form) {
    TChildren c;
    // EnumChildWindows also reaches nested children, so with two windows of the same class the
    // last one enumerated wins.
    if (form) EnumChildWindows(form, &CollectChild, reinterpret_cast<LPARAM>(&c));
    for (HWND w : c.All) {
        const std::string cls = ClassOf(w);
        if (cls == "ComboBox") DriveList = w;
        else if (cls == "Edit") Identification = w;
        else if (cls == "ListBox") Log = w;
        else if (cls == STATUSCLASSNAMEA) StatusBar = w;
        else if (cls == PROGRESS_CLASSA) Progress = w;
        else if (cls == "Button") {
            char text[64] = {};
            GetWindowTextA(w, text, sizeof text);
            // Captions are compared with the ampersand of their mnemonic.
            if (strcmp(text, "&Start") == 0) StartButton = w;
            if (strcmp(text, "&Exit") == 0) ExitButton = w;
        }
    }
}

bool TMainWindow::Complete() const {
    return Form && DriveList && Identification && Log && StartButton && ExitButton && StatusBar && Progress;
}

std::string TMainWindow::Caption() const {
    char text[256] = {};
    GetWindowTextA(Form, text, sizeof text);
    return text;
}

std::vector<std::string> TMainWindow::Drives() const {
    std::vector<std::string> out;
    const LRESULT n = SendA(DriveList, CB_GETCOUNT);
    for (int i = 0; i < n; ++i) out.push_back(ItemText(DriveList, CB_GETLBTEXTLEN, CB_GETLBTEXT, i));
    return out;
}

int TMainWindow::SelectedDrive() const { return static_cast<int>(SendA(DriveList, CB_GETCURSEL)); }
std::string TMainWindow::DriveListText() const { return WindowText(DriveList); }
std::string TMainWindow::IdentificationText() const { return WindowText(Identification); }
std::string TMainWindow::StatusText() const { return WindowText(StatusBar); }

std::vector<std::string> TMainWindow::LogLines() const {
    std::vector<std::string> out;
    const LRESULT n = SendA(Log, LB_GETCOUNT);
    for (int i = 0; i < n; ++i) out.push_back(ItemText(Log, LB_GETTEXTLEN, LB_GETTEXT, i));
    return out;
}

int TMainWindow::LogSelection() const { return static_cast<int>(SendA(Log, LB_GETCURSEL)); }
int TMainWindow::ProgressPosition() const { return static_cast<int>(SendA(Progress, PBM_GETPOS)); }
// With wParam FALSE, PBM_GETRANGE returns the upper limit.
int TMainWindow::ProgressMax() const { return static_cast<int>(SendA(Progress, PBM_GETRANGE, FALSE, 0)); }

void TMainWindow::Click(HWND button) { PostMessageA(button, BM_CLICK, 0, 0); }

bool TMainWindow::PickDrive(int position) const {
    // Each try moves the selection by one key press. For example, from 0 to 3 it takes three down
    // presses, and the fourth check returns true. Targets more than 20 steps away are not reached.
    for (int tries = 0; tries < 20; ++tries) {
        const int now = SelectedDrive();
        if (now == position) return true;
        const WPARAM key = now < position ? VK_DOWN : VK_UP;
        SendA(DriveList, WM_KEYDOWN, key, 1);
        // 0xC0000001 sets the previous-state and transition bits with a repeat count of 1, as a
        // real key release does.
        SendA(DriveList, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001u));
    }
    // The selection is checked once more after the last press of the loop.
    return SelectedDrive() == position;
}
