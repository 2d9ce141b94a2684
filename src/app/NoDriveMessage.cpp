/*
 * Builds the text of the no-drive box from the drive account in the caller's buffer, adding each
 * piece at a running end offset. The fixed first sentence comes first. Next comes one paragraph
 * for each opened drive that matched an image entry, or, when there is none, the list of opened
 * drives or a line saying no drive was found. Drives refused for lack of rights are named last,
 * with the administrator advice. DriveText and BuiltFor format the pieces that those paragraphs
 * embed.
 */
#include "app/NoDriveMessage.h"
#include "app/DriveAccount.h"
#include "os/Text.h"

namespace {

// "D: (VESK, PLM-6100X DVD RW, 2.10)": the address and the three fields
// the drive reported, printable characters only.
int DriveText(char *out, int size, const TAccountEntry &entry) {
    // Each buffer is one byte longer than the field it takes (8, 16, 4), which leaves room for the
    // terminator.
    char address[16], vendor[9], product[17], revision[5];
    TDriveAccount::Address(entry, address, sizeof address);
    TDriveAccount::Printable(entry.Vendor, 8, vendor, sizeof vendor);
    TDriveAccount::Printable(entry.Product, 16, product, sizeof product);
    TDriveAccount::Printable(entry.Revision, 4, revision, sizeof revision);
    return FormatText(out, size, "%s (%s, %s, %s)", address, vendor, product, revision);
}

// "D8, D6": the hardware codes the carried images are built for, each once.
int BuiltFor(char *out, int size) {
    int end = 0;
    out[0] = 0;
    for (int i = 0; i < DriveAccount.ImageCount; ++i) {
        const BYTE *code = DriveAccount.Images[i].Required;
        bool seen = false;
        // An image is skipped when an earlier image has the same two code bytes, so codes D8, D6,
        // D8 give "D8, D6".
        for (int j = 0; j < i; ++j) {
            const BYTE *earlier = DriveAccount.Images[j].Required;
            seen = seen || (earlier[0] == code[0] && earlier[1] == code[1]);
        }
        if (seen) continue;
        char text[8];
        TDriveAccount::HardwareCode(code, text, sizeof text);
        // The first code is written without a separator; each later one is preceded by ", ".
        end += FormatText(out + end, size - end, end ? ", %s" : "%s", text);
    }
    return end;
}

}  // namespace

const char *NoDriveMessage(char *buffer, int size) {
    // With no buffer or no room, nothing is written and the empty literal is returned.
    if (!buffer || size <= 0) return "";
    int end = FormatText(buffer, size, "%s", "Can't find the device to upgrade !!");

    // Drives of the model that were not listed: their hardware code is not
    // one the program is built for.
    bool ofTheModel = false;
    int opened = 0;
    int denied = 0;
    for (int i = 0; i < DriveAccount.Count; ++i) {
        const TAccountEntry &entry = DriveAccount.Entries[i];
        // Entries with Device < 0 were never opened. They count only when denied and are left out
        // of every paragraph about opened drives.
        if (entry.Device < 0) {
            if (entry.Decision == TDecision::Denied) ++denied;
            continue;
        }
        ++opened;
        // An opened drive with Image < 0 matched no image at all; Image >= 0 marks it as one of
        // this model.
        if (entry.Image < 0) continue;
        ofTheModel = true;
        char drive[64], code[8], builtFor[32];
        DriveText(drive, sizeof drive, entry);
        TDriveAccount::HardwareCode(entry.Version, code, sizeof code);
        // This gives the same text for each such drive, since it reads only the image list.
        BuiltFor(builtFor, sizeof builtFor);
        end += FormatText(buffer + end, size - end,
                          "\n\nDrive %s is this model, but its hardware code %s is not one this "
                          "program is built for (%s). Nothing was changed.",
                          drive, code, builtFor);
    }

    // Otherwise: what was found instead.
    if (!ofTheModel && opened > 0) {
        end += FormatText(buffer + end, size - end, "%s",
                          "\n\nNo drive of this model was found.\nCD/DVD drives found:");
        for (int i = 0; i < DriveAccount.Count; ++i) {
            if (DriveAccount.Entries[i].Device < 0) continue;
            char drive[64];
            DriveText(drive, sizeof drive, DriveAccount.Entries[i]);
            end += FormatText(buffer + end, size - end, "\n%s", drive);
        }
    } else if (!ofTheModel && denied == 0) {
        end += FormatText(buffer + end, size - end, "%s", "\n\nNo CD/DVD drive was found.");
    }

    // "Drive D: could not ..." or "Drives D:, E: could not ...".
    if (denied == 0) return buffer;
    // The plural depends on the count, so a drive refused at D: alone gives "Drive D:", while D:
    // and E: give "Drives D:, E:".
    end += FormatText(buffer + end, size - end, "%s", denied > 1 ? "\n\nDrives " : "\n\nDrive ");
    int named = 0;
    for (int i = 0; i < DriveAccount.Count; ++i) {
        const TAccountEntry &entry = DriveAccount.Entries[i];
        if (entry.Decision != TDecision::Denied) continue;
        // The first denied drive's letter gets no leading comma.
        end += FormatText(buffer + end, size - end, named++ > 0 ? ", %c:" : "%c:", entry.Letter);
    }
    // The return value is not added to end because nothing follows this piece.
    FormatText(buffer + end, size - end, "%s",
               " could not be opened: access is denied. Run VESKFlash as administrator.");
    return buffer;
}
