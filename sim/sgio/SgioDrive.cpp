// The simulated drive below Wine: a 32-bit Linux library, preloaded into the
// Wine processes of a test (LD_PRELOAD), that answers the SCSI generic
// requests (SG_IO) Wine's ntdll sends for a CD-ROM drive letter, from the
// project's own drive model. The program under test then runs unchanged:
// its pass-through requests go through Wine's own implementation of the
// class driver's interface, and only the drive is simulated.
//
// A drive letter of the Wine prefix names a plain file of ours as its
// device (dosdevices/d::), VESK_SG_NODE names that file, and the scenario
// (VESK_SG_SCENARIO, a Linux path; "node =" in a [drive X] section says
// which file is which drive) describes the drives. Wine's server opens the
// file and hands the process its descriptor; here a request is recognised
// by the file the descriptor refers to (device and inode), and every other
// ioctl goes to the C library as before. A process starts the drives (reads
// the scenario, opens the records) at its first request on VESK_SG_NODE, so
// only the program that opens the drive letter touches the records. (Wine
// gives a child process the Linux environment it started with, not the
// variables its parent set through Windows, so these two come from the
// script that starts the test.)
//
// What the Linux layer does, as seen by Wine:
// - a command the drive answered: ioctl 0, status and sense as the drive
//   gave them, resid = the bytes not moved;
// - a drive that has left (a fault with leave_ms/leave=forever, or its
//   file removed by the test: unplugged): the file is gone from its path,
//   so opening the letter fails, and every request on a descriptor opened
//   before fails with ENODEV; a drive that comes back is a new file at the
//   path (a new inode, a new device to Wine);
// - a fault with driver_error = 121 (ERROR_SEM_TIMEOUT): the Linux time-out,
//   ioctl 0 with host status DID_TIME_OUT, status 0 and nothing moved; any
//   other driver_error: ioctl -1 with EIO.
//
// Records: the trace file gets one line per command as it happens (the
// format of the simulated wnaspi32.dll, device "D:"), and lines for a
// command lost in Linux, the file leaving and coming back, and requests
// that found the device gone; the summary file is rewritten after every request with
// "machine sgio=<n>" (the SG_IO requests answered for the drives' files)
// and each drive's state.
#include "sim/SimRecordText.h"
#include "sim/SimScenario.h"
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <scsi/sg.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The host status of a request the Linux layer gave up on.
constexpr unsigned short DidTimeOut = 0x03;
// The driver status that says sense data was written.
constexpr unsigned short DriverSense = 0x08;

struct TFileId {
    dev_t Device = 0;
    ino_t Inode = 0;
    bool operator==(const TFileId &o) const { return Device == o.Device && Inode == o.Inode; }
};

// One drive letter: its drive, its file, and the files it had before it
// left (their descriptors reach a gone device).
struct TLetter {
    TSimScenarioDevice *Device = nullptr;
    std::string Name;     // "D:"
    TFileId Current;
    bool Present = false;
    std::vector<TFileId> Former;
    int Departures = 0;   // departures already carried out on the file
    int Moved = 0;        // files moved aside
};

pthread_mutex_t Lock = PTHREAD_MUTEX_INITIALIZER;
TSimClock Clock;
TSimScenario *Scenario = nullptr;
std::vector<TLetter> *Letters = nullptr;
int TraceFile = -1;
std::string SummaryPath;
unsigned long SgioCalls = 0;

struct TGuard {
    TGuard() { pthread_mutex_lock(&Lock); }
    ~TGuard() { pthread_mutex_unlock(&Lock); }
};

void WriteAll(int fd, const std::string &text) {
    size_t at = 0;
    while (fd >= 0 && at < text.size()) {
        const ssize_t n = write(fd, text.data() + at, text.size() - at);
        if (n <= 0) return;
        at += static_cast<size_t>(n);
    }
}

void Line(const char *format, ...) __attribute__((format(printf, 1, 2)));
void Line(const char *format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    WriteAll(TraceFile, text);
}

void WriteSummary() {
    if (SummaryPath.empty()) return;
    const std::string temporary = SummaryPath + ".new";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char machine[64];
    snprintf(machine, sizeof machine, "machine sgio=%lu\r\n", SgioCalls);
    WriteAll(fd, machine);
    for (const TLetter &l : *Letters) WriteAll(fd, SimSummaryText("drive " + l.Name, *l.Device->Drive));
    close(fd);
    // Replaced whole, so that a reader never sees half of it.
    rename(temporary.c_str(), SummaryPath.c_str());
}

bool IdOfPath(const std::string &path, TFileId &id) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    id.Device = st.st_dev;
    id.Inode = st.st_ino;
    return true;
}

bool IdOfDescriptor(int fd, TFileId &id) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    id.Device = st.st_dev;
    id.Inode = st.st_ino;
    return true;
}

