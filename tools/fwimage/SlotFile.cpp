/*
 * Analyses a firmware slot as the program would read it. Analyse takes these steps in turn: it
 * checks the size, reads the header fields and checks the scramble flag. It then checks the block
 * count and lengths, sums the blocks in plain form against the stored checksum, and searches block
 * 0 for the inquiry template. Each failed check becomes one readable line in the report's Defects.
 * WriteLe16, Scramble and BuildTemplate are the writing side that the pack command uses to
 * assemble a slot. ReadFile and WriteFile move whole files.
 */
#include "SlotFile.h"

#include <cstdio>
#include <cstring>

namespace fw {

void WriteLe16(uint8_t *p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value & 0xFF);
    p[1] = static_cast<uint8_t>(value >> 8);
}

void Scramble(uint8_t *buffer, uint32_t length, uint8_t seed) {
    Transform(buffer, length, seed);
}

// Writes exactly width bytes and no terminating NUL: a longer text is cut, a shorter one padded
// with spaces, so "AB" at width 4 becomes "AB  ".
static void PutField(uint8_t *out, const std::string &text, size_t width) {
    for (size_t i = 0; i < width; ++i) {
        out[i] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
    }
}

void BuildTemplate(const Identity &id, uint8_t out[TemplateSize]) {
    // Zeroing first leaves bytes 5-7 and 36-37, which no field sets, at 0; out must hold
    // TemplateSize bytes. Vendor fills bytes 8-15, product 16-31, revision 32-35 and the required
    // version 38-39.
    std::memset(out, 0, TemplateSize);
    out[0] = 0x05;                  // CD/DVD device
    out[1] = 0x80;                  // removable medium
    out[2] = 0x00;
    out[3] = 0x32;                  // response data format, as ATAPI drives answer
    out[4] = id.AdditionalLength;
    PutField(out + 8, id.Vendor, 8);
    PutField(out + 16, id.Product, 16);
    PutField(out + 32, id.Revision, 4);
    out[38] = id.Version[0];
    out[39] = id.Version[1];
}

