// Start: probe the drive's modes, stop the drive, and run the update with
// the drive list and both buttons disabled.
#include "app/MainForm.h"
#include "app/PowerCheck.h"
#include "app/TaskbarProgress.h"
#include "update/UpdateGuard.h"
#include "update/UpdateRecord.h"

void TForm1::BitBtn2Click(void *) {
    // Windows is restarting at our request: no second update, whatever
    // delays the end of the session.
    if (UpdateFlags.RestartUnderWay) return;
    UpdateRecord.Clear();
    TaskbarProgress::TRun taskbar;  // the taskbar button follows this press
    Atapi.BeginPress();  // one system-error box at most for this press
    char ident[64];
    if (Edit1->GetText(ident, sizeof ident) == 0) {
        LogMessage("Err:File Error !!");
        return;
    }
    // Not on a battery that may run out while the firmware is written; a
    // user who cancels finds the window as it was, nothing sent.
    if (!PowerAllowsUpdate(Handle)) return;

    // A drive that left after an earlier update's commit and was not found
    // again then is looked for (it may be back at another letter) before
    // anything goes to it.
    Atapi.FindIfGone();

    // From here until the verification is over the machine and the drive
    // are guarded; another program's hold on the drive stops us before
    // anything is sent.
    TUpdateSpan span;
    char refusal[128];
    if (!UpdateGuard::Begin(Handle, refusal, sizeof refusal)) {
        UpdateRecord.Held = true;
        LogMessage(refusal);
        return;
    }

    UpdateFlags.UseReadMemory32 = false;
    UpdateFlags.UseReadMemory32 = ProbeReadVariant();
    if (!UpdateFlags.UseReadMemory32) {
        UpdateFlags.AlternateMode = false;
        UpdateFlags.AlternateMode = ProbeAlternateMode();
    }

    SelDevice->SetEnabled(false);
    SelDevice->Repaint();
    SetProgress(10);
    SetProgress(20);
    Atapi.StopPlayScan();
    Atapi.StopUnit();
    BitBtn2->SetEnabled(false);
    BitBtn3->SetEnabled(false);

    RunUpdate();

    // Once a restart is on its way only Exit (and the close box) stay usable.
    if (UpdateFlags.RestartUnderWay) {
        BitBtn3->SetEnabled(true);
        return;
    }
    BitBtn2->SetEnabled(true);
    BitBtn3->SetEnabled(true);
    // The update gives the list back itself; make sure of it whatever path
    // it took, so the window never stays without a drive list.
    SelDevice->SetEnabled(true);
}
