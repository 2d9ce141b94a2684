// The command line of the unattended modes: the switches a deployment tool
// passes, parsed once by the entry function. Run without arguments the
// program is the window; every switch is for running it with nobody at the
// screen (silent or check only), except /? which shows what they are.
#pragma once
#include <windows.h>

enum class TRunMode : BYTE {
    Interactive,  // no switch: the window
    Silent,       // /s: update every drive the window would list, no box
    Check,        // /c: decide for each drive what /s would do, send nothing that writes
    Help,         // /?: a box listing the switches and the exit codes
};

struct TSwitches {
    TRunMode Mode;
    bool Force;         // /f: also a drive that already carries the image's revision
    bool Restart;       // /r: restart Windows after the last drive when one was verified
    bool IgnorePower;   // /ignorepower: no check of the battery
    char LogPath[MAX_PATH];     // /l=FILE; empty: the default log
    char ReportPath[MAX_PATH];  // /report=FILE; empty: no report
    // A bad command line: the argument that made it bad and why, for the
    // log ("" when the line is good).
    char Bad[160];
    // /s or /c was given somewhere on the line, even a bad one: the log is
    // then written (LogPath, if that switch itself was read).
    bool Unattended;
};

// Parses a whole command line as GetCommandLineA gives it: the program's
// name first, then the arguments, split by the Windows C run-time's quoting
// rules. Switches begin with / or -, are matched whatever their case, and
// take a value after = or :. False for a bad line (Bad says what was bad).
bool ParseSwitches(const char *commandLine, TSwitches &out);

// The arguments of a command line by the C run-time's rules: argv[0] ends
// at a blank outside quotes, with no escapes; then blanks split,
// 2n backslashes and a quote give n backslashes and toggle quoting, 2n+1
// give n backslashes and a literal quote, and two quotes inside quotes give
// one (quoting goes on). Next gives the arguments after the program's name
// one by one; one longer than Text is cut and says so in Cut.
class TArguments {
public:
    explicit TArguments(const char *commandLine);
    // The next argument into Text; false when there are no more.
    bool Next();
    char Text[MAX_PATH + 64];
    bool Cut;  // the last argument did not fit in Text
private:
    const char *At;
};