static std::string Hex(unsigned value, int digits) {
    char text[16];
    // The "*" takes the digit count from the argument: Hex(0x2A, 4) gives "0x002A".
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

// The template search of the program's start-up, with the program's own
// code: block 0 in a zeroed 64 KiB buffer, the whole buffer descrambled for
// a scrambled image, the first signature whose required-version bytes lie
// inside the buffer; for the design-marker model, the marker search.
static void FindTemplate(const std::vector<uint8_t> &slot, SlotReport &r) {
    // A zeroed buffer of a full block slot means bytes past block 0's declared length read as
    // zero, not as the slot's fill bytes.
    std::vector<uint8_t> buffer(BlockSlotSize, 0);
    BlockZeroAsIdentified(buffer.data(), slot.data(), r.BlockLength[0], r.ScrambleFlag);

    uint32_t p = 0;
    // p is used only when a signature is found; otherwise the report keeps TemplateFound false and
    // Analyse records the defect.
    if (!SlotFormat::FindTemplate(buffer.data(), p)) return;
    const uint8_t *t = buffer.data() + p;
    r.TemplateFound = true;
    r.TemplateOffset = p;
    r.AdditionalLength = t[4];
    r.Version[0] = t[38];
    r.Version[1] = t[39];
    // Bytes 8-35 hold vendor, product and revision; the text stops at the first NUL, so a zero
    // inside the template gives a shorter text.
    for (uint32_t i = 8; i < 36 && t[i] != 0; ++i) {
        r.IdentificationText.push_back(static_cast<char>(t[i]));
    }

    // Characters 8-16: the first nine of the product identification.
    if (r.IdentificationText.size() >= 17 &&
        r.IdentificationText.compare(8, DesignMarkerModelLength, DesignMarkerModel) == 0) {
        r.MarkerSearched = true;
        r.MarkerFound = FindWideText(buffer.data(), BlockSlotSize, DesignMarkerText, r.MarkerOffset);
    }
}

SlotReport Analyse(const std::vector<uint8_t> &slot) {
    SlotReport r;
    // Any other length ends the analysis with this single defect, so every other report field
    // stays at its default.
    if (slot.size() != SlotSize) {
        r.Defects.push_back("the file is " + std::to_string(slot.size()) +
                            " bytes long; a slot is exactly " + std::to_string(SlotSize) +
                            " bytes");
        return r;
    }
    const uint8_t *h = slot.data();

    // The program tests the magic text except for its two spaces.
    r.MagicOk = HasMagic(h);
    // Analysis goes on after a bad magic so that the report still lists every other defect.
    if (!r.MagicOk) r.Defects.push_back("wrong magic: the slot does not begin \"VESK FILE SYSTEM\"");

    r.ImageType = h[OffImageType];
    r.ScrambleFlag = h[OffScrambleFlag];
    r.Checksum = ReadLe16(h + OffChecksum);
    r.BlockCount = ReadLe16(h + OffBlockCount);
    // All MaxBlocks length fields are read even when BlockCount is smaller; only the first
    // BlockCount of them are used below.
    for (int k = 0; k < MaxBlocks; ++k) r.BlockLength[k] = ReadLe16(h + OffBlockLength + 2 * k);

    if (BootRegionDescrambles(r.ScrambleFlag) != DownloadDescrambles(r.ScrambleFlag)) {
        // The boot region refresh would descramble such an image and the
        // download would not: the drive would get two different images.
        r.Defects.push_back("scramble flag " + Hex(r.ScrambleFlag, 2) +
                            " is neither 0x01 (scrambled) nor 0x00/0x20 (plain)");
    }

    // A count above MaxBlocks or of zero leaves SumKnown false, and nothing is summed.
    if (r.BlockCount > MaxBlocks) {
        r.Defects.push_back("block count " + std::to_string(r.BlockCount) +
                            " is above 8: the blocks would reach past the slot");
    } else if (r.BlockCount == 0) {
        r.Defects.push_back("block count is 0: the image holds no block");
    } else {
        std::vector<uint8_t> buffer(BlockSlotSize);
        for (int k = 0; k < r.BlockCount; ++k) {
            const uint32_t length = r.BlockLength[k];
            // An empty block in use gets a defect and no FirstByte, but BlockSum still runs over
            // all BlockCount blocks.
            if (length == 0) {
                r.Defects.push_back("block " + std::to_string(k) + " is in use but empty");
                continue;
            }
            // The buffer is reused for each block; only its first byte, the plain first byte of
            // block k, is kept.
            BlockAsSent(buffer.data(), h, k, length, r.ScrambleFlag);
            r.FirstByte[k] = buffer[0];
        }
        r.BlockSum = BlockSum(h, r.BlockCount, r.BlockLength, r.ScrambleFlag, buffer.data());
        r.SumKnown = true;
        if (r.BlockSum != r.Checksum) {
            r.Defects.push_back("checksum " + Hex(r.Checksum, 4) +
                                " does not match the blocks, which sum to " +
                                Hex(r.BlockSum, 4));
        }
    }

    // The template search runs whatever the header defects, so every slot of the right size is
    // searched.
    FindTemplate(slot, r);
    if (!r.TemplateFound) {
        r.Defects.push_back("no inquiry template in block 0");
    } else if (r.TemplateOffset + TemplateSize > r.BlockLength[0]) {
        r.Defects.push_back("the inquiry template at " + Hex(r.TemplateOffset, 4) +
                            " is not wholly inside block 0's " +
                            std::to_string(r.BlockLength[0]) + " bytes");
    }
    return r;
}

bool ReadFile(const std::string &path, std::vector<uint8_t> &data, std::string &error) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = "cannot open " + path;
        return false;
    }
    data.clear();
    uint8_t chunk[65536];
    size_t got;
    // The loop stops when fread returns 0, for end of file and for a read error alike; ferror
    // tells them apart afterwards, and on failure data may hold a partial file.
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        data.insert(data.end(), chunk, chunk + got);
    }
    const bool ok = !std::ferror(f);
    std::fclose(f);
    if (!ok) error = "cannot read " + path;
    return ok;
}

bool WriteFile(const std::string &path, const void *data, size_t size, std::string &error) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) {
        error = "cannot create " + path;
        return false;
    }
    const bool written = std::fwrite(data, 1, size, f) == size;
    const bool closed = std::fclose(f) == 0;
    // A short write or a failed close, which flushes, removes the file, so no truncated output
    // stays under path.
    if (!written || !closed) {
        error = "cannot write " + path;
        std::remove(path.c_str());
        return false;
    }
    return true;
}

}  // namespace fw
