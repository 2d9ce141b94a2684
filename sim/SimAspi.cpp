/*
 * Send reads each request's command byte, logs a copy of the record in Calls, and handles
 * device-type queries, command executions and aborts; any other command gets the invalid-command
 * status in byte 1. A command execution runs on the simulated drive at once, but its result is
 * packed into a Pending record. A normal request is finished straight away through Complete, while
 * a faulted one stays in PendingList until CompleteDue, an abort or the front door's timer (hooked
 * through Deferred) finishes it. Clock must be set before any command execution, since due times
 * are read from it.
 */
#include "sim/SimAspi.h"
#include <string.h>

// The status goes in bits 8 to 15 and the adapter count in the low byte; for example AdapterCount
// 2 gives SS_COMP << 8 | 2.
DWORD TSimAspi::SupportInfo() const {
    if (AdapterCount == 0) return static_cast<DWORD>(SIM_SS_NO_ADAPTERS) << 8;
    return static_cast<DWORD>(SS_COMP) << 8 | AdapterCount;
}

// Linear scan returning the first device whose three address bytes match, or null; the pointer is
// into Devices and goes stale if that vector grows.
TSimAspi::Device *TSimAspi::Find(BYTE adapter, BYTE target, BYTE lun) {
    for (Device &d : Devices)
        if (d.Adapter == adapter && d.Target == target && d.Lun == lun) return &d;
    return nullptr;
}

namespace {

// Half-open ranges: a at 100 with length 10 and b at 110 give 100 < 110 + bn but not 110 < 110, so
// no overlap. A null pointer or zero length never overlaps.
bool Overlap(const BYTE *a, DWORD an, const BYTE *b, DWORD bn) {
    return a && b && an && bn && a < b + bn && b < a + an;
}

}  // namespace

// The record is copied before the erase, because erasing invalidates references into the vector; a
// caller looping by index must not step past the index it just completed.
void TSimAspi::Complete(size_t index) {
    Pending p = PendingList[index];
    PendingList.erase(PendingList.begin() + static_cast<long>(index));
    SRB_ExecSCSICmd *r = p.Srb;
    // Whatever the layer writes now goes where the request said when it
    // was sent; the program must still own that memory.
    if (StillOwned && !StillOwned(p.SrbOwner, r)) {
        // Nothing is written and no event is signalled, and the request is already gone from the
        // list.
        StrayWrites.push_back("status and sense of a request whose block was freed");
        return;
    }
    // An aborted request gets only its status, with no data, target status or sense, and then its
    // event.
    if (p.Aborted) {
        r->SRB_Status = SS_ABORTED;
        if (SignalEvent && p.Event) SignalEvent(p.Event);
        return;
    }
    // Data is set only for held data-in requests; the immediate path copies its answer in Send
    // before calling Complete.
    if (p.Data) {
        if (StillOwned && !StillOwned(p.DataOwner, p.Data)) {
            StrayWrites.push_back("data of a request whose buffer was freed");
        } else {
            memcpy(p.Data, p.Answer.data(), p.Answer.size());
        }
    }
    r->SRB_HaStat = p.HaStat;
    r->SRB_TargStat = p.TargStat;
    if (p.SenseWritten) {
        const DWORD n = r->SRB_SenseLen < 18 ? r->SRB_SenseLen : 18;
        memcpy(r->SenseArea, p.Sense, n);
    }
    // SRB_Status is written after data, statuses and sense, and the event is signalled only after
    // that.
    r->SRB_Status = p.Status;
    if (SignalEvent && p.Event) SignalEvent(p.Event);
}

// The index advances only when nothing completed, because Complete erases slot i and shifts the
// next entry into it. Requests marked Never wait until an abort clears the flag.
void TSimAspi::CompleteDue() {
    const uint64_t now = Clock->NowMs();
    for (size_t i = 0; i < PendingList.size();) {
        if (!PendingList[i].Never && PendingList[i].DueMs <= now) Complete(i);
        else ++i;
    }
}

