/*
 * Builds the drive account, a table of the found drives and what can be done with each. Build
 * first reads the identity of each firmware image in the slots: the identification text found in
 * block zero is split into vendor, product and revision, and two required version bytes are kept.
 * It then adds one entry per detected device, classified against those images, followed by one
 * entry per denied drive letter. ForDevice finds a device's entry, and the remaining helpers turn
 * entry fields into text for output.
 */
#include "app/DriveAccount.h"
#include "os/Text.h"
#include <string.h>

TDriveAccount DriveAccount;

namespace {

// Block 0 as identification reads it. Drawing up the account must not take
// a working buffer of the steps (a refused one is reported to the user), so
// it has one of its own.
BYTE IdentificationScratch[BlockSlotSize];

// Copies at most width characters, stopping early at a NUL, and always terminates, so out needs
// width + 1 bytes.
void CopyField(char *out, const char *from, int width) {
    int n = 0;
    for (; n < width && from[n] != 0; ++n) out[n] = from[n];
    out[n] = 0;
}

bool IsPrintable(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x7F;
}

// The start-up matching's test: the display name of the drive (name, one
// space, revision) against the image's identification text, over 24
// characters.
bool OfTheModel(const DeviceEntry &drive, const TImageIdentity &image) {
    char display[32];
    // A display name shorter than 24 characters matches only when the image text also ends at that
    // length, because strncmp stops at the first NUL.
    FormatText(display, sizeof display, "%s %s", drive.Name, drive.Revision);
    return strncmp(display, image.Text, 24) == 0;
}

}  // namespace

const char *DecisionName(TDecision decision) {
    switch (decision) {
    case TDecision::Applicable: return "applicable";
    case TDecision::Carries: return "carries";
    case TDecision::OtherCode: return "other-code";
    case TDecision::OtherModel: return "other-model";
    case TDecision::Denied: return "denied";
    case TDecision::Held: return "held";
    }
    // A value outside the enumerators gives the empty string.
    return "";
}

const char *OutcomeName(TOutcome outcome) {
    switch (outcome) {
    case TOutcome::None: return "";
    case TOutcome::Verified: return "verified";
    case TOutcome::FailedBeforeWrite: return "failed-before-write";
    case TOutcome::FailedAfterWrite: return "failed-after-write";
    case TOutcome::Skipped: return "skipped";
    case TOutcome::WouldUpdate: return "would-update";
    }
    return "";
}

bool ReadImageIdentity(const BYTE *slot, TImageIdentity &identity) {
    // Zeroed first, so a false return leaves every field an empty string.
    memset(&identity, 0, sizeof identity);
    if (!slot || !HoldsImage(slot)) return false;
    const WORD length0 = SlotFormat::ReadLe16(slot + HeaderBlockLength);
    SlotFormat::BlockZeroAsIdentified(IdentificationScratch, slot, length0, slot[HeaderScrambleFlag]);
    uint32_t at = 0;
    if (!SlotFormat::FindTemplate(IdentificationScratch, at)) return false;
    const BYTE *t = IdentificationScratch + at;
    // The text starts 8 bytes into the template and runs for up to 28 characters. It is split as 8
    // vendor, 16 product and 4 revision characters; a 20-character text has an empty revision.
    for (int i = 0; i < 28 && t[8 + i] != 0; ++i) identity.Text[i] = static_cast<char>(t[8 + i]);
    CopyField(identity.Vendor, identity.Text, 8);
    if (strlen(identity.Text) > 8) CopyField(identity.Product, identity.Text + 8, 16);
    if (strlen(identity.Text) > 24) CopyField(identity.Revision, identity.Text + 24, 4);
    identity.Required[0] = t[38];
    identity.Required[1] = t[39];
    return true;
}

