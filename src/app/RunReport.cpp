/*
 * Writes the run report as one JSON object built in memory with TJsonText. The object holds the
 * program identity, mode, command line and exit code, the restart flags, a power block, the log
 * file, and then one object per drive-account entry in account order. The file is written only
 * when json.Ok() holds, and then through WriteFileReplacing, so an earlier report is replaced
 * whole or left as it was.
 */
#include "app/RunReport.h"
#include "app/DriveAccount.h"
#include "app/ExitCode.h"
#include "app/JsonReport.h"
#include "app/MainForm.h"

namespace {

// A field from a drive as it reported it, its trailing spaces trimmed:
// every byte goes to the JSON text, which escapes what it must.
void Field(TJsonText &json, const char *key, const char *field, int width) {
    // The length stops at width or at the first zero, since the fields need not be terminated:
    // "VESK    " with width 8 gives n 4 after trimming.
    int n = 0;
    while (n < width && field[n]) ++n;
    while (n > 0 && field[n - 1] == ' ') --n;
    json.Key(key);
    json.String(field, n);
}

// Writes one drive as an object; members with nothing known are written as null rather than left
// out.
void Drive(TJsonText &json, const TAccountEntry &e) {
    json.BeginObject();
    char text[32];
    TDriveAccount::Address(e, text, sizeof text);
    json.Key("address");
    json.String(text);
    Field(json, "vendor", e.Vendor, 8);
    Field(json, "product", e.Product, 16);
    Field(json, "revision", e.Revision, 4);
    json.Key("version_bytes");
    // Version bytes are reported only for drives that were opened (Device >= 0).
    if (e.Device >= 0) {
        TDriveAccount::VersionHex(e.Version, text, sizeof text);
        json.String(text);
    } else {
        json.Null();
    }
    json.Key("image_revision");
    // The image index is checked against ImageCount before use, and the revision is trimmed of
    // trailing spaces as Field does.
    if (e.Image >= 0 && e.Image < DriveAccount.ImageCount) {
        const TImageIdentity &image = DriveAccount.Images[e.Image];
        int n = lstrlenA(image.Revision);
        while (n > 0 && image.Revision[n - 1] == ' ') --n;
        json.String(image.Revision, n);
    } else {
        json.Null();
    }
    json.Key("decision");
    json.String(DecisionName(e.Decision));
    json.Key("outcome");
    if (e.Outcome == TOutcome::None) json.Null(); else json.String(OutcomeName(e.Outcome));
    json.Key("last_line");
    json.String(e.LastLine);
    json.EndObject();
}

}  // namespace

bool WriteRunReport(const char *path, const TRunReport &r) {
    TJsonText json;
    json.BeginObject();
    json.Key("program");
    json.String("VESKFlash");
    json.Key("version");
    json.String(ProgramVersion);
    json.Key("mode");
    json.String(r.Mode);
    json.Key("command_line");
    json.String(r.CommandLine ? r.CommandLine : "");
    json.Key("exit_code");
    json.Integer(r.ExitCode);
    json.Key("exit_name");
    json.String(ExitCodeName(r.ExitCode));

    // One drive whose outcome is Verified is enough to make restart_required true.
    int verified = 0;
    for (int i = 0; i < DriveAccount.Count; ++i)
        if (DriveAccount.Entries[i].Outcome == TOutcome::Verified) ++verified;
    json.Key("restart_required");
    json.Boolean(verified > 0);
    json.Key("restart_started");
    json.Boolean(r.RestartStarted);

    json.Key("power");
    json.BeginObject();
    char text[32];
    // r.Power must point to a state; it is read without a check.
    PowerText(*r.Power, text, sizeof text);
    json.Key("text");
    json.String(text);
    json.Key("source");
    json.String(!r.Power->Known ? "unknown" : r.Power->OnBattery ? "battery" : "AC");
    json.Key("percent");
    if (r.Power->Percent >= 0) json.Integer(r.Power->Percent); else json.Null();
    json.Key("low");
    // "low" is PowerTooLow, not the Low flag, so a computer on AC whose battery Windows flags low
    // reports false.
    json.Boolean(PowerTooLow(*r.Power));
    json.EndObject();

    json.Key("log_file");
    json.String(r.LogPath ? r.LogPath : "");
    json.Key("log_file_written");
    json.Boolean(r.LogOpen);

    json.Key("drives");
    json.BeginArray();
    for (int i = 0; i < DriveAccount.Count; ++i) Drive(json, DriveAccount.Entries[i]);
    json.EndArray();
    json.EndObject();
    return json.Ok() && WriteFileReplacing(path, json.Text(), json.Length());
}
