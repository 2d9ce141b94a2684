#include "ui/MessagePacer.h"
#include "os/Os.h"

bool TMessagePacer::Due(bool lastStep) {
    const DWORD now = Os.GetTickCount();
    // Unsigned difference: right across the wrap of the 49-day counter.
    if (Started && !lastStep && now - LastTick < Interval) return false;
    Started = true;
    LastTick = now;
    return true;
}
