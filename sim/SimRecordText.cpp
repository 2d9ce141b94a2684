/*
 * Formats the simulated drives' records as text lines ending in CR LF. SimTraceLine turns one
 * traced command into a line with its time, device, kind, twelve CDB bytes in hex, direction,
 * length, status and sense. SimSummaryText gives the drive's counters, then a 16-bit byte sum for
 * each of the eight memory blocks, then one for the committed prefix of each block.
 */
#include "sim/SimRecordText.h"
#include <stdio.h>

std::string SimTraceLine(const std::string &device, const TSimTraceEntry &e) {
    char cdb[40];
    // Each snprintf writes two hex digits and a terminating NUL, and the next byte's digits
    // overwrite that NUL. Twelve bytes give 24 digits and one final NUL, which fits in 40.
    for (int i = 0; i < 12; ++i) snprintf(cdb + 2 * i, 3, "%02X", e.Cdb[i]);
    char line[256];
    snprintf(line, sizeof line, "%lu %s %s cdb=%s dir=%u len=%lu status=%u sense=%02X/%02X/%02X\r\n",
             static_cast<unsigned long>(e.AtMs), device.c_str(), SimCmdName(e.Kind), cdb, e.Direction,
             static_cast<unsigned long>(e.Length), e.Status, e.Sense.Key, e.Sense.Asc, e.Sense.Ascq);
    return line;
}

std::string SimSummaryText(const std::string &heading, const TSimDrive &drive) {
    char line[256];
    snprintf(line, sizeof line, "%s commands=%d commits=%d rejected=%d\r\n", heading.c_str(), drive.CommandCount,
             drive.CommitCount, drive.CommitRejects);
    std::string text = line;
    for (int i = 0; i < 8; ++i) {
        DWORD sum = 0;
        // The byte sum is kept to its low 16 bits when printed, so a block full of 0x01 sums to
        // 65536 and prints as 0000.
        for (DWORD a = 0; a < 65536; ++a) sum += drive.Memory[i][a];
        snprintf(line, sizeof line, "memory %d sum=%04X\r\n", i, static_cast<unsigned>(sum & 0xFFFF));
        text += line;
    }
    for (int i = 0; i < 8; ++i) {
        // Blocks with a committed length of zero get no line at all, so only blocks the last
        // accepted commit covered appear.
        if (!drive.CommittedLength[i]) continue;
        DWORD sum = 0;
        for (DWORD a = 0; a < drive.CommittedLength[i]; ++a) sum += drive.Memory[i][a];
        snprintf(line, sizeof line, "committed %d length=%04X sum=%04X\r\n", i,
                 static_cast<unsigned>(drive.CommittedLength[i]), static_cast<unsigned>(sum & 0xFFFF));
        text += line;
    }
    return text;
}
