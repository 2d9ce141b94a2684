// Programming the drive: every block of the image goes to the drive with a
// block write, then one more write tells the drive to commit the blocks to
// flash. A rejected commit is retried the way each transport's drives
// expect, and the drive is then polled until it answers again.
#include <string.h>
#include "drive/Sense.h"
#include "image/FirmwareImage.h"
#include "image/ImageIntegrity.h"
#include "os/WorkingBuffer.h"
#include "os/Text.h"
#include "ui/ServedWait.h"
#include "update/UpdateSteps.h"
#include "update/UpdateGuard.h"
#include "update/UpdateRecord.h"

namespace {

constexpr BYTE ModeCommit = 4;
constexpr BYTE ModeBlock = 5;
constexpr BYTE CommitBlockBase = 0xE0;   // + block count: the commit
constexpr BYTE RetryBlockBase = 0xF0;    // + block count: the second retry

// Block 1 shorter than this keeps 16 bytes of the drive's own memory at
// this offset of the transfer buffer.
constexpr WORD Block1KeepOffset = 0xE000;
constexpr DWORD Block1KeepLength = 16;

// Lengths sent in the alternate mode, whatever the block's own length.
constexpr WORD AlternateLengthBlocks1And2 = 0xF000;
constexpr WORD AlternateLengthOther = 0xFFFE;

constexpr DWORD PollLimitSeconds = 120;
constexpr DWORD MsPerSecond = 1000;

// The log line of a commit that failed in the driver: the system's text for
// the error, on one line.
void LogCommitError(TForm1 &form, DWORD error) {
    char text[128];
    const DWORD length = Os.FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                           nullptr, error, 0, text, sizeof text, nullptr);
    DWORD end = length < sizeof text ? length : 0;
    while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n' || text[end - 1] == ' ')) --end;
    text[end] = 0;
    char line[192];
    if (end > 0) {
        FormatText(line, sizeof line, "Err:Flash commit failed: %s", text);
    } else {
        FormatText(line, sizeof line, "Err:Flash commit failed: error %u", static_cast<unsigned>(error));
    }
    form.LogMessage(line);
}

// One TEST UNIT READY on the current handle: the drive answered it ready,
// or that it has no disc (pass-through path).
bool DriveReadyNow() {
    const CommandStatus status = Atapi.TestUnitReady();
    const TRequestOutcome &o = Atapi.LastOutcome;
    if (o.End != TRequestEnd::Answered) return false;
    return status == 1 || (o.SenseData && IsMediumNotPresent(UpdateSteps::LastSense()));
}

}  // namespace

bool TForm1::FlashFirmware() {
    SetProgress(0);
    ProgressBar1->SetMin(0);
    ProgressBar1->SetMax(100);
    SetProgress(20);
    LogMessage("Flashing ..");
    if (DownloadFirmware()) return true;
    LogMessage("Err:Flash Fail!!");
    UpdateSteps::ExplainIfNotBack(*this);
    return false;
}

