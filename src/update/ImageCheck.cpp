// The last look at the embedded image before the drive is touched: an image
// whose header names more blocks than the slot holds, or whose bytes do not
// add up to its own checksum, would leave the drive with broken firmware.
#include <string.h>
#include "image/FirmwareImage.h"
#include "os/WorkingBuffer.h"
#include "update/UpdateSteps.h"

namespace UpdateSteps {

const char DamagedImageLine[] = "Err:Firmware image is damaged !!";

bool ImageIsIntact(TForm1 &form) {
    if (!CurrentImage || form.BlockCount > MaxBlocks) {
        form.LogMessage(DamagedImageLine);
        return false;
    }

    // The sum is taken over the bytes as the download sends them, which are
    // the bytes the read-back later sums on the drive.
    WORD sum = 0;
    {
        TWorkingBuffer buffer(BlockSlotSize);
        if (!buffer.Obtained()) {
            form.LogMessage(NoBufferLine);
            return false;
        }
        sum = SlotFormat::BlockSum(CurrentImage, form.BlockCount, form.BlockLength,
                                   form.ScrambleFlag, buffer.Data());
    }

    if (sum != form.Checksum) {
        form.LogMessage(DamagedImageLine);
        return false;
    }
    return true;
}

}  // namespace UpdateSteps
