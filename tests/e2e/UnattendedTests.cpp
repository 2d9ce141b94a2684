// The unattended modes end to end: the program started with switches as a
// deployment tool starts it, nobody at the screen. One table of runs: each
// row a machine, a command line, the exit code, what the drive received,
// lines the log must hold and what the report must say. Rows marked Win98
// run the shipped VESKFlash.exe through the simulated ASPI layer (suite
// "unattended98", through win98.sh); the others the demo program on the NT
// path (suite "unattended-nt"). Each report is also read by the host's
// JSON parser (check-unattended-reports.py, with the expect.json written
// beside it here).
#include "Road.h"
#include <doctest/doctest.h>
#include <stdio.h>
#include <string>
#include <vector>

namespace {

// The drive the first carried image is for, at an older revision: its
// update is due.
const std::string OlderNt =
    "vendor = VESK\nproduct = PLM-6100X DVD RW\nrevision = 2.0\nbyte38 = 0x44\nbyte39 = 0x38\n"
    "capabilities = 8:2A A:3B B:13\nprogramming_ms = 4000\nexclusive_lock = free\n";
const std::string OlderAspi =
    "vendor = VESK\nproduct = PLM-6100X DVD RW\nrevision = 2.0\nbyte38 = 0x44\nbyte39 = 0x38\n"
    "capabilities = 8:2A A:08 B:00\nprogramming_ms = 1500\n";
// Already at the image's revision.
const std::string CurrentNt =
    "vendor = VESK\nproduct = PLM-6100X DVD RW\nrevision = 2.1\nbyte38 = 0x44\nbyte39 = 0x38\n"
    "capabilities = 8:2A A:3B B:13\nprogramming_ms = 4000\nexclusive_lock = free\n";
// The model with version bytes no carried image is built for.
const std::string OtherCodeNt =
    "vendor = VESK\nproduct = PLM-6100X DVD RW\nrevision = 2.0\nbyte38 = 0x44\nbyte39 = 0x37\n";
const std::string OtherModel =
    "vendor = VESK\nproduct = PLM-4820X CD-RW\nrevision = 1.06\nbyte38 = 0x43\nbyte39 = 0x32\n";
// A drive whose product identification holds a quote, a backslash, a
// control byte and a byte above 0x7F (INQUIRY bytes 16 to 23).
const std::string OddName =
    "vendor = VESK\nproduct = QxBxCxDxE\nrevision = 1.00\nbyte38 = 0x41\nbyte39 = 0x42\n"
    "inquiry = 11:22 13:5C 15:01 17:E9\n";

enum class TSent {
    Nothing,      // the drive never heard of the program (no trace at all)
    InquiryOnly,  // only the INQUIRY commands of discovery and of the version check
    NoCommit,     // commands, but no commit and no boot region write
    Updated,      // one commit; the drive holds the image
    Committed,    // one commit; the update then failed
};

struct TRow {
    const char *Name;
    bool Win98;
    std::string Drive;    // the drive's section ([drive D] or [device 0 0 0] is added)
    std::string Machine;  // machine settings (the demo: power)
    const char *Args;     // the log and the report switches are added unless the row has a bad line
    long Code;
    TSent Sent;
    std::vector<std::string> LogHas;  // texts of lines the log must hold (after the time stamp)
    std::string Expect;               // what the report must say (a JSON subset), "" no report
};

const char Applicable[] = "VESK PLM-6100X DVD RW 2.0, version bytes 44 38: applicable";
const char RestartCancel[] = "Box \"Warning\": Reboot this computer right now ? -> Cancel";
const char StartupOk[] =
    "Box \"WARNING\": This firmware updater only supports /  VESK    PLM-6100X DVD RW  / Do you want to continue ? -> OK";

std::string Drives(const std::string &objects) { return "\"drives\": [" + objects + "]"; }

const std::vector<TRow> &Rows() {
    // The boot region (block 0, 256 bytes at 0) already as the image has
    // it, so that the update writes nothing before its blocks.
    static std::string bootRegion;
    if (bootRegion.empty()) {
        const TImage image = CarriedImage(0);
        bootRegion = "memory = 0:0000";
        char hex[4];
        for (int i = 0; i < 256; ++i) {
            snprintf(hex, sizeof hex, " %02X", image.Block[0][i]);
            bootRegion += hex;
        }
        bootRegion += "\n";
    }
    const std::string ac = "power = ac\n";
    static const std::vector<TRow> rows = {
        {"older", false, OlderNt, ac, "/s", 3010, TSent::Updated,
         {StartupOk, std::string("Drive D: ") + Applicable, "Updating drive D:", "Flash Complete!!",
          "Firmware Verify ok!!", RestartCancel, "Drive D: verified"},
         "{\"program\": \"VESKFlash\", \"version\": \"1.0.3\", \"mode\": \"silent\", \"exit_code\": 3010,"
         " \"exit_name\": \"restart-required\", \"restart_required\": true, \"restart_started\": false,"
         " \"power\": {\"text\": \"AC\", \"source\": \"AC\", \"low\": false}, \"log_file_written\": true, " +
             Drives("{\"address\": \"D:\", \"vendor\": \"VESK\", \"product\": \"PLM-6100X DVD RW\","
                    " \"revision\": \"2.0\", \"version_bytes\": \"44 38\", \"image_revision\": \"2.1\","
                    " \"decision\": \"applicable\", \"outcome\": \"verified\", \"last_line\": \"Firmware Verify ok!!\"}") + "}"},
        {"carries", false, CurrentNt, ac, "/s", 0, TSent::InquiryOnly,
         {"Drive D: VESK PLM-6100X DVD RW 2.1, version bytes 44 38: carries"},
         "{\"exit_code\": 0, \"exit_name\": \"nothing-to-do\", \"restart_required\": false, " +
             Drives("{\"decision\": \"carries\", \"outcome\": \"skipped\", \"image_revision\": \"2.1\"}") + "}"},
        {"carries-forced", false, CurrentNt, ac, "/s /f", 3010, TSent::Updated, {"Firmware Verify ok!!"},
         "{\"exit_code\": 3010, " + Drives("{\"decision\": \"carries\", \"outcome\": \"verified\"}") + "}"},
        {"other-code", false, OtherCodeNt, ac, "/s", 11, TSent::InquiryOnly,
         {"Drive D: VESK PLM-6100X DVD RW 2.0, version bytes 44 37: other-code",
          "Box \"ERROR\": Can't find the device to upgrade !!"},
         "{\"exit_code\": 11, \"exit_name\": \"other-hardware-code\", " +
             Drives("{\"version_bytes\": \"44 37\", \"decision\": \"other-code\", \"outcome\": null}") + "}"},
        {"other-model", false, OtherModel, ac, "/s", 10, TSent::InquiryOnly,
         {"Drive D: VESK PLM-4820X CD-RW 1.06, version bytes 43 32: other-model"},
         "{\"exit_code\": 10, " + Drives("{\"decision\": \"other-model\", \"image_revision\": null}") + "}"},
        {"denied", false, "open_fails = 1\n", ac, "/s", 13, TSent::InquiryOnly,
         {"Drive D: could not be opened: denied"},
         "{\"exit_code\": 13, \"exit_name\": \"access-denied\", " +
             Drives("{\"address\": \"D:\", \"decision\": \"denied\", \"version_bytes\": null}") + "}"},
        {"held", false, OlderNt + "exclusive_lock = held\nlock_holder = DiscBurner\n", ac, "/s", 1618,
         TSent::InquiryOnly, {"Err:The drive is in use by DiscBurner !!", "Drive D: held by another program, nothing sent"},
         "{\"exit_code\": 1618, " +
             Drives("{\"decision\": \"held\", \"outcome\": \"skipped\","
                    " \"last_line\": \"Err:The drive is in use by DiscBurner !!\"}") + "}"},
        {"block-rejected", false, OlderNt + bootRegion + "fault = kind=FlashWriteBlock times=1 status=2 sense=5/24/00\n",
         ac, "/s", 1, TSent::NoCommit,
         {"Status:0x2 ; Err:Flash command(W) has problems.", "Err:Flash Fail!!", "Drive D: failed-before-write"},
         "{\"exit_code\": 1, " +
             Drives("{\"outcome\": \"failed-before-write\", \"last_line\": \"Err:Flash Fail!!\"}") + "}"},
        // Three reads come before the verification (the boot region, the
        // read that confirms its rewrite, block 1 at 0xE000); every read
        // of the verification fails.
        {"readback-fails", false,
         OlderNt + "fault = kind=ReadMemory38 times=3 status=0\nfault = kind=ReadMemory38 times=-1 status=2 sense=4/44/00\n",
         ac, "/s", 1603, TSent::Committed, {"Flash Complete!!", "Err:Verify NG !!", "Drive D: failed-after-write"},
         "{\"exit_code\": 1603, \"restart_required\": false, " +
             Drives("{\"outcome\": \"failed-after-write\", \"last_line\": \"Err:Verify NG !!\"}") + "}"},
        {"low-battery", false, OlderNt, "power = battery 18\n", "/s", 12, TSent::InquiryOnly,
         {"Power: battery 18%", "Err:The computer runs on a low battery (battery 18%): nothing is updated. Connect "
                                "the power adapter and run again."},
         "{\"exit_code\": 12, \"power\": {\"source\": \"battery\", \"percent\": 18, \"low\": true}, " +
             Drives("{\"decision\": \"applicable\", \"outcome\": \"skipped\"}") + "}"},
        {"low-battery-ignored", false, OlderNt, "power = battery 18\n", "/s /ignorepower", 3010, TSent::Updated,
         {"Firmware Verify ok!!"}, "{\"exit_code\": 3010}"},
        {"check-applicable", false, OlderNt, "power = battery 18\n", "/c", 2, TSent::InquiryOnly,
         {std::string("Drive D: ") + Applicable},
         "{\"mode\": \"check\", \"exit_code\": 2, \"exit_name\": \"would-update\", \"power\": {\"low\": true}, " +
             Drives("{\"decision\": \"applicable\", \"outcome\": \"would-update\"}") + "}"},
        {"check-carries", false, CurrentNt, ac, "/c", 0, TSent::InquiryOnly, {},
         "{\"mode\": \"check\", \"exit_code\": 0, " + Drives("{\"decision\": \"carries\", \"outcome\": \"skipped\"}") + "}"},
        {"check-other-code", false, OtherCodeNt, ac, "/c", 11, TSent::InquiryOnly, {}, "{\"exit_code\": 11}"},
        {"check-other-model", false, OtherModel, ac, "/c", 10, TSent::InquiryOnly, {}, "{\"exit_code\": 10}"},
        {"odd-name", false, OddName, ac, "/c", 10, TSent::InquiryOnly, {"Drive D: VESK Q\"B\\CDE 1.00, version bytes 41 42: other-model"},
         "{\"exit_code\": 10, " + Drives("{\"product\": \"Q\\\"B\\\\C\\u0001D\\u00e9E\"}") + "}"},
        {"restart", false, OlderNt, ac, "/s /r", 1641, TSent::Updated,
         {RestartCancel, "Restarting Windows (/r)"},
         "{\"exit_code\": 1641, \"exit_name\": \"restart-started\", \"restart_required\": true, \"restart_started\": true}"},
        {"restart-refused", false, OlderNt, ac + "restart_error = 1314\n", "/s /r", 3010, TSent::Updated,
         {"Restarting Windows (/r)", "Err:Windows did not restart; restart it yourself."},
         "{\"exit_code\": 3010, \"restart_required\": true, \"restart_started\": false}"},
        // A log that cannot be opened does not stop the run; the report says so.
        {"log-unopenable", false, CurrentNt, ac, "/s \"/l=Z:\\no such folder\\v.log\"", 0, TSent::InquiryOnly, {},
         "{\"exit_code\": 0, \"log_file\": \"Z:\\\\no such folder\\\\v.log\", \"log_file_written\": false}"},
        // No /l: the log goes to the Temp folder of the Windows directory.
        {"bad-switch", false, OlderNt, ac, "/s /x", 87, TSent::Nothing,
         {"Bad command line: unknown switch: /x"}, ""},

        {"aspi-older", true, OlderAspi, "", "/s", 3010, TSent::Updated,
         {std::string("Drive 0:0:0 ") + Applicable, "Firmware Verify ok!!", RestartCancel},
         "{\"exit_code\": 3010, " +
             Drives("{\"address\": \"0:0:0\", \"decision\": \"applicable\", \"outcome\": \"verified\"}") + "}"},
        {"aspi-boot-region-refused", true, OlderAspi + "memory_writes = rejected 4/44/00\n", "", "/s", 1,
         TSent::NoCommit, {"Err:Boot region write failed !!"},
         "{\"exit_code\": 1, " + Drives("{\"outcome\": \"failed-before-write\"}") + "}"},
        {"aspi-readback-fails", true,
         OlderAspi + "fault = kind=ReadMemory32 times=3 status=0\nfault = kind=ReadMemory32 times=-1 status=2 sense=4/44/00\n",
         "", "/s", 1603, TSent::Committed, {"Err:Verify NG !!"}, "{\"exit_code\": 1603}"},
        {"aspi-check", true, OlderAspi, "", "/c", 2, TSent::InquiryOnly, {}, "{\"exit_code\": 2}"},
        {"aspi-other-model", true, OtherModel, "", "/s", 10, TSent::InquiryOnly, {}, "{\"exit_code\": 10}"},
        {"aspi-bad-switch", true, OlderAspi, "", "/c /C", 87, TSent::Nothing, {}, ""},
    };
    return rows;
}

// The lines of a log file, each without its time stamp ("YYYY-MM-DD HH:MM:SS ").
std::vector<std::string> LogTexts(const std::string &path) {
    const std::vector<BYTE> bytes = ReadFileBytes(path);
    std::vector<std::string> out;
    std::string line;
    for (BYTE b : bytes) {
        if (b == '\r') continue;
        if (b == '\n') {
            out.push_back(line.size() > 20 ? line.substr(20) : std::string());
            line.clear();
        } else {
            line += static_cast<char>(b);
        }
    }
    return out;
}

std::string WindowsTempLog() {
    char windows[MAX_PATH] = {};
    GetWindowsDirectoryA(windows, sizeof windows);
    return std::string(windows) + "\\Temp\\VESKFlash.log";
}

// Some line begins with text (a box's line goes on with its further lines).
bool Contains(const std::vector<std::string> &lines, const std::string &text) {
    for (const std::string &l : lines)
        if (l.compare(0, text.size(), text) == 0) return true;
    return false;
}

// One run of a row, its folder named after it.
struct TRowRun {
    explicit TRowRun(const TRow &row) : Row(row), Folder(FreshFolder(std::string("unattended-") + row.Name)) {
        const std::string scenario = Folder + "\\scenario.txt";
        std::string text;
        if (row.Win98) {
            text = "adapters = 1\ntrace = " + Folder + "\\trace.txt\nsummary = " + Folder + "\\summary.txt\n" +
                   "[device 0 0 0]\ntype = 5\n" + row.Drive;
        } else {
            text = row.Machine + "[drive D]\n" + row.Drive;
        }
        REQUIRE(WriteTextFile(scenario, text));
        std::vector<std::pair<std::string, std::string>> env = {{"VESK_SIM_SCENARIO", scenario}};
        if (!row.Win98) env.push_back({"VESK_SIM_OUTPUT", Folder});
        // A row that names its own log leaves it unread.
        OwnLog = std::string(row.Args).find("/l=") != std::string::npos;
        Log = row.Code == 87 ? WindowsTempLog() : Folder + "\\run.log";
        std::string args = row.Args;
        if (!OwnLog && row.Code != 87) args += " \"/l=" + Log + "\"";
        if (row.Code != 87) args += " \"/report=" + Folder + "\\report.json\"";
        if (!row.Expect.empty()) REQUIRE(WriteTextFile(Folder + "\\expect.json", row.Expect));
        REQUIRE(Program.Start(row.Win98 ? ProductExe() : DemoExe(), env, args));
    }
    const TRow &Row;
    std::string Folder, Log;
    bool OwnLog = false;
    TProgram Program;
    std::string Device() const { return Row.Win98 ? "0:0:0" : "D:"; }
};

void CheckSent(const TRowRun &run) {
    const TTrace trace = ReadTrace(run.Folder + "\\trace.txt");
    if (run.Row.Sent == TSent::Nothing) {
        // The simulated machine (or ASPI layer) was never even reached.
        CHECK_FALSE(trace.Read);
        return;
    }
    REQUIRE(trace.Read);
    // The restart request (the demo machine writes it down) only with /r.
    if (!run.Row.Win98)
        CHECK(trace.HasLineEnding(" restart flags=2 privilege=SeShutdownPrivilege token_access=28") ==
              (std::string(run.Row.Args).find("/r") != std::string::npos));
    const std::vector<std::string> kinds = trace.KindsOf(run.Device());
    if (run.Row.Sent == TSent::InquiryOnly) {
        for (const std::string &k : kinds) CHECK(k == "Inquiry");
        return;
    }
    const size_t commits = trace.Of(run.Device(), "FlashCommit").size();
    if (run.Row.Sent == TSent::NoCommit) {
        CHECK(commits == 0);
        CHECK(trace.Of(run.Device(), "FlashRetry").empty());
        CHECK(trace.Of(run.Device(), "WriteMemory").empty() == (run.Row.Name == std::string("block-rejected")));
        return;
    }
    CHECK(commits == 1);
    if (run.Row.Sent == TSent::Updated) {
        const TSummary summary = ReadSummary(run.Folder + "\\summary.txt");
        REQUIRE(summary.Drives.count(run.Device()) == 1);
        CheckMemorySums(summary.Drives.at(run.Device()), CarriedImage(0));
    }
}

void RunRow(const TRow &row) {
    const std::string name = row.Name;
    CAPTURE(name);
    TRowRun run(row);
    const bool sawWindow = run.Program.WaitEndSeeingWindow(UpdateLimitMs);
    CHECK_FALSE(sawWindow);
    CHECK(run.Program.WaitExit(0) == row.Code);

    CheckSent(run);
    if (run.OwnLog) return;
    const std::vector<std::string> log = LogTexts(run.Log);
    REQUIRE_FALSE(log.empty());
    // The last line: the exit code with its meaning.
    const std::string last = "Exit code " + std::to_string(row.Code) + " (";
    CHECK(log.back().compare(0, last.size(), last) == 0);
    for (const std::string &text : row.LogHas) {
        CAPTURE(text);
        CHECK(Contains(log, text));
    }
    // A bad command line: its line, then the exit code, at the end of the
    // log (the shared default log holds earlier runs' lines too).
    if (row.Code == 87 && !row.LogHas.empty()) {
        REQUIRE(log.size() >= 2);
        CHECK(log[log.size() - 2] == row.LogHas[0]);
    }
    if (row.Code != 87) CHECK(Contains(log, std::string("Command line: \"") + (row.Win98 ? ProductExe() : DemoExe()) +
                                                "\" " + row.Args + " \"/l=" + run.Log + "\" \"/report=" +
                                                run.Folder + "\\report.json\""));
    if (!row.Expect.empty()) {
        const std::vector<BYTE> report = ReadFileBytes(run.Folder + "\\report.json");
        const std::string text(report.begin(), report.end());
        CHECK(text.find("\"exit_code\": " + std::to_string(row.Code) + ",") != std::string::npos);
        CHECK(ReadFileBytes(run.Folder + "\\report.json.tmp").empty());
    }
}

void RunRows(bool win98) {
    for (const TRow &row : Rows()) {
        if (row.Win98 != win98) continue;
        SUBCASE(row.Name) { RunRow(row); }
    }
}

}  // namespace

