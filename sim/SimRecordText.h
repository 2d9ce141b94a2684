// The text the simulated drives leave behind when they run inside another
// program (the simulated wnaspi32.dll, the drive below Wine): one trace line
// per command and a summary of each drive's state. The end-to-end tests
// read both (tests/e2e/SimRecord.*); the format is in sim/README.md.
#pragma once
#include "sim/SimDrive.h"
#include <string>

// "<ms> <device> <Kind> cdb=<24 hex digits> dir=<d> len=<n> status=<s> sense=<KK>/<AA>/<QQ>" and CR LF.
std::string SimTraceLine(const std::string &device, const TSimTraceEntry &entry);

// "<heading> commands=<n> commits=<n> rejected=<n>", then "memory <i> sum=<XXXX>"
// for each 64 KiB block and "committed <i> length=<XXXX> sum=<XXXX>" for each
// block of the last accepted commit; every line ends CR LF. heading is
// "device a:t:l" or "drive X:".
std::string SimSummaryText(const std::string &heading, const TSimDrive &drive);
