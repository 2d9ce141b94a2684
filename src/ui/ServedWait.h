// Keeping the window served while the program waits, or works on at
// length, on its one thread. Every such wait and loop goes through here:
// the caller says how long it waits, or that a step of its work is done,
// and how often the window is to be served; how that is done is here.
//
// Time is counted on Os.GetTickCount, which never jumps; the unsigned
// differences stay right across the wrap of the 49-day counter.
#pragma once
#include <windows.h>

// Waits ms milliseconds in steps of at most stepMs, handling the window's
// pending messages after each step. The update's guarded waits take 50 ms
// steps, short enough that the window never looks hung; the completion
// poll waits its second in one step and then serves the window.
void WaitServed(DWORD ms, DWORD stepMs);

// A long loop of work that serves the window now and then. Asking the
// message queue costs far more than one step of a search or one small
// drive read (under Wine each question is a round trip to the server), and
// a window needs no more than a few dozen turns a second to stay
// responsive: the window is served at the first step, at a step the caller
// marks as the last, and otherwise once at least stepMs have passed since
// it last was.
class TServedLoop {
public:
    // The step of the marker search and the read-back.
    static constexpr DWORD PacedStepMs = 15;

    explicit TServedLoop(DWORD stepMs) : StepMs(stepMs) {}
    // Serves the window when due at this step (lastStep: always). True
    // when it did, so the caller may then draw what it shows.
    bool Step(bool lastStep);

private:
    DWORD StepMs;
    bool Started = false;
    DWORD LastTick = 0;
};