void TDriveAccount::Build(const TAtapi &atapi, const int *listed, int listedCount, int listedSlot) {
    // Both counts are reset, so each call replaces the previous account.
    ImageCount = 0;
    Count = 0;
    // The carried images, in slot order; slot 1 counts only after slot 0,
    // as the start-up matching counts them.
    for (int slot = 0; slot < SlotCount; ++slot) {
        // The first slot without an image ends the scan, so an image in slot 1 after an empty slot
        // 0 is not counted.
        if (!ReadImageIdentity(FirmwareSlots + static_cast<DWORD>(slot) * SlotSize, Images[slot])) break;
        ImageCount = slot + 1;
    }

    // At most 20 devices are considered, and fewer if the entries run out.
    const int devices = atapi.DeviceCount < 20 ? atapi.DeviceCount : 20;
    for (int n = 0; n < devices && Count < MaxEntries; ++n) {
        const DeviceEntry &drive = atapi.Devices[n];
        TAccountEntry &entry = Entries[Count++];
        memset(&entry, 0, sizeof entry);
        entry.Device = n;
        entry.Letter = drive.Letter;
        entry.Adapter = drive.Adapter;
        entry.Target = drive.Target;
        entry.Lun = drive.Lun;
        CopyField(entry.Vendor, drive.Name, 8);
        if (strlen(drive.Name) > 8) CopyField(entry.Product, drive.Name + 8, 16);
        CopyField(entry.Revision, drive.Revision, 4);
        entry.Version[0] = drive.Version[0];
        entry.Version[1] = drive.Version[1];
        // By default no image and other-model; only a matching image changes this.
        entry.Image = -1;
        entry.Decision = TDecision::OtherModel;

        bool isListed = false;
        for (int i = 0; i < listedCount; ++i) isListed = isListed || listed[i] == n;

        // Of the model of some image: already at one of its revisions, else
        // listed (its version bytes fit), else another hardware code.
        for (int slot = 0; slot < ImageCount; ++slot) {
            if (!OfTheModel(drive, Images[slot])) continue;
            // The first image of the drive's model is kept even when its revision differs.
            if (entry.Image < 0) entry.Image = slot;
            // An image with an empty revision never counts as carried.
            if (Images[slot].Revision[0] && strcmp(entry.Revision, Images[slot].Revision) == 0) {
                entry.Image = slot;
                entry.Decision = TDecision::Carries;
                break;
            }
        }
        if (entry.Decision != TDecision::Carries && entry.Image >= 0) {
            if (isListed) {
                // A listed drive gets listedSlot, not necessarily the slot it matched. Example:
                // slot 0 matches the model, the revisions differ and the device is listed, so it
                // is applicable with Image = listedSlot.
                entry.Image = listedSlot;
                entry.Decision = TDecision::Applicable;
            } else {
                entry.Decision = TDecision::OtherCode;
            }
        }
    }

    // Denied drives come after all devices; their Device of -1 keeps ForDevice from returning
    // them.
    for (int i = 0; i < atapi.DeniedDrives.Count && Count < MaxEntries; ++i) {
        TAccountEntry &entry = Entries[Count++];
        memset(&entry, 0, sizeof entry);
        entry.Device = -1;
        entry.Letter = atapi.DeniedDrives.Letters[i];
        entry.Image = -1;
        entry.Decision = TDecision::Denied;
    }
}

TAccountEntry *TDriveAccount::ForDevice(int device) {
    for (int i = 0; i < Count; ++i) {
        // A negative device never matches, so ForDevice(-1) returns nullptr.
        if (Entries[i].Device == device && device >= 0) return &Entries[i];
    }
    return nullptr;
}

void TDriveAccount::Address(const TAccountEntry &entry, char *out, int size) {
    // The drive letter is preferred; without one, the adapter:target:lun address is used.
    if (entry.Letter) {
        FormatText(out, size, "%c:", entry.Letter);
    } else {
        FormatText(out, size, "%u:%u:%u", entry.Adapter, entry.Target, entry.Lun);
    }
}

void TDriveAccount::Printable(const char *field, int width, char *out, int size) {
    if (!out || size <= 0) return;
    int n = 0;
    // Non-printable bytes are dropped and trailing spaces trimmed afterwards. For example "AB\x01C
    // " becomes "ABC"; output is cut at size - 1 characters.
    for (int i = 0; i < width && field[i] != 0 && n < size - 1; ++i) {
        if (IsPrintable(field[i])) out[n++] = field[i];
    }
    while (n > 0 && out[n - 1] == ' ') --n;
    out[n] = 0;
}

void TDriveAccount::VersionHex(const BYTE version[2], char *out, int size) {
    FormatText(out, size, "%02X %02X", version[0], version[1]);
}

void TDriveAccount::HardwareCode(const BYTE version[2], char *out, int size) {
    const char a = static_cast<char>(version[0]);
    const char b = static_cast<char>(version[1]);
    // Two printable, non-space bytes are shown as characters, so 0x4A 0x42 gives "JB". Any other
    // pair is shown as hex, so 0x4A 0x01 gives "4A 01".
    if (IsPrintable(a) && IsPrintable(b) && a != ' ' && b != ' ') {
        FormatText(out, size, "%c%c", a, b);
    } else {
        VersionHex(version, out, size);
    }
}
