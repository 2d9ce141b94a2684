#include "app/NoDriveMessage.h"
#include "drive/Atapi.h"
#include "os/Text.h"

const char *NoDriveMessage(char *buffer, int size) {
    if (!buffer || size <= 0) return "";
    int end = FormatText(buffer, size, "%s", "Can't find the device to upgrade !!");
    if (Atapi.DeniedDrives.Count == 0) return buffer;

    // "Drive D: could not ..." or "Drives D:, E: could not ...".
    end += FormatText(buffer + end, size - end, "%s",
                      Atapi.DeniedDrives.Count == 1 ? "\n\nDrive " : "\n\nDrives ");
    for (int i = 0; i < Atapi.DeniedDrives.Count; ++i) {
        end += FormatText(buffer + end, size - end, i > 0 ? ", %c:" : "%c:",
                          Atapi.DeniedDrives.Letters[i]);
    }
    FormatText(buffer + end, size - end, "%s",
               " could not be opened: access is denied. Run VESKFlash as administrator.");
    return buffer;
}