bool TForm1::DownloadFirmware() {
    // The slot holds eight blocks; a header that names more never gets here
    // through the update sequence, and must not reach past the slot.
    if (!CurrentImage || BlockCount > MaxBlocks) {
        LogMessage(DamagedImageLine);
        return false;
    }

    TWorkingBuffer transferBuffer(BlockSlotSize);
    if (!BufferObtained(transferBuffer)) return false;
    BYTE *const transfer = transferBuffer.Data();
    memset(transfer, 0, BlockSlotSize);
    char line[128];
    const bool nt = Atapi.IsNt;

    UpdateGuard::Wait(2000);

    CommandStatus writeStatus = 0;  // the last block write or commit
    for (WORD i = 0; i < BlockCount; ++i) {
        if (UpdateFlags.AlternateMode) memset(transfer, 0, BlockSlotSize);
        SetProgress((i + 1) * 80 / BlockCount);

        const WORD length = BlockLength[i];
        SlotFormat::BlockAsSent(transfer, CurrentImage, i, length, ScrambleFlag);

        if (i == 1 && length < Block1KeepOffset) {
            BYTE readBack[256];
            memset(readBack, 0, sizeof readBack);
            if (UpdateSteps::ReadDriveMemory(readBack, 1, Block1KeepOffset) != 1) {
                LogMessage("Err:The firmware is not support this device!!(11)");
                return false;
            }
            memcpy(transfer + Block1KeepOffset, readBack, Block1KeepLength);
        }

        WORD sendLength = length;
        if (UpdateFlags.AlternateMode) {
            sendLength = (i == 1 || i == 2) ? AlternateLengthBlocks1And2 : AlternateLengthOther;
        }

        writeStatus = Atapi.FlashWrite(transfer, ModeBlock, static_cast<BYTE>(i), sendLength, 0);
        if (writeStatus != 1) {
            FormatText(line, sizeof line, "Status:0x%x ; Err:Flash command(W) has problems.",
                       writeStatus);
            LogMessage(line);
            return false;
        }
    }

    SetProgress(70);

    const BYTE count = static_cast<BYTE>(BlockCount & 0xFF);
    const BYTE commitBlock = static_cast<BYTE>(CommitBlockBase + count);
    const BYTE retryBlock = static_cast<BYTE>(RetryBlockBase + count);
    // Once it has programmed its flash a drive behind a USB bridge or on a
    // hot-plug port resets, and Windows finds it again as a new device:
    // from the commit until the verification ends that is expected.
    Atapi.SetMayLeave(true);
    writeStatus = Atapi.FlashWrite(transfer, ModeCommit, commitBlock, 0, Checksum);
    UpdateRecord.NoteWrite(writeStatus);
    // ASPI: the commit test looks at the sense the layer last wrote for a
    // command of the commit (the commit, its retries and the test's own
    // commands), as the drive gave it; sense from before the commit, or a
    // command without an answer, plays no part.
    SenseTriple commitSense{0, 0, 0};
    auto noteSense = [&commitSense]() {
        if (UpdateSteps::LastTargetStatus() == ScsiStatusCheckCondition)
            commitSense = UpdateSteps::LastSense();
    };
    noteSense();

    // A commit rejected as an illegal request is sent again as a block
    // write of the commit block; a drive that objects to its parameter list
    // then takes the second form.
    if (writeStatus != 1 && UpdateSteps::LastSense().SenseKey == SenseKeyIllegalRequest) {
        if (nt) {
            writeStatus = Atapi.FlashWrite(transfer, ModeBlock, commitBlock, 0, Checksum);
            UpdateRecord.NoteWrite(writeStatus);
            if (IsParameterListLengthError(UpdateSteps::LastSense())) {
                Atapi.TestUnitReady();
                writeStatus = Atapi.FlashWrite(transfer, ModeBlock, retryBlock, 0, Checksum);
                UpdateRecord.NoteWrite(writeStatus);
            } else {
                UpdateGuard::Wait(15000);
            }
        } else {
            Atapi.TestUnitReady();
            noteSense();
            writeStatus = Atapi.FlashWrite(transfer, ModeBlock, commitBlock, 0, Checksum);
            UpdateRecord.NoteWrite(writeStatus);
            noteSense();
            if (IsParameterListLengthError(UpdateSteps::LastSense())) {
                Atapi.TestUnitReady();
                noteSense();
                writeStatus = Atapi.FlashWrite(transfer, ModeBlock, retryBlock, 0, Checksum);
                UpdateRecord.NoteWrite(writeStatus);
                noteSense();
            }
            UpdateGuard::Wait(15000);
        }
    }

    // A commit that failed in the driver gives no box once the drive may
    // leave: its cause goes in the log. A drive that is still there, on the
    // same handle, and ready never took it; one that left, or that answers
    // busy, is polled as ever.
    if (nt && Atapi.LastOutcome.FailedInDriver()) {
        LogCommitError(*this, Atapi.LastOutcome.SystemError);
        if (!Atapi.Current.Gone && DriveReadyNow()) return false;
    }

    // Did the drive take the commit? The pass-through sense is that of the
    // last write; on the ASPI path it is what the layer last stored for the
    // commit's commands.
    bool commitFailed;
    if (nt) {
        commitSense = UpdateSteps::LastSense();
        commitFailed = commitSense.SenseKey != 0 && commitSense.SenseKey != SenseKeyNotReady;
    } else {
        Atapi.TestUnitReady();
        noteSense();
        BYTE scratch[18];
        memset(scratch, 0, sizeof scratch);
        Atapi.RequestSense(scratch);
        noteSense();
        commitFailed = commitSense.SenseKey == SenseKeyIllegalRequest && commitSense.Asc != 0 &&
                       commitSense.Ascq != 0;
    }
    if (commitFailed) {
        const SenseTriple s = commitSense;
        FormatText(line, sizeof line, "Status:%x;SenseCode:%x : %x : %x;", writeStatus, s.SenseKey,
                   s.Asc, s.Ascq);
        LogMessage(line);
        LogMessage("Err:Flash Fail.");
        return false;
    }

    SetProgress(80);

    // The drive programs its flash and answers NOT READY meanwhile; it is
    // back when it is ready or reports that no disc is in. The limit is
    // counted in whole seconds on the tick count, which a change of the
    // time of day does not move; the unsigned difference stays right when
    // the count wraps. A test without an answer (on the ASPI path the sense
    // area then holds nothing) is "not back yet". A test that was sent
    // before the limit and came back after it (a drive that hung until the
    // driver gave up) is not the last word: the time-out needs a test sent
    // after the limit. A drive that reset and left is looked for before a
    // test, wherever it comes back.
    const DWORD started = Os.GetTickCount();
    for (;;) {
        Atapi.ReopenIfLost();
        const DWORD sentAfter = (Os.GetTickCount() - started) / MsPerSecond;
        if (Atapi.TestUnitReady() == 1) break;
        const SenseTriple s = UpdateSteps::LastSense();
        if (IsMediumNotPresent(s)) break;
        if (sentAfter > PollLimitSeconds) {
            if (nt) {
                FormatText(line, sizeof line,
                           "Time Out Status:%x;Debug:Trigger_SenseCode:%x : %x : %x;", writeStatus,
                           s.SenseKey, s.Asc, s.Ascq);
            } else {
                FormatText(line, sizeof line,
                           "Time Out Status:%x;Status:%x;Debug:Trigger_SenseCode:%x : %x : %x;",
                           UpdateSteps::LastTargetStatus(), writeStatus, s.SenseKey, s.Asc, s.Ascq);
            }
            LogMessage(line);
            FormatText(line, sizeof line, "Err:Flash error,time out %d Sec",
                       static_cast<int>(PollLimitSeconds));
            LogMessage(line);
            return false;
        }
        WaitServed(MsPerSecond, MsPerSecond);
    }

    Atapi.TestUnitReady();
    return true;
}
