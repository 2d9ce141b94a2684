// The power check before an update, and its box at Start.
#include "app/PowerCheck.h"
#include "os/Os.h"
#include "os/Text.h"

bool PowerCheckSkipped = false;

namespace {

// The values of SYSTEM_POWER_STATUS that matter here.
constexpr BYTE LineOffline = 0;      // ACLineStatus: on battery
constexpr BYTE LineOnline = 1;       // ACLineStatus: on mains power
constexpr BYTE FlagLow = 2;          // BatteryFlag bits
constexpr BYTE FlagCritical = 4;
constexpr BYTE FlagNoBattery = 128;
constexpr BYTE FlagUnknown = 255;    // BatteryFlag: no bit can be trusted

}  // namespace

TPowerState ReadPowerState() {
    TPowerState state = {false, false, -1, false};
    SYSTEM_POWER_STATUS status = {};
    if (!Os.GetSystemPowerStatus(&status)) return state;
    if (status.ACLineStatus != LineOffline && status.ACLineStatus != LineOnline) return state;

    state.Known = true;
    state.OnBattery = status.ACLineStatus == LineOffline;
    // A flag byte of 255 means "unknown", not every flag at once; a
    // computer without a battery has no charge to speak of.
    const bool flagsKnown = status.BatteryFlag != FlagUnknown;
    const bool noBattery = flagsKnown && (status.BatteryFlag & FlagNoBattery) != 0;
    if (!noBattery && status.BatteryLifePercent <= 100) state.Percent = status.BatteryLifePercent;
    state.Low = flagsKnown && !noBattery && (status.BatteryFlag & (FlagLow | FlagCritical)) != 0;
    return state;
}

bool PowerTooLow(const TPowerState &state) {
    if (!state.Known || !state.OnBattery) return false;
    return state.Low || (state.Percent >= 0 && state.Percent < PowerLowestPercent);
}

void PowerText(const TPowerState &state, char *out, int size) {
    if (!out || size <= 0) return;
    if (!state.Known) {
        FormatText(out, size, "unknown");
    } else if (!state.OnBattery) {
        FormatText(out, size, "AC");
    } else if (state.Percent < 0) {
        FormatText(out, size, state.Low ? "battery (low)" : "battery");
    } else {
        FormatText(out, size, state.Low ? "battery %d%% (low)" : "battery %d%%", state.Percent);
    }
}

bool PowerAllowsUpdate(HWND owner) {
    if (PowerCheckSkipped) return true;
    for (;;) {
        const TPowerState state = ReadPowerState();
        if (!PowerTooLow(state)) return true;
        char charge[32] = "";
        if (state.Percent >= 0) FormatText(charge, sizeof charge, " (%d%% left)", state.Percent);
        char text[320];
        FormatText(text, sizeof text,
                   "This computer is running on its battery%s.\n\n"
                   "If the computer switches off while the drive is writing its firmware, "
                   "the drive may stop working.\n\n"
                   "Connect the power adapter, then press Retry.",
                   charge);
        if (Os.MessageBoxA(owner, text, "WARNING", MB_RETRYCANCEL | MB_ICONWARNING) != IDRETRY) {
            return false;
        }
    }
}
