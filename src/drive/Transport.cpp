// Command transport: one 12-byte command to the current drive, over SCSI
// pass-through on the NT family or the ASPI layer on the 9x family. The
// status and sense of the last command stay in the request blocks, where
// the update steps read them.
#include "drive/Atapi.h"
#include "drive/Sense.h"
#include "os/Os.h"
#include "os/Text.h"
#include "ui/Ui.h"
#include <string.h>

namespace {

// How long an ASPI command may take before it is given up.
const DWORD AspiWaitMs = 30000;

// How long an abort may take to end the request it was sent for, and how
// often the request's status is looked at meanwhile.
const DWORD AbortWaitMs = 1000;
const DWORD AbortPollMs = 10;
const int AbortPolls = static_cast<int>(AbortWaitMs / AbortPollMs);

// The transport's own failure on the ASPI path reads like a command that
// ended with an error; a pass-through request that ended without a SCSI
// status is reported the same way.
const CommandStatus TransportFailed = SS_ERR;

// Waits a short while for an aborted request to end. True when the layer
// has let go of it.
bool AbortTaken(volatile BYTE *status) {
    const DWORD start = Os.GetTickCount();
    for (int polls = 0; *status == SS_PENDING; ++polls) {
        if (polls >= AbortPolls || Os.GetTickCount() - start >= AbortWaitMs) return false;
        Os.Sleep(AbortPollMs);
    }
    return true;
}

// The layer still holds the request: whatever it writes later must land in
// memory nobody else uses. The block (and the data area, when the command
// had data) stay with that request for the rest of the process, as does its
// event, which the caller leaves open; later commands take fresh ones. The
// fresh block starts as a copy of the fields the transport does not write.
void GiveUpRequest(TAtapi &atapi, bool areaInUse) {
    if (areaInUse) atapi.Transfer.GiveUp();
    SRB_ExecSCSICmd *fresh = static_cast<SRB_ExecSCSICmd *>(Os.AllocBuffer(sizeof(SRB_ExecSCSICmd)));
    if (fresh) memcpy(fresh, atapi.AspiRequest, sizeof(SRB_ExecSCSICmd));
    atapi.AspiRequest = fresh;
}

// The target's part of the request block: its status and the sense the
// layer writes after a CHECK CONDITION. The layer writes nothing there for
// a request the drive never answered, so it is cleared before every
// command: what it holds afterwards belongs to that command alone.
void ClearAnswer(SRB_ExecSCSICmd &request) {
    request.SRB_HaStat = 0;
    request.SRB_TargStat = 0;
    memset(request.SenseArea, 0, sizeof request.SenseArea);
}

// Whether the drive answered a request the layer has finished: the layer's
// success, or a target status from the drive. Without one (an adapter
// error, a device that did not answer the selection) the command has no
// answer, only the layer's failure.
TRequestOutcome AspiOutcome(const SRB_ExecSCSICmd &request) {
    TRequestOutcome outcome;
    if (request.SRB_Status == SS_COMP) {
        outcome.End = TRequestEnd::Answered;
        return outcome;
    }
    if (request.SRB_TargStat == 0) {
        outcome.End = TRequestEnd::NoStatus;
        return outcome;
    }
    outcome.End = TRequestEnd::Answered;
    outcome.ScsiStatus = request.SRB_TargStat;
    if (request.SRB_TargStat == ScsiStatusCheckCondition) {
        for (size_t i = 0; i < sizeof request.SenseArea && !outcome.SenseData; ++i)
            outcome.SenseData = request.SenseArea[i] != 0;
    }
    return outcome;
}

// A data transfer through the transport's own area: the caller's bytes go
// in first (also for data-in, so that bytes the drive does not send keep
// what the caller put there), and come back out after the command.
struct TStaged {
    BYTE *Area = nullptr;
    void *Caller;
    DWORD Length;
    bool CopyBack;
    TStaged(void *caller, DWORD length, bool copyBack)
        : Caller(caller), Length(length), CopyBack(copyBack) {}
    bool Take(TTransferArea &transfer) {
        Area = transfer.Get();
        if (!Area || Length > TTransferArea::Size) {
            Area = nullptr;
            return false;
        }
        memcpy(Area, Caller, Length);
        return true;
    }
    void Return() const {
        if (Area && CopyBack) memcpy(Caller, Area, Length);
    }
};

}  // namespace

