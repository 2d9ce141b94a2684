// The check of the current image's blocks against its own header.
#include "image/ImageIntegrity.h"
#include "app/MainForm.h"
#include "image/FirmwareImage.h"
#include "os/WorkingBuffer.h"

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
        if (!form.BufferObtained(buffer)) return false;
        sum = SlotFormat::BlockSum(CurrentImage, form.BlockCount, form.BlockLength,
                                   form.ScrambleFlag, buffer.Data());
    }

    if (sum != form.Checksum) {
        form.LogMessage(DamagedImageLine);
        return false;
    }
    return true;
}
