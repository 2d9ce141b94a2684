// After programming: wait until the drive answers again, read its memory
// back and compare the 16-bit byte sum with the image's checksum.
#include <string.h>
#include "drive/Sense.h"
#include "image/FirmwareImage.h"
#include "update/UpdateSteps.h"
#include "ui/ServedWait.h"
#include "update/UpdateGuard.h"

namespace {

constexpr int ReadyAttempts = 300;
constexpr BYTE MediaEventClass = 0x10;
constexpr int MediaStatusByte = 5;
constexpr BYTE TrayOpenBit = 0x01;

// A drive that cannot even say why it is not ready is taken as "logical
// unit not ready".
const SenseTriple SenseUnavailable{SenseKeyNotReady, AscLogicalUnitNotReady, 0x00};

// A drive that resets and leaves during the read-back is waited for again
// and read from block 0, this many times at most in one verification.
constexpr int ReadBackRestarts = 3;

// A TEST UNIT READY counts only when the drive ended it with a status.
// Pass-through: a status other than GOOD only with the sense data that
// says why; otherwise the cleared sense buffer would read as "ready". ASPI:
// GOOD or CHECK CONDITION, whose reason REQUEST SENSE then fetches; a
// request the layer ended without the drive's status (or that never ended)
// is not ready, whatever REQUEST SENSE says afterwards.
bool TestAnswered() {
    const TRequestOutcome &o = Atapi.LastOutcome;
    if (o.End != TRequestEnd::Answered) return false;
    if (!Atapi.IsNt) return o.ScsiStatus == 0 || o.ScsiStatus == ScsiStatusCheckCondition;
    return o.ScsiStatus == 0 || o.SenseData;
}

const char NotBackLine[] =
    "The drive did not come back after it was programmed. Restart Windows, then run VESKFlash again to check it.";

}  // namespace

void UpdateSteps::ExplainIfNotBack(TForm1 &form) {
    if (Atapi.LostAfterCommit()) form.LogMessage(NotBackLine);
}

bool TForm1::VerifyFirmware() {
    UpdateGuard::Wait(3000);
    if (!WaitUntilReady()) {
        LogMessage("Err:Verify NG !!");
        UpdateSteps::ExplainIfNotBack(*this);
        return false;
    }
    UpdateGuard::Wait(3000);
    // A failed read gives -1, which no checksum equals.
    int sum = ReadBackChecksum();
    // A read that failed in the driver: the drive reset and left. Wait for
    // it again (it is looked for wherever it comes back) and read it from
    // block 0.
    bool back = true;
    for (int again = 0; again < ReadBackRestarts && sum == -1 && Atapi.LastOutcome.FailedInDriver(); ++again) {
        back = WaitUntilReady();
        if (!back) break;  // the sum stays -1: not verified
        UpdateGuard::Wait(3000);
        sum = ReadBackChecksum();
    }
    if (sum == static_cast<int>(Checksum)) return true;
    LogMessage("Err:Verify NG !!");
    if (!back) UpdateSteps::ExplainIfNotBack(*this);
    return false;
}

bool TForm1::WaitUntilReady() {
    for (int attempt = 0; attempt < ReadyAttempts; ++attempt) {
        Os.Sleep(100);
        // A drive that reset and left is looked for first.
        Atapi.ReopenIfLost();
        Atapi.TestUnitReady();
        const bool answered = TestAnswered();
        const SenseTriple sense = GetSenseTriple();

        bool trayOpen = false;
        if (!UpdateFlags.AlternateMode) {
            BYTE event[8];
            memset(event, 0, sizeof event);
            Atapi.GetEventStatus(event, MediaEventClass, sizeof event);
            trayOpen = (event[MediaStatusByte] & TrayOpenBit) != 0;
        }

        if (answered && !trayOpen &&
            ((sense.SenseKey == SenseKeyNoSense && sense.Asc == 0) || IsMediumNotPresent(sense))) {
            return true;
        }
        Application->ProcessMessages();
    }
    return false;
}

SenseTriple TForm1::GetSenseTriple() {
    if (Atapi.IsNt) return UpdateSteps::LastSense();

    BYTE sense[18];
    memset(sense, 0, sizeof sense);
    if (Atapi.RequestSense(sense) != 1) return SenseUnavailable;
    return SenseTriple{sense[2], sense[12], sense[13]};
}

// The sum of the first BlockLength[i] bytes of every drive memory block, as
// the image's checksum is defined; -1 when a read fails.
int TForm1::ReadBackChecksum() {
    if (BlockCount > MaxBlocks) return -1;

    DWORD sum = 0;
    ProgressBar1->SetMin(0);
    // The bar's position is set before every read. The window is served,
    // and the bar drawn, before the first and the last read of each block
    // and otherwise every few milliseconds (see TServedLoop): far more often
    // than the eye can follow, and a small part of the cost of doing both
    // before every read.
    TServedLoop loop(TServedLoop::PacedStepMs);
    for (int i = 0; i < BlockCount; ++i) {
        const DWORD length = BlockLength[i];
        ProgressBar1->SetPosition(0);
        ProgressBar1->SetMax(static_cast<int>(length));
        for (DWORD a = 0; a < length; a += 256) {
            const bool served = loop.Step(a == 0 || length - a <= 256);
            ProgressBar1->SetPositionUndrawn(static_cast<int>(a));
            if (served) ProgressBar1->Repaint();

            BYTE data[256];
            memset(data, 0, sizeof data);
            if (UpdateSteps::ReadDriveMemory(data, static_cast<BYTE>(i), static_cast<WORD>(a)) != 1) {
                return -1;
            }
            const DWORD n = length - a < 256 ? length - a : 256;
            for (DWORD k = 0; k < n; ++k) sum += data[k];
        }
    }
    return static_cast<int>(sum & 0xFFFF);
}