// The file at the letter's path now: the drive is there when it is the
// file we know; a file the test removed is a drive unplugged.
void Refresh(TLetter &l) {
    TFileId now;
    const bool there = IdOfPath(l.Device->Node, now);
    if (l.Present && (!there || !(now == l.Current))) {
        l.Former.push_back(l.Current);
        l.Present = false;
        Line("%lu %s node gone\r\n", static_cast<unsigned long>(Clock.NowMs()), l.Name.c_str());
    }
    if (!l.Present && there && !l.Device->Drive->Away()) {
        bool former = false;
        for (const TFileId &f : l.Former) former = former || f == now;
        if (!former) {
            l.Current = now;
            l.Present = true;
        }
    }
}

// Moves the letter's file aside (so that opening the letter fails and the
// next file made there is a new inode).
void MoveAside(TLetter &l) {
    if (!l.Present) return;
    char aside[32];
    snprintf(aside, sizeof aside, ".gone-%d", ++l.Moved);
    rename(l.Device->Node.c_str(), (l.Device->Node + aside).c_str());
    l.Former.push_back(l.Current);
    l.Present = false;
}

// A new file at the letter's path: the drive found again as a new device.
void PutBack(TLetter &l) {
    const int fd = open(l.Device->Node.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
    TFileId now;
    if (IdOfPath(l.Device->Node, now)) {
        l.Current = now;
        l.Present = true;
        Line("%lu %s node back\r\n", static_cast<unsigned long>(Clock.NowMs()), l.Name.c_str());
    }
}

// Brings a drive back when its time away is over; one thread per departure.
void *ComeBack(void *parameter) {
    TLetter *l = static_cast<TLetter *>(parameter);
    for (;;) {
        {
            TGuard g;
            if (!l->Device->Drive->Away()) {
                if (!l->Present) PutBack(*l);
                WriteSummary();
                return nullptr;
            }
        }
        Sleep(20);
    }
}

// After a command: a drive that left takes its file with it.
void CarryOutDeparture(TLetter &l) {
    const TSimDrive &drive = *l.Device->Drive;
    if (drive.Departures == l.Departures) return;
    l.Departures = drive.Departures;
    MoveAside(l);
    Line("%lu %s node gone\r\n", static_cast<unsigned long>(Clock.NowMs()), l.Name.c_str());
    if (drive.GoneForever) return;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, &ComeBack, &l) == 0) pthread_detach(thread);
}

BYTE DirectionOf(int sgDirection) {
    switch (sgDirection) {
    case SG_DXFER_FROM_DEV: return 8;
    case SG_DXFER_TO_DEV: return 16;
    default: return 0;
    }
}

// One SG_IO request on a drive's file. Returns what ioctl returns.
int Answer(TLetter &l, sg_io_hdr_t *request) {
    ++SgioCalls;
    TSimDrive &drive = *l.Device->Drive;
    if (!request || request->interface_id != 'S' || !request->cmdp || request->cmd_len == 0 ||
        request->cmd_len > 16) {
        errno = EINVAL;
        return -1;
    }
    BYTE cdb[12] = {};
    memcpy(cdb, request->cmdp, request->cmd_len < 12 ? request->cmd_len : 12);
    request->status = 0;
    request->masked_status = 0;
    request->msg_status = 0;
    request->sb_len_wr = 0;
    request->host_status = 0;
    request->driver_status = 0;
    request->resid = static_cast<int>(request->dxfer_len);
    request->duration = 0;
    request->info = 0;

    const size_t traced = drive.Trace.size();
    BYTE sense[18];
    const TSimFault *fault = nullptr;
    const BYTE status = drive.Command(cdb, static_cast<BYTE *>(request->dxferp), request->dxfer_len,
                                      DirectionOf(request->dxfer_direction), sense, &fault);
    for (size_t k = traced; k < drive.Trace.size(); ++k) WriteAll(TraceFile, SimTraceLine(l.Name, drive.Trace[k]));
    int result = 0;
    if (fault && fault->DriverError && !fault->DriverWritesStatus) {
        if (fault->DriverError == ERROR_SEM_TIMEOUT) {
            request->host_status = DidTimeOut;
            request->info = SG_INFO_CHECK;
        } else {
            errno = EIO;
            result = -1;
        }
        // The drive never acted on it, whatever its trace line's status says.
        Line("%lu %s lost in Linux: %s\r\n", static_cast<unsigned long>(Clock.NowMs()), l.Name.c_str(),
             result == 0 ? "timed out" : "EIO");
    } else {
        request->status = status;
        request->masked_status = static_cast<unsigned char>(status >> 1);
        request->resid = static_cast<int>(request->dxfer_len - drive.LastTransferred);
        if (status == 2 && request->sbp && request->mx_sb_len > 0) {
            const unsigned n = request->mx_sb_len < sizeof sense ? request->mx_sb_len : sizeof sense;
            memcpy(request->sbp, sense, n);
            request->sb_len_wr = static_cast<unsigned char>(n);
            request->driver_status = DriverSense;
        }
        if (status != 0) request->info = SG_INFO_CHECK;
    }
    CarryOutDeparture(l);
    WriteSummary();
    return result;
}