TEST_SUITE("unattended-nt") {

TEST_CASE("Unattended runs on the NT path (demo program): exit code, what the drive got, the log, the report") {
    RunRows(false);
}

TEST_CASE("Unattended: a second copy while the first updates ends 1618 having sent nothing; the first ends 3010") {
    TRow first = {"first-copy", false, OlderNt + "programming_ms = 8000\n", "power = ac\n", "/s", 3010, TSent::Updated,
                  {"Firmware Verify ok!!"}, "{\"exit_code\": 3010}"};
    TRow second = {"second-copy", false, OlderNt, "power = ac\n", "/s", 1618, TSent::InquiryOnly,
                   {"VESKFlash is already running on this computer: nothing was sent to any drive."},
                   "{\"exit_code\": 1618, \"exit_name\": \"retry-later\", \"drives\": []}"};
    TRowRun one(first);
    // The first is writing the drive when the second starts.
    REQUIRE(WaitFor([&] { return Contains(LogTexts(one.Log), "Flashing .."); }, StartLimitMs));
    TRowRun two(second);
    CHECK_FALSE(two.Program.WaitEndSeeingWindow(StartLimitMs));
    CHECK(two.Program.WaitExit(0) == 1618);
    CHECK(Contains(LogTexts(two.Log), second.LogHas[0]));
    // The second copy's machine was installed (the mutex is its first
    // question) but no drive heard from it.
    const TTrace trace = ReadTrace(two.Folder + "\\trace.txt");
    CHECK(trace.Read);
    CHECK(trace.Commands.empty());
    CHECK(one.Program.Running());

    CHECK_FALSE(one.Program.WaitEndSeeingWindow(UpdateLimitMs));
    CHECK(one.Program.WaitExit(0) == 3010);
    CheckSent(one);
}

TEST_CASE("Unattended: the window, started while another session's copy runs, says so and ends 0 having sent nothing") {
    // This process plays the copy of another session (or of the system
    // account): it holds the machine-wide mutex only.
    HANDLE elsewhere = CreateMutexA(nullptr, FALSE, "Global\\VESKFlash.Running");
    REQUIRE(elsewhere != nullptr);
    REQUIRE(GetLastError() != ERROR_ALREADY_EXISTS);
    const std::string folder = FreshFolder("unattended-running-elsewhere");
    TProgram program;
    REQUIRE(program.Start(DemoExe(), {{"VESK_SIM_SCENARIO", ""}, {"VESK_SIM_OUTPUT", folder}}));
    HWND box = program.WaitBox(StartLimitMs);
    REQUIRE(box != nullptr);
    const TBox b = ReadBox(box);
    CHECK(b.Caption == "VESKFlash");
    CHECK(b.Text == "VESKFlash is already running on this computer, for another user or an update service.\n\n"
                    "Try again when it has finished.");
    CHECK(AnswerBox(box, IDOK));
    CHECK(program.WaitExit(StartLimitMs) == 0);
    CloseHandle(elsewhere);
    const TTrace trace = ReadTrace(folder + "\\trace.txt");
    CHECK(trace.Read);
    CHECK(trace.Commands.empty());
}

TEST_CASE("Unattended: /? shows the switches and the exit codes, then ends 0") {
    TProgram program;
    REQUIRE(program.Start(DemoExe(), {{"VESK_SIM_SCENARIO", ""}, {"VESK_SIM_OUTPUT", ""}}, "/?"));
    HWND box = program.WaitBox(StartLimitMs);
    REQUIRE(box != nullptr);
    const TBox b = ReadBox(box);
    CHECK(b.Caption == "VESKFlash");
    for (const char *text : {"/s", "/c", "/l=FILE", "/report=FILE", "/f", "/r", "/ignorepower", "3010", "1641",
                             "1618", "1603", "87", "13"})
        CHECK(b.Text.find(text) != std::string::npos);
    CHECK(AnswerBox(box, IDOK));
    CHECK(program.WaitExit(StartLimitMs) == 0);
}

}  // TEST_SUITE

TEST_SUITE("unattended98") {

TEST_CASE("Unattended runs of VESKFlash.exe on Windows 98 (ASPI): exit code, what the drive got, the log, the report") {
    OSVERSIONINFOA v = {};
    v.dwOSVersionInfoSize = sizeof v;
    GetVersionExA(&v);
    REQUIRE_MESSAGE(v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS, "not a Windows 98 prefix: run through win98.sh");
    RunRows(true);
}

}  // TEST_SUITE
