/*
 * Parses the command line into TSwitches. TArguments skips the program name, then each Next yields
 * one argument in its fixed Text buffer, following the quote and backslash rules. ParseSwitches
 * matches each argument to SwitchNames without regard to case and stores flags and paths. It keeps
 * only the first error in out.Bad, then checks the switch combinations and chooses the run mode.
 */
#include "app/Switches.h"
#include "os/Text.h"

namespace {

bool Blank(char c) { return c == ' ' || c == '\t'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// name equals word, whatever the case of name.
bool SameWord(const char *name, int length, const char *word) {
    int i = 0;
    for (; i < length && word[i]; ++i)
        if (Lower(name[i]) != word[i]) return false;
    return i == length && word[i] == 0;
}

enum class TSwitch { Unknown, Silent, Check, Log, Report, Restart, Force, IgnorePower, Help };

struct TSwitchName {
    const char *Name;
    TSwitch Which;
    bool TakesValue;
};

// Only l and report take a value, given after '=' or ':'.
const TSwitchName SwitchNames[] = {
    {"s", TSwitch::Silent, false},      {"c", TSwitch::Check, false},
    {"l", TSwitch::Log, true},          {"report", TSwitch::Report, true},
    {"r", TSwitch::Restart, false},     {"f", TSwitch::Force, false},
    {"ignorepower", TSwitch::IgnorePower, false}, {"?", TSwitch::Help, false},
};

}  // namespace

TArguments::TArguments(const char *commandLine) : Text{}, Cut(false), At(commandLine ? commandLine : "") {
    // The program's name: a quote opens or closes quoting, a blank outside
    // quotes ends it; backslashes are plain characters.
    bool quoted = false;
    // Given "C:\Program Files\x.exe" /s with the quotes, the space inside the quotes is passed
    // over and At stops at the blank before /s.
    while (*At && (quoted || !Blank(*At))) {
        if (*At == '"') quoted = !quoted;
        ++At;
    }
}

bool TArguments::Next() {
    while (Blank(*At)) ++At;
    // Text and Cut are reset first, so a false return leaves Text empty.
    Text[0] = 0;
    Cut = false;
    if (!*At) return false;
    int n = 0;
    // One byte is kept for the terminator. Further characters are dropped and Cut is set, but
    // scanning goes on so that At still reaches the end of the argument.
    const int room = static_cast<int>(sizeof Text) - 1;
    auto put = [&](char c) {
        if (n < room) Text[n++] = c; else Cut = true;
    };
    bool quoted = false;
    while (*At && (quoted || !Blank(*At))) {
        int slashes = 0;
        // The backslashes are counted first because their meaning depends on whether a quote
        // follows them.
        while (*At == '\\') {
            ++slashes;
            ++At;
        }
        if (*At == '"') {
            // Before a quote, each pair of backslashes gives one backslash. Three backslashes and
            // a quote give one backslash and a literal quote; two give one backslash, and the
            // quote toggles quoting.
            for (int i = 0; i < slashes / 2; ++i) put('\\');
            if (slashes % 2) {
                put('"');
                ++At;
            } else if (quoted && At[1] == '"') {
                put('"');
                At += 2;
            } else {
                quoted = !quoted;
                ++At;
            }
        } else {
            for (int i = 0; i < slashes; ++i) put('\\');
            // This is checked again because the backslashes may have run up to the end or to a
            // blank.
            if (*At && (quoted || !Blank(*At))) put(*At++);
        }
    }
    Text[n] = 0;
    return true;
}

bool ParseSwitches(const char *commandLine, TSwitches &out) {
    out = TSwitches{};
    bool seen[sizeof SwitchNames / sizeof SwitchNames[0]] = {};
    bool silent = false, check = false, help = false;
    int count = 0;
    TArguments args(commandLine);
    auto bad = [&](const char *why, const char *argument) {
        // Only the first error is kept. Parsing goes on, so count still includes every argument.
        if (!out.Bad[0]) FormatText(out.Bad, sizeof out.Bad, "%s: %s", why, argument);
    };
    while (args.Next()) {
        ++count;
        const char *a = args.Text;
        if (args.Cut) {
            bad("argument too long", "(cut)");
            continue;
        }
        if (a[0] != '/' && a[0] != '-') {
            bad("not a switch", a);
            continue;
        }
        const char *name = a + 1;
        int length = 0;
        while (name[length] && name[length] != '=' && name[length] != ':') ++length;
        const bool hasValue = name[length] != 0;
        const char *value = hasValue ? name + length + 1 : "";
        int which = -1;
        // There is no break; the names are distinct, so at most one entry matches.
        for (int i = 0; i < static_cast<int>(sizeof SwitchNames / sizeof SwitchNames[0]); ++i)
            if (SameWord(name, length, SwitchNames[i].Name)) which = i;
        if (which < 0) {
            bad("unknown switch", a);
            continue;
        }
        const TSwitchName &s = SwitchNames[which];
        // seen is set before the value checks, so a switch repeated after a faulty first use is
        // still reported as given twice.
        if (seen[which]) {
            bad("switch given twice", a);
            continue;
        }
        seen[which] = true;
        if (s.TakesValue && !value[0]) {
            bad("missing value", a);
            continue;
        }
        if (!s.TakesValue && hasValue) {
            bad("this switch takes no value", a);
            continue;
        }
        switch (s.Which) {
        case TSwitch::Silent: silent = true; break;
        case TSwitch::Check: check = true; break;
        case TSwitch::Help: help = true; break;
        case TSwitch::Restart: out.Restart = true; break;
        case TSwitch::Force: out.Force = true; break;
        case TSwitch::IgnorePower: out.IgnorePower = true; break;
        case TSwitch::Log:
        case TSwitch::Report: {
            char *path = s.Which == TSwitch::Log ? out.LogPath : out.ReportPath;
            // lstrcpynA copies at most MAX_PATH - 1 characters and a terminator, so a value must
            // be shorter than MAX_PATH to be copied whole.
            if (lstrlenA(value) >= MAX_PATH) {
                bad("path too long", a);
                break;
            }
            lstrcpynA(path, value, MAX_PATH);
            break;
        }
        case TSwitch::Unknown: break;
        }
    }

    // Unattended is set from the flags even when an error was recorded.
    out.Unattended = silent || check;
    if (silent && check) bad("/s and /c cannot be given together", "/c");
    if (help && count > 1) bad("/? stands alone", "/?");
    const bool modeless = !silent && !check && !help;
    // This is reported only when nothing went wrong earlier, so "/x" reports the unknown switch
    // instead. An empty command line gives Interactive with no error.
    if (modeless && count > 0 && !out.Bad[0]) bad("needs /s or /c", "(no /s or /c)");
    if (!silent && out.Restart) bad("needs /s", "/r");
    if (!silent && !check && out.Force) bad("needs /s or /c", "/f");
    // Help takes precedence in the chosen mode, although /? together with anything else has
    // already been recorded as an error.
    out.Mode = help     ? TRunMode::Help
               : silent ? TRunMode::Silent
               : check  ? TRunMode::Check
                        : TRunMode::Interactive;
    // True exactly when no error text was recorded.
    return out.Bad[0] == 0;
}