CommandStatus TAtapi::Execute(const BYTE *cdb, void *buffer, DWORD length, BYTE direction) {
    LastOutcome = TRequestOutcome();
    if (IsNt) {
        BYTE dataIn = SCSI_IOCTL_DATA_UNSPECIFIED;
        if (direction == DIR_IN) dataIn = SCSI_IOCTL_DATA_IN;
        else if (direction == DIR_OUT) dataIn = SCSI_IOCTL_DATA_OUT;
        return ExecutePassThrough(cdb, buffer, length, dataIn);
    }

    // Without a loaded layer (or a request block) there is nothing to send to.
    if (!AspiRequest || !SendASPI32Command) return TransportFailed;
    ClearAnswer(*AspiRequest);
    LastOutcome.End = TRequestEnd::NotSent;

    // Data never goes to the layer from the caller's own buffer: the
    // transport's area outlives any request the layer might still hold.
    TStaged staged(buffer, length, direction != DIR_OUT);
    if (length > 0 && buffer && !staged.Take(Transfer)) return TransportFailed;

    HANDLE event = Os.CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!event) return TransportFailed;

    // These fields are written, and the target's part was cleared above;
    // the layer fills in the target status and the sense area for the
    // caller to read.
    SRB_ExecSCSICmd *request = AspiRequest;
    request->SRB_Cmd = SC_EXEC_SCSI_CMD;
    request->SRB_HaId = Adapter;
    request->SRB_Flags = static_cast<BYTE>(direction | SRB_EVENT_NOTIFY);
    request->SRB_Target = Target;
    request->SRB_Lun = Lun;
    request->SRB_BufLen = length;
    request->SRB_BufPointer = staged.Area ? staged.Area : static_cast<BYTE *>(buffer);
    request->SRB_SenseLen = 14;
    request->SRB_CDBLen = 12;
    request->SRB_PostProc = event;
    memcpy(request->CDBByte, cdb, 12);

    SendASPI32Command(request);

    // The layer completes the request on its own time and writes the status
    // behind our back.
    volatile BYTE *status = &request->SRB_Status;
    if (*status != SS_PENDING) {
        Os.CloseHandle(event);
        staged.Return();
        LastOutcome = AspiOutcome(*request);
        return *status;
    }
    // A signal while the request is still pending is not its completion
    // (the layer posts only after it has written the status): it is treated
    // as a time-out, never read as a status.
    DWORD waited = Os.WaitForSingleObject(event, AspiWaitMs);
    if (waited == WAIT_OBJECT_0 && *status != SS_PENDING) {
        Os.CloseHandle(event);
        staged.Return();
        LastOutcome = AspiOutcome(*request);
        return *status;
    }

    // Timed out or the wait failed: ask the layer to drop the request and
    // give the abort a moment. A request it still holds then keeps its
    // block, data area and event for good: the layer signals that event
    // when the request ends, and a closed handle's value is soon handed to
    // the next command's event.
    AbortRequest(request);
    if (AbortTaken(status)) {
        Os.CloseHandle(event);
    } else {
        GiveUpRequest(*this, staged.Area != nullptr);
    }
    // Whatever the layer wrote meanwhile is not the answer of a command
    // reported as failed.
    if (AspiRequest) ClearAnswer(*AspiRequest);
    LastOutcome.End = TRequestEnd::TimedOut;
    return TransportFailed;
}

