// The version resource of a Windows program, read from the file itself
// (no Windows functions), and the slots' description that goes into it.
#pragma once
#include "SlotFile.h"
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace fw {

struct VersionInfo {
    uint16_t FileVersion[4] = {0, 0, 0, 0};      // the fixed part, as numbers
    uint16_t ProductVersion[4] = {0, 0, 0, 0};
    uint32_t FileType = 0;                       // 1: application, 2: DLL
    uint16_t Language = 0;                       // from the first translation
    uint16_t CodePage = 0;
    std::vector<std::pair<std::string, std::string>> Strings;   // in file order

    const std::string *Find(const std::string &name) const;
};

// Reads the VERSIONINFO resource of a PE32 or PE32+ image. False, with a
// reason, when the file is no such image or carries no version resource.
bool ReadVersionInfo(const std::vector<uint8_t> &image, VersionInfo &info, std::string &error);

// What the carried slots hold, for the resource's Comments: the firmware
// revision and the version bytes of the drives each image is for, e.g.
// "Firmware 2.1 for drives reporting D8 or D6".
std::string DescribeSlots(const std::vector<SlotReport> &slots);

// Finds the two slots embedded back to back in a program: the offset of the
// first, or false when the program carries no such pair.
bool FindEmbeddedSlots(const std::vector<uint8_t> &program, size_t &offset);

}  // namespace fw
