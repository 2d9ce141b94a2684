// The guard around an update: while the drive is being rewritten the
// machine stays awake, Windows is asked not to shut down, restart, log off
// or suspend, other programs are kept off the drive where the system can do
// that, and the long waits of the update keep the window answering.
//
// The busy span begins at Start, before the first command of the update,
// and ends when the verification is over, on every way out: RunUpdate ends
// it before it offers the restart (our own restart must not be refused by
// us), and the Start handler's TUpdateSpan ends it whatever else happens.
#pragma once
#include <windows.h>

namespace UpdateGuard {

// The reason Windows Vista and later show for a refused shutdown.
extern const wchar_t ShutdownReason[];

// Begins the span for the window. False, with the log line in line, when
// another program holds the drive: then nothing was begun and no command
// may go to the drive.
bool Begin(HWND window, char *line, int lineSize);
// Ends the span; nothing when none is running.
void End();
bool Busy();

// A wait of the update. While busy the window's messages are handled
// meanwhile, in short steps, for the same total time; otherwise a plain wait.
void Wait(DWORD ms);

// The window's answer to a shutdown, log-off or suspend query: no while
// busy. True when the message was answered (result set).
bool Answer(UINT message, WPARAM wParam, LPARAM lParam, LRESULT &result);

}  // namespace UpdateGuard

// Ends the span when the Start handler leaves, by any way.
class TUpdateSpan {
public:
    TUpdateSpan() = default;
    ~TUpdateSpan() { UpdateGuard::End(); }
    TUpdateSpan(const TUpdateSpan &) = delete;
    TUpdateSpan &operator=(const TUpdateSpan &) = delete;
};
