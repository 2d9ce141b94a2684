// The account of the drives: every CD/DVD drive the discovery found (and
// every one it was not allowed to open), what the drive reported, and what
// the program made of it against the images it carries. It is the one
// place that says why a drive was or was not taken: the box that says no
// drive can be updated, the unattended run's log file and its report all
// read it.
//
// It is drawn up once the start-up matching has listed the drives; drawing
// it up sends nothing to any drive. Whoever runs or skips a drive's update
// afterwards writes its outcome here.
#pragma once
#include <windows.h>
#include "drive/Atapi.h"
#include "image/FirmwareImage.h"

// What the program made of a drive.
enum class TDecision : BYTE {
    Applicable,  // the start-up matching listed it: it would be updated
    Carries,     // of the model, and already at the image's revision
    OtherCode,   // of the model, but its version bytes fit no carried image
    OtherModel,  // another vendor or product
    Denied,      // could not be opened: access denied
    Held,        // another program holds it (set by the unattended run)
};

// What became of its update.
enum class TOutcome : BYTE {
    None,
    Verified,           // updated, and the read-back matched the image
    FailedBeforeWrite,  // failed before the drive accepted a commit or a boot region write
    FailedAfterWrite,   // failed after that: its flash or memory may have changed
    Skipped,            // not updated (nothing to do, or not allowed)
    WouldUpdate,        // the check-only run found it applicable
};

// The names the log and the report use: "applicable", "carries",
// "other-code", "other-model", "denied", "held"; "" for None, "verified",
// "failed-before-write", "failed-after-write", "skipped", "would-update".
const char *DecisionName(TDecision decision);
const char *OutcomeName(TOutcome outcome);

// What one carried image is built for, from its identification text and
// its inquiry template.
struct TImageIdentity {
    char Text[29];     // the identification text: vendor, product, revision
    char Vendor[9];
    char Product[17];
    char Revision[5];
    BYTE Required[2];  // the version bytes (hardware code) it requires
};

struct TAccountEntry {
    int Device;        // device-table index; -1 for a drive that could not be opened
    char Letter;       // pass-through path: its letter; 0 on ASPI
    BYTE Adapter;      // ASPI path: its address
    BYTE Target;
    BYTE Lun;
    // As the drive reported them: untrusted bytes, NUL-terminated here.
    char Vendor[9];
    char Product[17];
    char Revision[5];
    BYTE Version[2];   // INQUIRY bytes 38 and 39 as last read
    int Image;         // the slot of the carried image of its model; -1 none
    TDecision Decision;
    TOutcome Outcome;
    char LastLine[160];  // the last log line of its update; "" until then
};

class TDriveAccount {
public:
    static constexpr int MaxEntries = 20 + 26;  // the device table, then refused letters

    TImageIdentity Images[SlotCount];
    int ImageCount;
    TAccountEntry Entries[MaxEntries];
    int Count;

    // Draws up the account from the drives atapi found and what the
    // start-up matching listed: the device-table entries listed[0..count)
    // with the image in slot listedSlot. Sends nothing to any drive.
    void Build(const TAtapi &atapi, const int *listed, int listedCount, int listedSlot);
    // The entry of device-table entry device; null when there is none.
    TAccountEntry *ForDevice(int device);

    // Texts made from drive bytes, safe for a box, a log line or a report.
    // The address: "D:" on the pass-through path, "1:0:0" (host adapter,
    // target, LUN) on ASPI.
    static void Address(const TAccountEntry &entry, char *out, int size);
    // At most width characters of field, up to its first NUL, each byte
    // outside the printable ASCII range left out; trailing spaces trimmed.
    static void Printable(const char *field, int width, char *out, int size);
    // The two version bytes in hex: "44 38".
    static void VersionHex(const BYTE version[2], char *out, int size);
    // The two version bytes as the drive reports them ("D8") when both are
    // printable, else in hex ("07 80").
    static void HardwareCode(const BYTE version[2], char *out, int size);
};

extern TDriveAccount DriveAccount;

// The identity of the image in a slot; false when the slot holds no image
// or its block 0 holds no inquiry template.
bool ReadImageIdentity(const BYTE *slot, TImageIdentity &identity);