void Start() {
    const char *path = getenv("VESK_SG_SCENARIO");
    Clock.Virtual = false;
    Scenario = new TSimScenario();
    Letters = new std::vector<TLetter>();
    const bool loaded = path && Scenario->Load(path);
    if (!path) path = "(VESK_SG_SCENARIO not set)";
    const std::string trace = Scenario->TracePath.empty() ? std::string(path) + ".trace" : Scenario->TracePath;
    SummaryPath = Scenario->SummaryPath.empty() ? std::string(path) + ".summary" : Scenario->SummaryPath;
    TraceFile = open(trace.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (!loaded) {
        Line("scenario %s: line %d: %s\r\n", path, Scenario->ErrorLine, Scenario->Error.c_str());
        return;
    }
    Line("scenario %s\r\n", path);
    for (TSimScenarioDevice &d : Scenario->Devices) {
        if (!d.Letter || d.Node.empty()) continue;
        d.Drive->Clock = &Clock;
        TLetter l;
        l.Device = &d;
        l.Name = std::string(1, d.Letter) + ":";
        l.Present = IdOfPath(d.Node, l.Current);
        if (!l.Present) Line("%s: no file at %s\r\n", l.Name.c_str(), d.Node.c_str());
        Letters->push_back(l);
    }
    WriteSummary();
}

// The drives start at the first request on the file VESK_SG_NODE names.
bool Started(const TFileId &id) {
    static bool noNode = false;
    if (Letters) return true;
    if (noNode) return false;
    const char *node = getenv("VESK_SG_NODE");
    TFileId nodeId;
    if (!node || !*node) {
        noNode = true;
        return false;
    }
    if (!IdOfPath(node, nodeId) || !(nodeId == id)) return false;
    Start();
    return true;
}

// The answer for a descriptor of one of our files; false: not ours.
bool Handle(int fd, unsigned long request, void *argument, int &result) {
    TFileId id;
    if (!IdOfDescriptor(fd, id)) return false;
    TGuard g;
    if (!Started(id)) return false;
    for (TLetter &l : *Letters) {
        Refresh(l);
        bool former = false;
        for (const TFileId &f : l.Former) former = former || f == id;
        if (former) {
            // A descriptor of a drive that has left: the device is gone.
            if (request == SG_IO) {
                ++SgioCalls;
                Line("%lu %s request on a gone device\r\n", static_cast<unsigned long>(Clock.NowMs()),
                     l.Name.c_str());
                WriteSummary();
            }
            errno = ENODEV;
            result = -1;
            return true;
        }
        if (!l.Present || !(l.Current == id)) continue;
        switch (request) {
        case SG_IO:
            result = Answer(l, static_cast<sg_io_hdr_t *>(argument));
            return true;
        case SG_GET_VERSION_NUM:
            *static_cast<int *>(argument) = 30536;
            result = 0;
            return true;
        default:
            // What a plain file answers: not a terminal, not a device.
            errno = ENOTTY;
            result = -1;
            return true;
        }
    }
    return false;
}

__attribute__((destructor)) void Unload() {
    TGuard g;
    if (!Letters) return;
    WriteSummary();
    Line("unloaded\r\n");
}

typedef int (*TIoctl)(int, unsigned long, void *);

int Forward(const char *name, TIoctl &next, int fd, unsigned long request, void *argument) {
    if (!next) next = reinterpret_cast<TIoctl>(dlsym(RTLD_NEXT, name));
    if (!next) {
        errno = ENOSYS;
        return -1;
    }
    return next(fd, request, argument);
}

// A request on the drive's file is answered here; any other goes on to the
// C library's function of that name.
int Answer(const char *name, TIoctl &next, int fd, unsigned long request, void *argument) {
    int result;
    if (Handle(fd, request, argument, result)) return result;
    return Forward(name, next, fd, request, argument);
}

}  // namespace

// Both names: a C library built with a 64-bit time_t (as Debian's 32-bit
// Wine is) sends ioctl calls to __ioctl_time64.
extern "C" __attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void *argument = va_arg(args, void *);
    va_end(args);
    static TIoctl next;
    return Answer("ioctl", next, fd, request, argument);
}

extern "C" __attribute__((visibility("default"))) int __ioctl_time64(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void *argument = va_arg(args, void *);
    va_end(args);
    static TIoctl next;
    return Answer("__ioctl_time64", next, fd, request, argument);
}
