// Turns stored (scrambled) block bytes into the bytes the drive gets.
#include "image/FirmwareImage.h"

int Unscramble(BYTE *buffer, DWORD length, BYTE enable) {
    if (enable != 0) SlotFormat::Descramble(buffer, length);
    return 1;
}
