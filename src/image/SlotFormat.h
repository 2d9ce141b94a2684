// The firmware slot format, written once for both sides that read it: the
// program, which carries two slots and sends their blocks to the drive, and
// the packaging tool (tools/fwimage), which must refuse exactly what the
// program would refuse. Standard library only, so that the tool builds with
// any C++17 compiler and the program on its own runtime.
//
// A slot is a 64-byte header followed by eight 64 KiB block slots; block k
// begins at 64 + k * 65536. Header fields are little-endian.
#pragma once
#include <cstdint>

namespace SlotFormat {

constexpr uint32_t SlotSize = 524352;          // 64 + 8 * 65536
constexpr uint32_t HeaderSize = 64;
constexpr uint32_t BlockSlotSize = 65536;
constexpr int MaxBlocks = 8;
constexpr uint32_t MaxBlockLength = 65535;     // one less than the block slot

// The magic text; its two spaces (offsets 4 and 9) are not tested.
constexpr char MagicText[] = "VESK FILE SYSTEM";

// Header offsets.
constexpr uint32_t OffImageType = 24;
constexpr uint32_t OffScrambleFlag = 25;
constexpr uint32_t OffChecksum = 32;
constexpr uint32_t OffBlockCount = 34;
constexpr uint32_t OffBlockLength = 36;        // eight 16-bit entries

// Scramble flag values: 0x01 scrambled, 0x00 and 0x20 plain. Any other
// value is read differently by different steps (see the tests below).
constexpr uint8_t FlagScrambled = 0x01;
constexpr uint8_t FlagPlainZero = 0x00;
constexpr uint8_t FlagPlainSpace = 0x20;

// Each step that reads stored blocks keeps its own test of the flag.
// Identification descrambles block 0 only for exactly 0x01.
inline bool IdentificationDescrambles(uint8_t flag) { return flag == FlagScrambled; }
// The download, and every sum of the bytes it sends, only for exactly 0x01.
inline bool DownloadDescrambles(uint8_t flag) { return flag == FlagScrambled; }
// The boot region refresh for anything but the two plain values.
inline bool BootRegionDescrambles(uint8_t flag) {
    return flag != FlagPlainZero && flag != FlagPlainSpace;
}

// The inquiry template in block 0: read up to its two required-version
// bytes (38, 39), so a signature closer than that to the end of the 64 KiB
// buffer is skipped.
constexpr uint32_t TemplateSize = 40;
constexpr uint32_t LastTemplatePosition = BlockSlotSize - TemplateSize;   // 65496

// Images for this drive model may carry the design marker, and a drive
// whose product identification begins with it is searched for a marker.
constexpr char DesignMarkerModel[] = "PLM-7004X";
constexpr int DesignMarkerModelLength = 9;

// The marker texts, which drives and images store as 16-bit little-endian
// characters (the ASCII code, then 0x00).
constexpr char OddMarkerText[] = "Quorvex ODD";        // in the drive's buffer
constexpr char DesignMarkerText[] = "Quorvex Design";  // in the drive's buffer or an image

inline uint16_t ReadLe16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline const uint8_t *Block(const uint8_t *slot, int k) {
    return slot + HeaderSize + static_cast<uint32_t>(k) * BlockSlotSize;
}

// The 14 tested characters of the magic.
bool HasMagic(const uint8_t *slot);

// The scrambling step: each group of eight bytes maps x to S + 57 * j - x
// (its own inverse for a fixed seed); the seed moves on by S * 35 per
// group. The last group is always completed, so the buffer must hold
// length rounded up to a multiple of eight.
void Transform(uint8_t *buffer, uint32_t length, uint8_t seed);
// Descrambling seeds from the first stored byte (S = byte + 2), so the
// first plain byte is always 0x02. A length of 0 changes nothing.
void Descramble(uint8_t *buffer, uint32_t length);

// Block k as the download sends it: its length bytes copied into buffer,
// descrambled when the download would.
void BlockAsSent(uint8_t *buffer, const uint8_t *slot, int k, uint32_t length, uint8_t flag);

// The 16-bit sum, modulo 65536, of the bytes of blocks 0 .. count-1 as the
// download sends them: the image's checksum, and what the read-back sums
// on the drive. scratch is a 64 KiB buffer; count is at most MaxBlocks.
uint16_t BlockSum(const uint8_t *slot, int count, const uint16_t *lengths, uint8_t flag,
                  uint8_t *scratch);

// Block 0 as identification reads it: a cleared 64 KiB buffer holding its
// length0 bytes, the whole buffer descrambled when identification would.
void BlockZeroAsIdentified(uint8_t *buffer, const uint8_t *slot, uint16_t length0, uint8_t flag);

// The first inquiry template in that buffer (device type 05, removable,
// 00, additional length 1F or 5B); false when there is none.
bool FindTemplate(const uint8_t *buffer, uint32_t &position);

// True when text lies at pos of buffer in 16-bit characters, every byte of
// it inside the size bytes of the buffer.
bool WideTextAt(const uint8_t *buffer, uint32_t size, uint32_t pos, const char *text);
// The first position of text in 16-bit characters; false when none.
bool FindWideText(const uint8_t *buffer, uint32_t size, const char *text, uint32_t &position);

}  // namespace SlotFormat
