// Reading the identity an image declares, and listing the drives it fits.
#include "app/MainForm.h"
#include "image/FirmwareImage.h"
#include "os/WorkingBuffer.h"
#include "os/Text.h"
#include <string.h>

namespace {

constexpr int DeviceTableSize = sizeof Atapi.Devices / sizeof Atapi.Devices[0];

}  // namespace

// Finds the inquiry template in block 0 of the current image and takes the
// identification text (into Edit1) and the required version from it.
bool TForm1::IdentifyFirmware() {
    TWorkingBuffer owner(BlockSlotSize);
    if (!BufferObtained(owner)) return false;
    BYTE *const buffer = owner.Data();
    SlotFormat::BlockZeroAsIdentified(buffer, CurrentImage, BlockLength[0], ScrambleFlag);

    char text[29] = {};   // vendor, product, revision: up to the first NUL
    uint32_t at = 0;
    const bool found = SlotFormat::FindTemplate(buffer, at);
    if (found) {
        const BYTE *t = buffer + at;
        UpdateFlags.RequiredVersion[0] = t[38];
        UpdateFlags.RequiredVersion[1] = t[39];
        for (int i = 0; i < 28 && t[8 + i] != 0; ++i) text[i] = static_cast<char>(t[8 + i]);
        Edit1->SetText(text);
    }

    // Characters 8-16: the first nine of the product identification.
    if (found && strncmp(text + 8, SlotFormat::DesignMarkerModel,
                         SlotFormat::DesignMarkerModelLength) == 0) {
        uint32_t marker = 0;
        if (SlotFormat::FindWideText(buffer, BlockSlotSize, DesignMarkerText, marker)) {
            UpdateFlags.ImageHasDesignMarker = true;
        }
    }
    return true;
}

// Lists the drives that the first image with a matching drive fits: same
// vendor and product identification, and the version bytes it requires.
void TForm1::MatchDrives() {
    const int images = CountImages();
    for (int slot = 0; slot < images; ++slot) {
        LoadDescriptor(slot);
        if (!IdentifyFirmware()) continue;

        SelDevice->Clear();
        char identification[29];
        Edit1->GetText(identification, sizeof identification);
        int listed = 0;
        bool matched = false;
        for (int n = 0; n < Atapi.DeviceCount && n < DeviceTableSize; ++n) {
            char display[32];
            FormatText(display, sizeof display, "%s %s", Atapi.Devices[n].Name,
                       Atapi.Devices[n].Revision);
            Atapi.SelectDevice(n);   // the version check asks drive n
            if (strncmp(display, identification, 24) != 0 || !CheckVersionBytes(false)) continue;
            matched = true;
            // The list has room for as many drives as DeviceMap; a further
            // matching drive is not listed.
            if (listed < DeviceMapSize) {
                DeviceMap[listed++] = n;
                SelDevice->AddItem(display);
            }
        }
        if (matched) break;
    }
}
