// The update's progress on the window's taskbar button (Windows 7 and
// later): the progress bar's position and range in the normal state while
// an update runs, the error state from the first "Err:" line of an update
// until the next Start, and no progress once "Firmware Verify ok!!" is
// written or the update ended otherwise. The shell's object is made when
// the shell announces the button (the registered "TaskbarButtonCreated"
// message); where there is no such object, nothing is shown.
#pragma once
#include <windows.h>

namespace TaskbarProgress {

// Watches the main window and its progress bar. Call once, after both exist.
void Attach(HWND form, HWND bar);

// Every line written to the log.
void LogLine(const char *text);

// Marks the span of one press of Start, on every way out of it.
class TRun {
public:
    TRun();
    ~TRun();
    TRun(const TRun &) = delete;
    TRun &operator=(const TRun &) = delete;
};

}  // namespace TaskbarProgress
