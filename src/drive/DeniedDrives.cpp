/*
 * Records refused drive letters in the order added, and silently drops any beyond the 26 slots.
 */
#include "drive/DeniedDrives.h"

void TDeniedDrives::Clear() { Count = 0; }

void TDeniedDrives::Add(char letter) {
    if (Count < static_cast<int>(sizeof Letters)) Letters[Count++] = letter;
}
