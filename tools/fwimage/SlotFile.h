// The firmware slot file as the program carries it, seen from the packaging
// side: reading and writing slots, and a report of everything the program
// would find in one, made with the program's own slot-format code
// (src/image/SlotFormat.h, standard library only, so that the tool builds
// with any C++17 compiler on the machine that packages a release).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "image/SlotFormat.h"

namespace fw {

// The slot format as the program reads it: the constants, the scrambling,
// the block sum and the template search are the program's own code.
using namespace SlotFormat;

void WriteLe16(uint8_t *p, uint16_t value);

// Scrambles whole groups of eight bytes in place with the given seed; it
// expects plain data that starts with 0x02, which is what makes the stored
// first byte give the seed back to Descramble.
void Scramble(uint8_t *buffer, uint32_t length, uint8_t seed);

// Builds the 40 template bytes: signature, identity, required version.
struct Identity {
    std::string Vendor;     // 8 characters
    std::string Product;    // 16 characters
    std::string Revision;   // 4 characters
    uint8_t Version[2] = {0, 0};
    uint8_t AdditionalLength = 0x1F;
};
void BuildTemplate(const Identity &id, uint8_t out[TemplateSize]);

// Everything the tool can tell about one slot. Defects are the reasons a
// slot must not be carried by the program.
struct SlotReport {
    bool MagicOk = false;
    uint8_t ImageType = 0;
    uint8_t ScrambleFlag = 0;
    uint16_t Checksum = 0;
    uint16_t BlockCount = 0;
    uint16_t BlockLength[MaxBlocks] = {};
    bool SumKnown = false;        // false when BlockCount is out of range
    uint16_t BlockSum = 0;        // over the plain bytes of the blocks in use
    uint8_t FirstByte[MaxBlocks] = {};   // plain first byte of each block in use

    bool TemplateFound = false;
    uint32_t TemplateOffset = 0;
    uint8_t AdditionalLength = 0;
    std::string IdentificationText;     // ends at the first NUL, at most 28
    uint8_t Version[2] = {0, 0};
    bool MarkerSearched = false;        // only for the design-marker model
    bool MarkerFound = false;
    uint32_t MarkerOffset = 0;

    std::vector<std::string> Defects;
};

SlotReport Analyse(const std::vector<uint8_t> &slot);

// File helpers: whole-file read and write, with a message on failure.
bool ReadFile(const std::string &path, std::vector<uint8_t> &data, std::string &error);
bool WriteFile(const std::string &path, const void *data, size_t size, std::string &error);

}  // namespace fw
