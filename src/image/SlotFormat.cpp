/*
 * Implements the slot format helpers: the magic test, the scrambling transform, and the searches
 * over a 64 KiB buffer. BlockAsSent copies a block into a scratch buffer and descrambles it when
 * the flag asks, and BlockSum adds up those bytes. BlockZeroAsIdentified prepares the buffer that
 * FindTemplate and FindWideText scan.
 */
#include "image/SlotFormat.h"

#include <cstring>

namespace SlotFormat {

bool HasMagic(const uint8_t *slot) {
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 9) continue;
        if (slot[i] != static_cast<uint8_t>(MagicText[i])) return false;
    }
    return true;
}

void Transform(uint8_t *buffer, uint32_t length, uint8_t seed) {
    uint8_t s = seed;
    for (uint32_t i = 0; i < length;) {
        for (uint32_t j = 0; j < 8; ++j, ++i) {
            // Example with seed 0x10 at j = 0: byte 0x05 becomes 0x0B, and applying the step again
            // gives 0x05 back. A length of 10 touches 16 bytes.
            buffer[i] = static_cast<uint8_t>(s + 57 * j - buffer[i]);
        }
        s = static_cast<uint8_t>(s * 35);
    }
}

void Descramble(uint8_t *buffer, uint32_t length) {
    Transform(buffer, length, static_cast<uint8_t>(buffer[0] + 2));
}

void BlockAsSent(uint8_t *buffer, const uint8_t *slot, int k, uint32_t length, uint8_t flag) {
    std::memcpy(buffer, Block(slot, k), length);
    if (DownloadDescrambles(flag)) Descramble(buffer, length);
}

uint16_t BlockSum(const uint8_t *slot, int count, const uint16_t *lengths, uint8_t flag,
                  uint8_t *scratch) {
    uint32_t sum = 0;
    for (int k = 0; k < count; ++k) {
        const uint32_t length = lengths[k];
        BlockAsSent(scratch, slot, k, length, flag);
        // A 32-bit total cannot overflow: at most 8 * 65535 * 255 = 133,691,400 before it is cut
        // to 16 bits.
        for (uint32_t i = 0; i < length; ++i) sum += scratch[i];
    }
    return static_cast<uint16_t>(sum & 0xFFFF);
}

void BlockZeroAsIdentified(uint8_t *buffer, const uint8_t *slot, uint16_t length0, uint8_t flag) {
    std::memset(buffer, 0, BlockSlotSize);
    std::memcpy(buffer, Block(slot, 0), length0);
    // The whole 64 KiB is descrambled, zero padding included, because FindTemplate reads up to
    // offset 65535. 65536 is a multiple of eight, so no group runs past the buffer.
    if (IdentificationDescrambles(flag)) Descramble(buffer, BlockSlotSize);
}

bool FindTemplate(const uint8_t *buffer, uint32_t &position) {
    for (uint32_t p = 0; p <= LastTemplatePosition; ++p) {
        const uint8_t *t = buffer + p;
        if (t[0] == 0x05 && t[1] == 0x80 && t[2] == 0x00 && (t[4] == 0x1F || t[4] == 0x5B)) {
            position = p;
            return true;
        }
    }
    return false;
}

bool WideTextAt(const uint8_t *buffer, uint32_t size, uint32_t pos, const char *text) {
    const uint32_t n = static_cast<uint32_t>(std::strlen(text));
    // Testing pos > size first keeps size - pos from wrapping. Example: size 10, pos 6, text "AB"
    // gives 4 <= 4, which passes.
    if (pos > size || 2 * n > size - pos) return false;
    const uint8_t *p = buffer + pos;
    for (uint32_t i = 0; i < n; ++i) {
        if (p[2 * i] != static_cast<uint8_t>(text[i]) || p[2 * i + 1] != 0) return false;
    }
    return true;
}

bool FindWideText(const uint8_t *buffer, uint32_t size, const char *text, uint32_t &position) {
    const uint8_t first = static_cast<uint8_t>(text[0]);
    for (uint32_t q = 0; q < size; ++q) {
        if (buffer[q] == first && WideTextAt(buffer, size, q, text)) {
            position = q;
            return true;
        }
    }
    return false;
}

}  // namespace SlotFormat
