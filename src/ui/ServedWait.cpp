#include "ui/ServedWait.h"
#include "os/Os.h"
#include "ui/Ui.h"

namespace {

// Handles what is waiting for the window. Asking the queue first is far
// cheaper than a full round of message retrieval, and nearly always
// nothing is waiting.
void ServePendingMessages() {
    if (HIWORD(GetQueueStatus(QS_ALLINPUT)) != 0) Application->ProcessMessages();
}

}  // namespace

void WaitServed(DWORD ms, DWORD stepMs) {
    const DWORD started = Os.GetTickCount();
    DWORD elapsed = 0;
    while (elapsed < ms) {
        const DWORD left = ms - elapsed;
        Os.Sleep(left < stepMs ? left : stepMs);
        Application->ProcessMessages();
        elapsed = Os.GetTickCount() - started;
    }
}

bool TServedLoop::Step(bool lastStep) {
    const DWORD now = Os.GetTickCount();
    if (Started && !lastStep && now - LastTick < StepMs) return false;
    Started = true;
    LastTick = now;
    ServePendingMessages();
    return true;
}