DWORD TSimAspi::Send(void *request) {
    BYTE *bytes = static_cast<BYTE *>(request);
    TSimAspiCall call;
    memset(&call, 0, sizeof call);
    call.Cmd = bytes[0];
    call.Srb = request;
    // Unknown commands are copied at the size of a type query.
    memcpy(call.Bytes, bytes,
           call.Cmd == SC_EXEC_SCSI_CMD ? sizeof(SRB_ExecSCSICmd)
           : call.Cmd == SC_ABORT_SRB   ? sizeof(SRB_Abort)
                                        : sizeof(SRB_GDEVBlock));
    BYTE status = SIM_SS_INVALID_CMD;

    switch (call.Cmd) {
    case SC_GET_DEV_TYPE: {
        SRB_GDEVBlock *q = static_cast<SRB_GDEVBlock *>(request);
        // A block the layer still holds is taken back before it is reused.
        for (size_t i = 0; i < HeldTypeQueries.size(); ++i) {
            // The held query is dropped and counted, and then answered afresh below.
            if (HeldTypeQueries[i] == q) {
                HeldTypeQueries.erase(HeldTypeQueries.begin() + static_cast<long>(i));
                ++ReusedWhilePending;
                break;
            }
        }
        Device *d = q->SRB_HaId < AdapterCount ? Find(q->SRB_HaId, q->SRB_Target, q->SRB_Lun) : nullptr;
        if (q->SRB_HaId >= AdapterCount) {
            status = SIM_SS_INVALID_HA;
        } else if (!d) {
            status = SIM_SS_NO_DEVICE;
        } else if (d->TypeQueryNever) {
            // The layer keeps the query and never answers it.
            q->SRB_Status = SS_PENDING;
            HeldTypeQueries.push_back(q);
            call.StatusAfter = SS_PENDING;
            Calls.push_back(call);
            return SS_PENDING;
        } else if (DeviceTypeQueryLate && DeferTypeQuery) {
            status = SS_PENDING;
            q->SRB_Status = SS_PENDING;
            DeferTypeQuery(q, d->Type);
            call.StatusAfter = q->SRB_Status;
            Calls.push_back(call);
            return SS_PENDING;
        } else {
            q->SRB_DeviceType = d->Type;
            status = SS_COMP;
        }
        q->SRB_Status = status;
        break;
    }

    case SC_EXEC_SCSI_CMD: {
        SRB_ExecSCSICmd *r = static_cast<SRB_ExecSCSICmd *>(request);
        // Requests already due are finished first, so their blocks are not counted as reused.
        CompleteDue();
        // A block still held by the layer is taken back before it is reused.
        for (size_t i = 0; i < PendingList.size(); ++i) {
            if (PendingList[i].Srb == r) {
                // The held request is dropped without any write or signal, and the new one takes
                // its place.
                PendingList.erase(PendingList.begin() + static_cast<long>(i));
                ++ReusedWhilePending;
                break;
            }
        }
        // So is a data buffer that a held request still writes into.
        for (const Pending &p : PendingList) {
            // The overlap is only counted: the held request still writes its answer into that
            // buffer when it completes.
            if (p.Data && Overlap(p.Data, static_cast<DWORD>(p.Answer.size()), r->SRB_BufPointer, r->SRB_BufLen)) {
                ++ReusedWhilePending;
                break;
            }
        }
        // Checks run in order: adapter, device, record shape, alignment. The first that fails sets
        // the status, and the common tail writes it into SRB_Status.
        Device *d = r->SRB_HaId < AdapterCount ? Find(r->SRB_HaId, r->SRB_Target, r->SRB_Lun) : nullptr;
        const BYTE dirBits = r->SRB_Flags & (SRB_DIR_IN | SRB_DIR_OUT);
        if (r->SRB_HaId >= AdapterCount) {
            status = SIM_SS_INVALID_HA;
        } else if (!d || !d->Drive) {
            status = SIM_SS_NO_DEVICE;
        } else if (r->SRB_CDBLen < 6 || r->SRB_CDBLen > 16 ||
                   (r->SRB_BufLen > 0 && !r->SRB_BufPointer) ||
                   ((r->SRB_Flags & SRB_EVENT_NOTIFY) && !r->SRB_PostProc)) {
            status = SIM_SS_INVALID_SRB;
        } else if (r->SRB_BufLen > 0 &&
                   (reinterpret_cast<uintptr_t>(r->SRB_BufPointer) & d->Drive->AlignmentMask) != 0) {
            // With an alignment mask of 1, a buffer at an odd address is refused.
            status = SIM_SS_BUFFER_ALIGN;
        } else {
            // 0x18 is "no transfer"; 0 leaves the direction to the command.
            BYTE direction = dirBits == SRB_DIR_IN ? 8 : dirBits == SRB_DIR_OUT ? 16 : 0;
            BYTE sense[18];
            const TSimFault *fault = nullptr;
            // Data for the host is written when the request completes, which
            // for a request the layer holds is later. The answer starts as
            // what the buffer holds, so bytes the drive does not send stay
            // as they were.
            const bool lateData = direction != 16 && r->SRB_BufLen > 0;
            std::vector<BYTE> answer;
            if (lateData) answer.assign(r->SRB_BufPointer, r->SRB_BufPointer + r->SRB_BufLen);
            // Whenever lateData holds, including direction 0 with a buffer, the drive writes into
            // the copy; only a data-out request passes the host buffer itself.
            BYTE *data = lateData ? answer.data() : r->SRB_BufPointer;
            TSimDrive &drive = *d->Drive;
            std::vector<BYTE> prior;
            if (drive.Hostile && lateData) prior = answer;
            const BYTE target = drive.Command(r->CDBByte, data, r->SRB_BufLen, direction, sense, &fault);
            // Target status 0 maps to SS_COMP and any other to SS_ERR, unless the fault names its
            // own layer status.
            BYTE result = target == 0 ? SS_COMP : SS_ERR;
            if (fault && fault->AspiStatus) result = fault->AspiStatus;
            TSimAnswer a;
            a.Nt = false;
            a.Kind = TSimDrive::Classify(r->CDBByte, r->SRB_BufLen);
            a.Cdb = r->CDBByte;
            a.Direction = direction;
            a.Length = r->SRB_BufLen;
            a.Data = lateData ? data : nullptr;
            a.Prior = prior.empty() ? nullptr : prior.data();
            a.Status = target;
            memcpy(a.Sense, sense, sizeof sense);
            a.SenseWritten = target == 2;
            a.Transferred = 0;
            a.DriverError = 0;
            a.AspiStatus = result;
            a.HaStat = 0;
            if (fault && fault->AspiUnanswered) {
                // No answer from the target: the layer's own failure, nothing else.
                a.AspiStatus = fault->AspiStatus ? fault->AspiStatus : static_cast<BYTE>(SS_ERR);
                a.HaStat = 0x11;
                a.Status = 0;
                a.SenseWritten = false;
            } else if (drive.Hostile) {
                drive.Hostile(a);
                if (a.AspiStatus == SS_PENDING) a.AspiStatus = SS_ERR;  // a request always ends
            }
            // With event notification, SRB_PostProc carries the event handle to signal.
            const HANDLE event = (r->SRB_Flags & SRB_EVENT_NOTIFY) ? static_cast<HANDLE>(r->SRB_PostProc) : nullptr;
            Pending p;
            p.Srb = r;
            p.Event = event;
            p.Never = false;
            p.DueMs = Clock->NowMs();
            p.Status = a.AspiStatus;
            p.TargStat = a.Status;
            p.HaStat = a.HaStat;
            p.SenseWritten = a.SenseWritten;
            memcpy(p.Sense, a.Sense, sizeof a.Sense);
            p.AbortTakesMs = fault ? fault->AbortTakesMs : 0;
            p.Aborted = false;
            p.Data = nullptr;
            // Owners are taken at send time, so that Complete can later ask whether the memory is
            // still theirs.
            p.SrbOwner = OwnerOf ? OwnerOf(r) : 0;
            p.DataOwner = 0;
            if (fault && fault->AspiCompletion != TSimFault::Normal) {
                // The layer holds the request: pending now, finished later or never.
                p.Never = fault->AspiCompletion == TSimFault::Never;
                // Unless Never is set, LateMs 0 still leaves the request pending until the next
                // CompleteDue, such as the next command execution.
                p.DueMs = Clock->NowMs() + fault->LateMs;
                if (lateData) {
                    p.Data = r->SRB_BufPointer;
                    p.Answer.swap(answer);
                    p.DataOwner = OwnerOf ? OwnerOf(p.Data) : 0;
                }
                // Pending is set before Deferred runs, so a hook that completes the request at
                // once overwrites it.
                r->SRB_Status = SS_PENDING;
                PendingList.push_back(p);
                if (Deferred) Deferred(this);
                status = SS_PENDING;
            } else {
                // The answer is copied here; Complete then runs with Data null, so it writes only
                // statuses and sense and signals the event.
                if (lateData) memcpy(r->SRB_BufPointer, answer.data(), answer.size());
                PendingList.push_back(p);
                Complete(PendingList.size() - 1);
                status = r->SRB_Status;
            }
            call.StatusAfter = r->SRB_Status;
            Calls.push_back(call);
            return status;
        }
        r->SRB_Status = status;
        break;
    }

    case SC_ABORT_SRB: {
        SRB_Abort *a = static_cast<SRB_Abort *>(request);
        ++AbortCount;
        // Only the first entry for that block is touched. A request that is not held makes the
        // abort a no-op that still reports SS_COMP.
        for (size_t i = 0; i < PendingList.size(); ++i) {
            Pending &p = PendingList[i];
            if (p.Srb != a->SRB_ToAbort) continue;
            // An abort that does not take leaves the request to complete
            // on its own time.
            if (p.AbortTakesMs < 0) break;
            // Clearing Never lets even a request held for ever end as SS_ABORTED after
            // AbortTakesMs.
            p.Aborted = true;
            p.Never = false;
            p.DueMs = Clock->NowMs() + static_cast<uint64_t>(p.AbortTakesMs);
            // Any other delay is finished by the front door's timer or by a later CompleteDue.
            if (p.AbortTakesMs == 0) Complete(i);
            else if (Deferred) Deferred(this);
            break;
        }
        status = SS_COMP;
        a->SRB_Status = status;
        break;
    }

    default:
        // SRB_Status sits at byte 1 in every record shape, which is why the tail below reads the
        // status back from there.
        bytes[1] = status;
        break;
    }
    call.StatusAfter = bytes[1];
    Calls.push_back(call);
    return status;
}