CommandStatus TAtapi::ExecutePassThrough(const BYTE *cdb, void *buffer, DWORD length, BYTE dataIn) {
    // A caller's buffer that misses the adapters' alignment goes through
    // the transport's own area, which meets it.
    TStaged staged(buffer, length, dataIn != SCSI_IOCTL_DATA_OUT);
    LastOutcome = TRequestOutcome();
    // A drive that left has no handle until it is found again: the request
    // fails as the requests on its old handle did, without being sent.
    if (Current.Gone && !Handle) {
        LastOutcome.End = TRequestEnd::DriverFailed;
        LastOutcome.SystemError = Current.GoneError;
        if (!Current.MayLeave) ShowSystemError(Current.GoneError);
        return 0;
    }
    if (length > 0 && buffer && !TTransferArea::Aligned(buffer) && !staged.Take(Transfer)) {
        LastOutcome.End = TRequestEnd::NotSent;
        return TransportFailed;
    }

    // Cleared before every command, so the sense buffer holds only what the
    // driver writes for this one.
    memset(&PassThrough, 0, sizeof PassThrough);
    ScsiPassThroughDirect &header = PassThrough.Header;
    header.Length = sizeof(ScsiPassThroughDirect);
    header.CdbLength = 12;
    header.SenseInfoLength = 24;
    header.DataIn = dataIn;
    header.DataTransferLength = length;
    header.TimeOutValue = 20;
    header.DataBuffer = staged.Area ? staged.Area : buffer;
    header.SenseInfoOffset = offsetof(PassThroughRequest, SenseBuffer);
    memcpy(header.Cdb, cdb, 12);

    DWORD returned = 0;
    const BOOL done = Os.DeviceIoControl(Handle, IOCTL_PASS_THROUGH_DIRECT, &PassThrough,
                                         sizeof PassThrough, &PassThrough, sizeof PassThrough,
                                         &returned, nullptr);
    staged.Return();
    LastOutcome.Transferred = header.DataTransferLength;
    if (!done) {
        // A time-out or a device error still leaves the SCSI status to
        // decide when the driver wrote one; anything else is a failure of
        // the request itself.
        DWORD error = Os.GetLastError();
        LastOutcome.SystemError = error;
        if (error != ERROR_SEM_TIMEOUT && error != ERROR_IO_DEVICE) {
            LastOutcome.End = TRequestEnd::DriverFailed;
            // After the commit the drive may have reset and left: that is
            // "not ready yet", and the update looks for it again; no box.
            // A drive that is gone is let go at once.
            if (Current.MayLeave) LetGoIfGone(error);
            else ShowSystemError(error);
            return 0;
        }
        // The request went in cleared, so the driver wrote a status when it
        // gave back the request as far as the status byte, or left a status
        // other than GOOD there. Without one the command did not complete:
        // that is a failure, not a success.
        const bool statusWritten =
            header.ScsiStatus != 0 || returned > offsetof(ScsiPassThroughDirect, ScsiStatus);
        if (!statusWritten) {
            LastOutcome.End = error == ERROR_SEM_TIMEOUT ? TRequestEnd::TimedOut : TRequestEnd::DriverFailed;
            return TransportFailed;
        }
    }
    LastOutcome.End = TRequestEnd::Answered;
    LastOutcome.ScsiStatus = header.ScsiStatus;
    // Cleared before the call: any byte the driver wrote there is sense data.
    for (int i = 0; i < 18 && !LastOutcome.SenseData; ++i) LastOutcome.SenseData = PassThrough.SenseBuffer[i] != 0;
    // A write the driver reports GOOD but did not carry out in full (a
    // kernel time-out can end it with 0 bytes sent) reached the drive only
    // in part: it failed, whatever the status says.
    if (header.ScsiStatus == 0 && dataIn == SCSI_IOCTL_DATA_OUT && LastOutcome.Transferred < length)
        return TransportFailed;
    return header.ScsiStatus == 0 ? 1 : header.ScsiStatus;
}

DWORD TAtapi::AbortRequest(void *request) {
    if (!SendASPI32Command) return 0;
    SRB_Abort abort;
    memset(&abort, 0, sizeof abort);
    abort.SRB_Cmd = SC_ABORT_SRB;
    abort.SRB_HaId = Adapter;
    abort.SRB_ToAbort = request;
    return SendASPI32Command(&abort);
}

void TAtapi::ShowSystemError(DWORD errorCode) {
    // One box per press of Start (and one during the start-up): the first
    // failure's text. A drive that is gone fails every request after it.
    if (SystemErrorShown) return;
    SystemErrorShown = true;
    char text[80];
    char message[128];
    DWORD length = Os.FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, errorCode, 0, text,
                                     sizeof text, nullptr);
    if (length > 0) {
        FormatText(message, sizeof message, "%s\n", text);
    } else {
        FormatText(message, sizeof message, "Format message failed.  Error: %d\n",
                   static_cast<int>(Os.GetLastError()));
    }
    ShowMessage(message);
}
