// The power check before an update: a drive whose firmware is half written
// when the computer switches off may never work again, so an update does
// not start while the computer runs on a battery that is nearly empty.
//
// Where Windows cannot say (no such function, no answer, an unknown line
// status) there is no check: the update goes on as it always has.
#pragma once
#include <windows.h>

struct TPowerState {
    bool Known;      // Windows answered with a known power source
    bool OnBattery;  // no mains power: the battery alone feeds the computer
    int Percent;     // the battery's charge, 0..100; -1 unknown
    bool Low;        // Windows flags the battery low or critical
};

// Below this charge, on battery, an update does not start.
constexpr int PowerLowestPercent = 25;

// What Windows says now (GetSystemPowerStatus, looked up at run time).
TPowerState ReadPowerState();

// On battery, and either below PowerLowestPercent or flagged low or
// critical by Windows.
bool PowerTooLow(const TPowerState &state);

// The state in a few words for the log and the report: "AC", "battery 18%",
// "battery 50% (low)", "battery" (charge unknown), "unknown".
void PowerText(const TPowerState &state, char *out, int size);

// The check at Start, before anything is sent to the drive. While the power
// is too low, one box (owned by owner) says so and offers Retry, which
// checks again, and Cancel. True to go on; false when the user cancelled.
bool PowerAllowsUpdate(HWND owner);

// Set by a caller that has already checked for the whole run (or was told
// not to): PowerAllowsUpdate then goes on without asking Windows.
extern bool PowerCheckSkipped;
