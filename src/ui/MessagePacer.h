// Spaces out the handling of pending window messages in a long loop.
//
// Asking the message queue costs far more than one step of a search or one
// small drive read (under Wine each question is a round trip to the
// server), and a window needs no more than a few dozen turns a second to
// stay responsive. The pacer answers "handle messages now" at the first
// step, at a step the caller marks as the last, and otherwise only when
// at least Interval milliseconds of Os.GetTickCount have passed since it
// last said so. The caller keeps setting its progress bar at every step.
#pragma once
#include <windows.h>

class TMessagePacer {
public:
    static constexpr DWORD Interval = 15;
    // True when the caller should handle pending messages at this step.
    bool Due(bool lastStep);  // lastStep true: always (also for any other step that must)

private:
    bool Started = false;
    DWORD LastTick = 0;
};
