// The boot region refresh: the drive names one region of its memory in its
// boot descriptor; when the drive's bytes there differ from the image's,
// the whole region is rewritten from the image before the download, and
// read back: a region the drive did not take stops the update before any
// block is sent. Otherwise the refresh is silent and never stops the
// update, except when its buffers cannot be had.
#include <string.h>
#include "image/FirmwareImage.h"
#include "os/WorkingBuffer.h"
#include "update/UpdateSteps.h"
#include "update/UpdateRecord.h"

namespace {

constexpr BYTE SignatureFirst = 0x55;
constexpr BYTE SignatureSecond = 0xDD;
constexpr DWORD CompareChunk = 256;   // one memory read
constexpr DWORD WriteChunk = 128;     // at most this much per WriteMemory

enum class TRegion { Equal, Differs, Unread };

// Reads the region in 256-byte pieces, with the read command the Start
// probe chose, and compares each with the image's bytes, stopping at the
// first piece that differs or cannot be read. The comparison before the
// rewrite reads into the buffer as the descriptor left it; the read that
// confirms a rewrite clears it before each piece (clearEach).
TRegion CompareRegion(BYTE *drive, const BYTE *image, BYTE block, DWORD start, DWORD length,
                      bool clearEach) {
    DWORD address = start;
    DWORD remaining = length;
    while (remaining != 0) {
        if (clearEach) memset(drive, 0, CompareChunk);
        if (UpdateSteps::ReadDriveMemory(drive, block, static_cast<WORD>(address)) != 1) {
            return TRegion::Unread;
        }
        const DWORD n = remaining < CompareChunk ? remaining : CompareChunk;
        if (memcmp(drive, image + address, n) != 0) return TRegion::Differs;
        address += CompareChunk;
        remaining -= n;
    }
    return TRegion::Equal;
}

}  // namespace

bool TForm1::RefreshBootRegion() {
    TWorkingBuffer imageBuffer(BlockSlotSize);
    if (!BufferObtained(imageBuffer)) return false;
    TWorkingBuffer driveBuffer(BlockSlotSize);
    if (!BufferObtained(driveBuffer)) return false;
    BYTE *const image = imageBuffer.Data();
    BYTE *const drive = driveBuffer.Data();
    memset(image, 0, BlockSlotSize);
    memset(drive, 0, BlockSlotSize);

    // Any status but 0 leaves the decision to the descriptor's contents: a
    // failed read that delivers nothing leaves the cleared buffer, which
    // fails the signature test.
    const CommandStatus status = Atapi.ReadBootDescriptor(drive);
    const BYTE block = drive[4];
    const DWORD start = static_cast<DWORD>(drive[5]) * 256 + drive[6];
    const DWORD length = static_cast<DWORD>(drive[7]) * 256 + drive[8];

    // A region that does not lie wholly inside its block is malformed and is
    // left alone, like a descriptor with a bad signature.
    const bool usable = status != 0 && drive[0] == SignatureFirst &&
                        drive[1] == SignatureSecond && block < MaxBlocks &&
                        start + length <= BlockSlotSize && length != 0 && CurrentImage;

    bool refreshed = true;
    if (usable) {
        // Expected contents: block 0 .. block b laid over each other, so the
        // bytes past block b's own length are those of the last earlier block
        // long enough to reach them.
        for (int k = 0; k <= block; ++k) {
            memcpy(image, SlotBlock(CurrentImage, k), BlockLength[k]);
        }
        if (SlotFormat::BootRegionDescrambles(ScrambleFlag)) {
            Unscramble(image, BlockLength[block], 1);
        }

        // A piece that cannot be read leaves the region as it is.
        if (CompareRegion(drive, image, block, start, length, false) == TRegion::Differs) {
            // The whole region, from its start, every piece whatever the
            // drive answers; what counts is what the drive holds afterwards.
            DWORD address = start;
            DWORD remaining = length;
            while (remaining != 0) {
                const DWORD n = remaining < WriteChunk ? remaining : WriteChunk;
                UpdateRecord.NoteWrite(
                    Atapi.WriteMemory(image + address, block, address, static_cast<BYTE>(n)));
                address += n;
                remaining -= n;
            }
            // A drive may refuse the writes, or take them and keep nothing:
            // a region that does not fit the firmware can leave the drive
            // unable to start, so nothing is programmed after such a refresh.
            if (CompareRegion(drive, image, block, start, length, true) != TRegion::Equal) {
                LogMessage("Err:Boot region write failed !!");
                refreshed = false;
            }
        }
    }

    return refreshed;
}
