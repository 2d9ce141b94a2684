// The last look at the current image before the drive is touched: an
// image whose header names more blocks than the slot holds, or whose bytes
// do not add up to its own checksum, would leave the drive with broken
// firmware.
#pragma once

class TForm1;

// A block count the slot can hold and a sum of the bytes the download
// sends equal to the image's checksum. Logs one line and returns false
// when the image cannot be trusted.
bool ImageIsIntact(TForm1 &form);

// The line logged for an image that fails that check.
extern const char DamagedImageLine[];
