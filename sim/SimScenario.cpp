/*
 * Builds a TSimScenario from scenario text. Load reads the whole file and hands it to Parse, which
 * walks the text line by line, drops everything after '#', and skips blank lines. A "[...]" line
 * opens a new device with its own fresh TSimDrive. Key = value lines before any section set
 * machine-wide fields, and lines after a section set the most recently opened device and its
 * drive. The first malformed line stops parsing and leaves its message in Error and its 1-based
 * number in ErrorLine; whatever was parsed before it stays in place.
 */
#include "sim/SimScenario.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <ctype.h>

namespace {

// Strips spaces, tabs and CR from both ends, so files with CR LF line ends parse like LF ones. A
// string of only those characters becomes empty.
std::string Trim(const std::string &s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
    return s.substr(a, b - a);
}

// Splits on runs of spaces and tabs, so "a  b" gives two words. Empty or blank input gives an
// empty vector.
std::vector<std::string> Words(const std::string &s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        size_t j = i;
        while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
        if (j > i) out.push_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

// A number: decimal, or hexadecimal with 0x.
bool Number(const std::string &s, unsigned long &value) {
    // strtoul with base 0 reads "0x1F" as 31, and by its rules a leading 0 means octal, so "010"
    // gives 8.
    if (s.empty()) return false;
    char *end = nullptr;
    value = strtoul(s.c_str(), &end, 0);
    // The whole string must be consumed, so "12abc" is rejected rather than read as 12.
    return end && *end == 0;
}

// A number written in hexadecimal without prefix (bytes, addresses).
bool Hex(const std::string &s, unsigned long &value) {
    if (s.empty()) return false;
    char *end = nullptr;
    // Base 16 reads "2A" as 42. strtoul also accepts an optional 0x prefix here.
    value = strtoul(s.c_str(), &end, 16);
    return end && *end == 0;
}

// Reads "key/asc/ascq", each part in hex; for example "5/24/0" gives key 5, asc 0x24 and ascq 0.
bool Sense(const std::string &s, TSimSense &sense) {
    unsigned long k, a, q;
    const size_t p1 = s.find('/'), p2 = s.find('/', p1 == std::string::npos ? p1 : p1 + 1);
    if (p1 == std::string::npos || p2 == std::string::npos) return false;
    // A third slash leaves "/" inside the last part, so Hex rejects it.
    if (!Hex(s.substr(0, p1), k) || !Hex(s.substr(p1 + 1, p2 - p1 - 1), a) || !Hex(s.substr(p2 + 1), q))
        return false;
    sense = TSimSense{BYTE(k), BYTE(a), BYTE(q)};
    return true;
}

// Tries every command value from 0 through TSimCmd::Any and accepts the name SimCmdName gives for
// one of them.
bool Kind(const std::string &s, TSimCmd &kind) {
    for (int k = 0; k <= static_cast<int>(TSimCmd::Any); ++k) {
        if (s == SimCmdName(static_cast<TSimCmd>(k))) {
            kind = static_cast<TSimCmd>(k);
            return true;
        }
    }
    return false;
}

}  // namespace

// The file is read in binary mode in 4 KiB chunks, so CR characters reach Parse unchanged and Trim
// removes them there.
bool TSimScenario::Load(const char *path) {
    FILE *f = fopen(path, "rb");
    if (!f) {
        Error = std::string("cannot open ") + path;
        // ErrorLine 0 marks a file that could not be opened, as opposed to a bad line.
        ErrorLine = 0;
        return false;
    }
    std::string text;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
    fclose(f);
    return Parse(text);
}

bool TSimScenario::Parse(const std::string &text) {
    // device points at the current section's entry. It is taken again after every emplace_back,
    // because growing the vector can move its elements.
    TSimScenarioDevice *device = nullptr;
    int lineNumber = 0;
    size_t at = 0;
    auto fail = [&](const std::string &why) {
        Error = why;
        ErrorLine = lineNumber;
        return false;
    };
    // Using <= lets a last line without a trailing newline be read. When the text ends in '\n',
    // one extra empty line is produced and skipped, so "a\n" yields "a" and then "".
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        ++lineNumber;
        // A '#' anywhere starts a comment, so no value can contain '#'.
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line = line.substr(0, hash);
        line = Trim(line);
        if (line.empty()) continue;

        // "[device 0 1 0]" sets adapter 0, target 1, lun 0, and "[drive D]" sets letter 'D'
        // exactly as written. The new entry is appended before its words are checked.
        if (line[0] == '[') {
            if (line.back() != ']') return fail("section without ]");
            std::vector<std::string> w = Words(line.substr(1, line.size() - 2));
            Devices.emplace_back();
            device = &Devices.back();
            device->Drive.reset(new TSimDrive());
            unsigned long a, t, l;
            if (w.size() == 4 && w[0] == "device" && Number(w[1], a) && Number(w[2], t) && Number(w[3], l)) {
                device->Adapter = BYTE(a);
                device->Target = BYTE(t);
                device->Lun = BYTE(l);
            } else if (w.size() == 2 && w[0] == "drive" && w[1].size() == 1) {
                device->Letter = w[1][0];
            } else {
                return fail("a section is [device a t l] or [drive X]");
            }
            continue;
        }

        // Only the first '=' splits key from value, so a value may itself contain '=', which the
        // fault items rely on.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) return fail("expected key = value");
        const std::string key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
        const std::vector<std::string> w = Words(value);
        unsigned long v = 0;

        if (!device) {
            if (key == "adapters" && Number(value, v)) Adapters = BYTE(v);
            else if (key == "type_query_late" && Number(value, v)) TypeQueryLate = v != 0;
            else if (key == "type_query_late_ms" && Number(value, v)) TypeQueryLateMs = v;
            else if (key == "trace") TracePath = value;
            else if (key == "summary") SummaryPath = value;
            else if (key == "tick_base" && Number(value, v)) TickBase = DWORD(v);
            else if (key == "restart_error" && Number(value, v)) RestartError = DWORD(v);
            else if (key == "power" && !w.empty()) {
                // ac | unknown | battery <percent> [low|critical]
                PowerGiven = true;
                Power = TPower{};
                if (w[0] == "ac" && w.size() == 1) {
                    Power.AcLine = 1;
                    Power.Flag = 128;  // no battery
                } else if (w[0] == "unknown" && w.size() == 1) {
                    // all unknown
                } else if (w[0] == "battery" && (w.size() == 2 || w.size() == 3) && Number(w[1], v) && v <= 100) {
                    Power.AcLine = 0;
                    Power.Percent = BYTE(v);
                    Power.Flag = 0;
                    // For example, "battery 40 low" gives AcLine 0, Percent 40 and Flag 2, and
                    // "critical" gives Flag 4.
                    if (w.size() == 3 && w[2] == "low") Power.Flag = 2;
                    else if (w.size() == 3 && w[2] == "critical") Power.Flag = 4;
                    else if (w.size() == 3) return fail("power = battery <percent> [low|critical]");
                } else {
                    return fail("power = ac | unknown | battery <percent> [low|critical]");
                }
            }
            else if (key == "clock_step" && w.size() == 2 && Number(w[0], v) && !w[1].empty()) {
                // at_ms seconds; the seconds may be negative (the clock set back).
                const bool back = w[1][0] == '-';
                unsigned long seconds;
                // The minus sign is removed before Number and applied to the int64_t afterwards.
                // So "clock_step = 5000 -3600" is a step at 5000 ms that sets the clock back 3600
                // seconds.
                if (!Number(back ? w[1].substr(1) : w[1], seconds)) return fail("clock_step is at_ms seconds");
                ClockSteps.push_back(TSimClock::TStep{v, back ? -int64_t(seconds) : int64_t(seconds)});
            }
            else return fail("unknown or malformed machine setting: " + key);
            continue;
        }

        TSimDrive &d = *device->Drive;
        // type sets both the device's Type and byte 0 of the drive's inquiry data.
        if (key == "type" && Number(value, v)) {
            device->Type = BYTE(v);
            d.InquiryData[0] = BYTE(v);
        } else if (key == "type_query_never" && Number(value, v)) {
            device->TypeQueryNever = v != 0;
        } else if (key == "open_fails" && Number(value, v)) {
            device->OpenFails = v != 0;
        } else if (key == "open_error" && Number(value, v)) {
            // Giving open_error also makes the open fail, with no need for open_fails.
            device->OpenFails = true;
            device->OpenError = DWORD(v);
        } else if (key == "node" && device->Letter && !value.empty()) {
            device->Node = value;
        } else if (key == "vendor" || key == "product" || key == "revision") {
            // The fields follow the SCSI INQUIRY layout: vendor at 8 (8 bytes), product at 16 (16
            // bytes), revision at 32 (4 bytes). Values are cut to that width or padded with
            // spaces, so "2.1" becomes "2.1 ".
            const int offset = key == "vendor" ? 8 : key == "product" ? 16 : 32;
            const int width = key == "vendor" ? 8 : key == "product" ? 16 : 4;
            for (int i = 0; i < width; ++i)
                d.InquiryData[offset + i] = BYTE(i < int(value.size()) ? value[i] : ' ');
        } else if ((key == "byte38" || key == "byte39") && Number(value, v)) {
            d.InquiryData[key == "byte38" ? 38 : 39] = BYTE(v);
        } else if (key == "inquiry" || key == "capabilities") {
            // offset:value pairs, both hexadecimal
            BYTE *to = key == "inquiry" ? d.InquiryData : d.Capabilities;
            const size_t size = key == "inquiry" ? sizeof d.InquiryData : sizeof d.Capabilities;
            for (const std::string &pair : w) {
                const size_t colon = pair.find(':');
                unsigned long o, b;
                if (colon == std::string::npos || !Hex(pair.substr(0, colon), o) ||
                    !Hex(pair.substr(colon + 1), b) || o >= size)
                    return fail("expected offset:byte pairs in hexadecimal");
                to[o] = BYTE(b);
            }
        } else if (key == "memory_fill" && Number(value, v)) {
            // Fills all eight blocks with the low byte of the value.
            memset(d.Memory, int(v & 0xFF), sizeof d.Memory);
        } else if (key == "memory") {
            // block:address then bytes, all hexadecimal
            unsigned long block, address;
            // "memory = 1:FFFE AA BB" writes 0xAA at block 1 address 0xFFFE and 0xBB at 0xFFFF. A
            // third byte would fall at 0x10000 and fail, but the bytes before it stay written.
            const size_t colon = w.empty() ? std::string::npos : w[0].find(':');
            if (colon == std::string::npos || !Hex(w[0].substr(0, colon), block) ||
                !Hex(w[0].substr(colon + 1), address) || block >= 8)
                return fail("memory = block:address bytes...");
            for (size_t i = 1; i < w.size(); ++i) {
                unsigned long b;
                if (!Hex(w[i], b) || address + i - 1 >= 65536) return fail("memory byte out of place");
                d.Memory[block][address + i - 1] = BYTE(b);
            }
        } else if (key == "boot_descriptor") {
            // The descriptor is zeroed first, so bytes that are not given stay 0 and an empty
            // value clears it.
            if (w.size() > sizeof d.BootDescriptor) return fail("boot_descriptor has at most 16 bytes");
            memset(d.BootDescriptor, 0, sizeof d.BootDescriptor);
            for (size_t i = 0; i < w.size(); ++i) {
                unsigned long b;
                if (!Hex(w[i], b)) return fail("boot_descriptor bytes are hexadecimal");
                d.BootDescriptor[i] = BYTE(b);
            }
        } else if (key == "drive_buffer_text") {
            // The text at an offset: "offset text..." (offset hexadecimal).
            unsigned long offset;
            // Only the first space separates the offset, so the text after it keeps any further
            // spaces.
            const size_t space = value.find(' ');
            if (space == std::string::npos || !Hex(value.substr(0, space), offset) || offset >= 65534)
                return fail("drive_buffer_text = offset text");
            const std::string t = value.substr(space + 1);
            // The buffer grows with zero bytes to fit the text and is never shrunk here.
            if (d.DriveBuffer.size() < offset + t.size()) d.DriveBuffer.resize(offset + t.size(), 0);
            memcpy(&d.DriveBuffer[offset], t.data(), t.size());
        } else if (key == "drive_buffer_size" && Number(value, v) && v <= 65534) {
            // drive_buffer_size can shrink or grow the buffer, with new bytes set to zero, so it
            // interacts with drive_buffer_text lines in the order both appear.
            d.DriveBuffer.resize(v, 0);
        } else if (key == "exclusive_lock") {
            if (value == "unsupported") d.Lock = TSimLock::Unsupported;
            else if (value == "free") d.Lock = TSimLock::Free;
            else if (value == "held") d.Lock = TSimLock::Held;
            else return fail("exclusive_lock = unsupported | free | held");
        } else if (key == "lock_holder") {
            // The caller name the holder gave, as the driver reports it.
            if (value.size() > 64) return fail("lock_holder has at most 64 characters");
            d.LockHolder = value;
        } else if (key == "attention_inquiry" && Number(value, v)) {
            d.AttentionOnInquiry = v != 0;
        } else if (key == "tray_open" && Number(value, v)) {
            d.TrayOpen = v != 0;
        } else if (key == "no_medium" && Number(value, v)) {
            d.NoMedium = v != 0;
        } else if (key == "programming_ms" && Number(value, v)) {
            d.ProgrammingMs = v;
        } else if (key == "not_ready_ms" && Number(value, v)) {
            d.NotReadyUntilMs = v;
        } else if (key == "not_ready_forever" && Number(value, v)) {
            d.NotReadyForever = v != 0;
        } else if (key == "reject_commit") {
            // times key/asc/ascq
            if (w.size() != 2 || !Number(w[0], v) || !Sense(w[1], d.RejectCommitSense))
                return fail("reject_commit = times key/asc/ascq");
            d.RejectCommitTimes = int(v);
        } else if (key == "memory_writes") {
            // stored | ignored | rejected [key/asc/ascq]
            if (w.size() == 1 && w[0] == "stored") d.MemoryWrites = TSimMemoryWrites::Stored;
            else if (w.size() == 1 && w[0] == "ignored") d.MemoryWrites = TSimMemoryWrites::Ignored;
            else if (w.size() == 1 && w[0] == "rejected") d.MemoryWrites = TSimMemoryWrites::Rejected;
            else if (w.size() == 2 && w[0] == "rejected" && Sense(w[1], d.MemoryWriteSense))
                d.MemoryWrites = TSimMemoryWrites::Rejected;
            else return fail("memory_writes = stored | ignored | rejected [key/asc/ascq]");
        } else if (key == "checksum") {
            if (value == "received") d.ChecksumRule = TSimChecksumRule::Received;
            else if (value == "declared") d.ChecksumRule = TSimChecksumRule::Declared;
            else if (value == "off") d.ChecksumRule = TSimChecksumRule::Off;
            else return fail("checksum = received | declared | off");
        } else if (key == "declared_lengths") {
            // There is one length per memory block. Entries past the number given keep their
            // earlier values.
            if (w.size() > 8) return fail("at most 8 declared lengths");
            for (size_t i = 0; i < w.size(); ++i) {
                if (!Hex(w[i], v) || v > 0xFFFF) return fail("declared lengths are 16-bit hexadecimal");
                d.DeclaredLengths[i] = WORD(v);
            }
        } else if (key == "alignment_mask" && Number(value, v)) {
            d.AlignmentMask = DWORD(v);
        } else if (key == "fault") {
            // Each fault line starts from TSimFault's defaults and appends one fault. Items are
            // separated by spaces and apply in order, so a later item overrides an earlier one.
            TSimFault f;
            for (const std::string &item : w) {
                const size_t e = item.find('=');
                if (e == std::string::npos) return fail("fault items are name=value");
                const std::string n = item.substr(0, e), x = item.substr(e + 1);
                unsigned long u;
                // "times=-1" and "abort_takes_ms=-1" are matched as text before the numeric forms.
                if (n == "nth" && Number(x, u)) f.Nth = int(u);
                else if (n == "kind" && Kind(x, f.Kind)) {}
                else if (n == "times" && x == "-1") f.Times = -1;
                else if (n == "times" && Number(x, u)) f.Times = int(u);
                else if (n == "status" && Number(x, u)) f.Status = BYTE(u);
                else if (n == "sense" && Sense(x, f.Sense)) {}
                else if (n == "aspi_status" && Number(x, u)) f.AspiStatus = BYTE(u);
                else if (n == "completion" && x == "normal") f.AspiCompletion = TSimFault::Normal;
                else if (n == "completion" && x == "late") f.AspiCompletion = TSimFault::Late;
                else if (n == "completion" && x == "never") f.AspiCompletion = TSimFault::Never;
                else if (n == "unanswered" && Number(x, u)) f.AspiUnanswered = u != 0;
                else if (n == "late_ms" && Number(x, u)) f.LateMs = u;
                else if (n == "driver_error" && Number(x, u)) f.DriverError = DWORD(u);
                else if (n == "driver_writes_status" && Number(x, u)) f.DriverWritesStatus = u != 0;
                else if (n == "abort_takes_ms" && x == "-1") f.AbortTakesMs = -1;
                else if (n == "abort_takes_ms" && Number(x, u)) f.AbortTakesMs = int(u);
                else if (n == "short" && Number(x, u) && u < 65536) f.ShortLength = int(u);
                else if (n == "leave_ms" && Number(x, u)) {
                    // leave_ms clears AwayForever, so whichever of leave_ms and leave=forever
                    // comes last decides.
                    f.Leaves = true;
                    f.AwayMs = u;
                    f.AwayForever = false;
                } else if (n == "leave" && x == "forever") {
                    f.Leaves = true;
                    f.AwayForever = true;
                }
                else if (n == "gone_error" && Number(x, u)) f.GoneError = DWORD(u);
                else if (n == "away_open_error" && Number(x, u)) f.AwayOpenError = DWORD(u);
                else if (n == "back_letter" && x.size() == 1 && isalpha(static_cast<unsigned char>(x[0])))
                    f.BackLetter = static_cast<char>(toupper(static_cast<unsigned char>(x[0])));
                else return fail("unknown or malformed fault item: " + item);
            }
            d.Faults.push_back(f);
        } else {
            return fail("unknown or malformed drive setting: " + key);
        }
    }
    // Reaching the end without a failed line is success, even with no sections at all.
    return true;
}
