#include "app/NoDriveMessage.h"
#include "drive/DeniedDrives.h"

namespace {

// Appends text at *end, keeping room for the terminating NUL.
void Append(char *buffer, int size, int &end, const char *text) {
    while (*text && end < size - 1) buffer[end++] = *text++;
    buffer[end] = '\0';
}

}  // namespace

const char *NoDriveMessage(char *buffer, int size) {
    if (!buffer || size <= 0) return "";
    int end = 0;
    buffer[0] = '\0';
    Append(buffer, size, end, "Can't find the device to upgrade !!");
    if (DeniedDrives.Count == 0) return buffer;

    // "Drive D: could not ..." or "Drives D:, E: could not ...".
    Append(buffer, size, end, DeniedDrives.Count == 1 ? "\n\nDrive " : "\n\nDrives ");
    for (int i = 0; i < DeniedDrives.Count; ++i) {
        const char letter[4] = {DeniedDrives.Letters[i], ':', 0, 0};
        if (i > 0) Append(buffer, size, end, ", ");
        Append(buffer, size, end, letter);
    }
    Append(buffer, size, end,
           " could not be opened: access is denied. Run VESKFlash as administrator.");
    return buffer;
}
