#include "app/Unattended.h"
#include "app/DriveAccount.h"
#include "app/ExitCode.h"
#include "app/LogFile.h"
#include "app/MainForm.h"
#include "app/PowerCheck.h"
#include "app/RunReport.h"
#include "os/Os.h"
#include "os/Text.h"
#include "update/UpdateRecord.h"
#include <string.h>

namespace Unattended {

namespace {

// The log file of the run; closed (and so silent) outside a run.
TLogFile RunLog;

// Writes a line to the run's log (the file folds line breaks and control
// bytes itself); nothing outside a run.
void Line(const char *text) { RunLog.Line(text); }

// The log goes to the file /l names, else to VESKFlash.log in the Temp
// folder of the Windows directory (which exists for every account,
// the system account included).
void LogPath(const TSwitches &switches, char *path, int size) {
    if (switches.LogPath[0]) {
        lstrcpynA(path, switches.LogPath, size);
        return;
    }
    char windows[MAX_PATH] = {};
    const UINT n = GetWindowsDirectoryA(windows, sizeof windows);
    if (n == 0 || n >= sizeof windows) windows[0] = 0;
    const int end = lstrlenA(windows);
    const bool slash = end > 0 && windows[end - 1] == '\\';
    FormatText(path, size, "%s%sTemp\\VESKFlash.log", windows, slash ? "" : "\\");
}

// Opens the log and writes who runs how. False when the log could not be
// opened, which does not stop the run.
bool OpenLog(const TSwitches &switches, const char *commandLine, char *path, int size) {
    LogPath(switches, path, size);
    if (!RunLog.Open(path)) return false;
    char line[512];
    FormatText(line, sizeof line, "%s (version %s), %s", ProgramCaption, ProgramVersion,
               switches.Mode == TRunMode::Check ? "check only" : "silent");
    Line(line);
    FormatText(line, sizeof line, "Command line: %s", commandLine ? commandLine : "");
    Line(line);
    return true;
}

void LogExitCode(int code) {
    char line[256];
    FormatText(line, sizeof line, "Exit code %d (%s): %s", code, ExitCodeName(code), ExitCodeMeaning(code));
    Line(line);
}

// ---- the boxes ----

// The answers of a run with nobody at the screen: the start-up question
// (the only OK/Cancel box captioned "WARNING") is answered OK; every other
// question the way that changes nothing (Cancel, No, Abort); a message
// with one button is acknowledged.
int WINAPI AnswerBox(HWND, LPCSTR text, LPCSTR caption, UINT type) {
    const UINT buttons = type & MB_TYPEMASK;
    const bool startup = buttons == MB_OKCANCEL && caption && lstrcmpA(caption, "WARNING") == 0;
    int answer = IDOK;
    const char *name = "OK";
    if (buttons == MB_OKCANCEL && !startup) {
        answer = IDCANCEL;
        name = "Cancel";
    } else if (buttons == MB_RETRYCANCEL || buttons == MB_YESNOCANCEL) {
        answer = IDCANCEL;
        name = "Cancel";
    } else if (buttons == MB_YESNO) {
        answer = IDNO;
        name = "No";
    } else if (buttons == MB_ABORTRETRYIGNORE) {
        answer = IDABORT;
        name = "Abort";
    }

    // The box's lines on one line of the log, separated by " / ".
    char flat[400];
    int n = 0;
    bool newline = false;
    for (const char *p = text ? text : ""; *p && n < static_cast<int>(sizeof flat) - 4; ++p) {
        if (*p == '\n' || *p == '\r') {
            newline = true;
            continue;
        }
        if (newline) {
            flat[n++] = ' ';
            flat[n++] = '/';
            flat[n++] = ' ';
            newline = false;
        }
        flat[n++] = *p;
    }
    flat[n] = 0;
    char line[512];
    FormatText(line, sizeof line, "Box \"%s\": %s -> %s", caption ? caption : "", flat, name);
    Line(line);
    return answer;
}

// ---- the drives ----

void LogDrive(const TAccountEntry &e) {
    char address[16], vendor[16], product[24], revision[8], version[8], line[256];
    TDriveAccount::Address(e, address, sizeof address);
    TDriveAccount::Printable(e.Vendor, 8, vendor, sizeof vendor);
    TDriveAccount::Printable(e.Product, 16, product, sizeof product);
    TDriveAccount::Printable(e.Revision, 4, revision, sizeof revision);
    TDriveAccount::VersionHex(e.Version, version, sizeof version);
    if (e.Device < 0) {
        FormatText(line, sizeof line, "Drive %s could not be opened: %s", address, DecisionName(e.Decision));
    } else {
        FormatText(line, sizeof line, "Drive %s %s %s %s, version bytes %s: %s", address, vendor, product,
                   revision, version, DecisionName(e.Decision));
    }
    Line(line);
}

// The drive-list item of a device-table entry; -1 when it is not listed.
int ListedItem(int device) {
    const int items = Form1->SelDevice->ItemCount();
    for (int i = 0; i < items && i < DeviceMapSize; ++i)
        if (DeviceMap[i] == device) return i;
    return -1;
}

void SetLastLine(TAccountEntry &e, const char *text) { lstrcpynA(e.LastLine, text, sizeof e.LastLine); }

// The last line of the window's log, as the drive's last line.
void TakeLastLogLine(TAccountEntry &e) {
    const int count = Form1->ListBox1->Count();
    char text[sizeof e.LastLine] = {};
    if (count > 0) Form1->ListBox1->GetItemText(count - 1, text, sizeof text);
    SetLastLine(e, text);
}

// Runs the Start handler for one listed drive, as if a person had picked it
// and pressed Start, and records what became of it.
void UpdateDrive(TAccountEntry &e, int item) {
    char address[16], line[96];
    TDriveAccount::Address(e, address, sizeof address);
    FormatText(line, sizeof line, "Updating drive %s", address);
    Line(line);

    Form1->SelDevice->SetItemIndex(item);
    Form1->SelDeviceChange(Form1->SelDevice);
    Form1->BitBtn2Click(Form1->BitBtn2);

    TakeLastLogLine(e);
    if (UpdateRecord.Held) {
        e.Decision = TDecision::Held;
        e.Outcome = TOutcome::Skipped;
    } else if (UpdateRecord.Verified) {
        e.Outcome = TOutcome::Verified;
    } else {
        e.Outcome = UpdateRecord.WriteTaken ? TOutcome::FailedAfterWrite : TOutcome::FailedBeforeWrite;
    }
    FormatText(line, sizeof line, "Drive %s %s", address,
               e.Decision == TDecision::Held ? "held by another program, nothing sent" : OutcomeName(e.Outcome));
    Line(line);
}

struct TRun {
    const TSwitches &Switches;
    bool Silent;
    TPowerState Power;
    bool PowerRefused;
    bool RestartStarted;
};

// What is done with each drive of the account, in device-table order.
void TreatDrives(TRun &run) {
    bool powerChecked = false;
    for (int i = 0; i < DriveAccount.Count; ++i) {
        TAccountEntry &e = DriveAccount.Entries[i];
        const bool carries = e.Decision == TDecision::Carries;
        if (e.Decision != TDecision::Applicable && !(carries && run.Switches.Force)) {
            if (carries) {
                e.Outcome = TOutcome::Skipped;
                SetLastLine(e, "Already carries the image's revision; not updated (/f updates it).");
            }
            continue;
        }
        const int item = ListedItem(e.Device);
        if (item < 0) {
            // Of the model at the image's revision, but its version bytes are
            // not those the listed image requires: the update would refuse it.
            e.Outcome = TOutcome::Skipped;
            SetLastLine(e, "Not listed: its version bytes do not fit the image; not updated.");
            continue;
        }
        if (!run.Silent) {
            e.Outcome = TOutcome::WouldUpdate;
            continue;
        }

        // The power, once, before anything is sent for the first update.
        if (!powerChecked) {
            powerChecked = true;
            run.PowerRefused = !run.Switches.IgnorePower && PowerTooLow(run.Power);
            if (run.PowerRefused) {
                char power[32], line[160];
                PowerText(run.Power, power, sizeof power);
                FormatText(line, sizeof line,
                           "Err:The computer runs on a low battery (%s): nothing is updated. Connect the power "
                           "adapter and run again.", power);
                Line(line);
            }
        }
        if (run.PowerRefused) {
            e.Outcome = TOutcome::Skipped;
            SetLastLine(e, "Not updated: the computer runs on a low battery.");
            continue;
        }
        UpdateDrive(e, item);
    }
}

TRunTally Tally(const TRun &run, bool otherCopy) {
    TRunTally t{};
    for (int i = 0; i < DriveAccount.Count; ++i) {
        const TAccountEntry &e = DriveAccount.Entries[i];
        switch (e.Decision) {
        case TDecision::Applicable: ++t.Applicable; break;
        case TDecision::Carries: ++t.Carries; break;
        case TDecision::OtherCode: ++t.OtherCode; break;
        case TDecision::Denied: ++t.Denied; break;
        case TDecision::Held: ++t.Held; break;
        case TDecision::OtherModel: break;
        }
        switch (e.Outcome) {
        case TOutcome::Verified: ++t.Verified; break;
        case TOutcome::FailedBeforeWrite: ++t.FailedBeforeWrite; break;
        case TOutcome::FailedAfterWrite: ++t.FailedAfterWrite; break;
        case TOutcome::WouldUpdate: ++t.WouldUpdate; break;
        case TOutcome::None:
        case TOutcome::Skipped: break;
        }
    }
    t.OtherCopy = otherCopy;
    t.CheckOnly = !run.Silent;
    t.PowerRefused = run.PowerRefused;
    t.RestartStarted = run.RestartStarted;
    return t;
}

}  // namespace

void WindowLogLine(const char *text) { Line(text); }

int RefuseCommandLine(const TSwitches &switches, const char *commandLine) {
    if (switches.Unattended) {
        char path[MAX_PATH];
        OpenLog(switches, commandLine, path, sizeof path);
        char line[256];
        FormatText(line, sizeof line, "Bad command line: %s", switches.Bad);
        Line(line);
        LogExitCode(ExitBadCommandLine);
        RunLog.Close();
    }
    return ExitBadCommandLine;
}

int Run(const TSwitches &switches, const char *commandLine, TOtherCopy other) {
    char logPath[MAX_PATH];
    const bool logOpen = OpenLog(switches, commandLine, logPath, sizeof logPath);
    // From here no box is shown: each is written to the log and answered.
    Os.MessageBoxA = &AnswerBox;

    TRun run{switches, switches.Mode == TRunMode::Silent, ReadPowerState(), false, false};
    // The run checks the power itself, once; the Start handler must not ask.
    PowerCheckSkipped = true;
    char power[32], line[160];
    PowerText(run.Power, power, sizeof power);
    FormatText(line, sizeof line, "Power: %s", power);
    Line(line);

    int code = ExitNothingToDo;
    if (other != TOtherCopy::None) {
        Line("VESKFlash is already running on this computer: nothing was sent to any drive.");
        code = DecideExitCode(Tally(run, true));
    } else {
        // Only the one copy that runs looks for the drives.
        Atapi.Discover();
        Application->SetTitle("VESKFlash");
        if (!Application->Initialize()) {
            // The window cannot be made without the common controls; nothing
            // was sent to any drive.
            code = ExitFailedBeforeWrite;
        } else {
            Form1 = new TForm1();
            Application->CreateForm(Form1, false);
            for (int i = 0; i < DriveAccount.Count; ++i) LogDrive(DriveAccount.Entries[i]);
            TreatDrives(run);
            int verified = 0;
            for (int i = 0; i < DriveAccount.Count; ++i)
                if (DriveAccount.Entries[i].Outcome == TOutcome::Verified) ++verified;
            if (run.Silent && switches.Restart && verified > 0) {
                Line("Restarting Windows (/r)");
                run.RestartStarted = Form1->RestartWindows();
            }
            code = DecideExitCode(Tally(run, false));
        }
    }

    if (switches.ReportPath[0]) {
        TRunReport report{};
        report.Mode = run.Silent ? "silent" : "check";
        report.CommandLine = commandLine;
        report.ExitCode = code;
        report.RestartStarted = run.RestartStarted;
        report.Power = &run.Power;
        report.LogPath = logPath;
        report.LogOpen = logOpen;
        if (WriteRunReport(switches.ReportPath, report)) {
            FormatText(line, sizeof line, "Report written to %s", switches.ReportPath);
        } else {
            FormatText(line, sizeof line, "Err:The report could not be written to %s", switches.ReportPath);
        }
        Line(line);
    }
    LogExitCode(code);
    RunLog.Close();
    delete Form1;
    return code;
}

}  // namespace Unattended
