// The demo program, VESKFlash-sim.exe: the program on a simulated NT
// machine in real time, reached through pass-through on drive letters, and
// the single-instance rule between two running programs.
#include "Road.h"
#include <doctest/doctest.h>
#include <algorithm>
#include <string>

namespace {

// One run of the demo program writing what its drives saw to a fresh
// folder; scenario: a scenario file's text, or empty for the built-in
// machine (D: the image's drive, E: another model); planted: a copy of the
// program among planted DLLs (Road.h).
struct TDemoRun {
    TDemoRun(const char *name, const std::string &scenario = "", bool planted = false)
        : Folder(FreshFolder(name)) {
        std::string file;
        if (!scenario.empty()) {
            file = Folder + "\\scenario.txt";
            REQUIRE(WriteTextFile(file, scenario));
        }
        std::vector<std::pair<std::string, std::string>> env = {{"VESK_SIM_SCENARIO", file},
                                                                 {"VESK_SIM_OUTPUT", Folder}};
        std::string exe = DemoExe();
        if (planted) {
            exe = PlantBeside(Folder, exe);
            REQUIRE_MESSAGE(PlantedOverridesInForce(), "WINEDLLOVERRIDES does not name the planted DLLs");
        }
        REQUIRE(Program.Start(exe, env));
        Scenario = file.empty() ? "(built in)" : file;
    }
    // Read once the program has ended.
    TTrace Trace() const {
        TTrace t = ReadTrace(Folder + "\\trace.txt");
        REQUIRE_FALSE(t.Lines.empty());
        CHECK(t.Lines.front() == "scenario " + Scenario);
        CHECK(t.HasLineEnding(" ended"));
        return t;
    }
    TSummary Summary() const { return ReadSummary(Folder + "\\summary.txt"); }
    std::vector<BYTE> Memory(char letter) const {
        return ReadFileBytes(Folder + "\\memory-" + letter + ".bin");
    }
    std::string Folder, Scenario;
    TProgram Program;
};

// Memory as the drive holds it: blocks of 64 KiB, erased (0xFF) except
// for the given bytes of the image at the start of each block.
std::vector<BYTE> ErasedWith(const TImage &image, const WORD (&lengths)[8]) {
    std::vector<BYTE> m(8 * 65536, 0xFF);
    for (int i = 0; i < 8; ++i)
        std::copy(image.Block[i], image.Block[i] + lengths[i], m.begin() + i * 65536);
    return m;
}

// The first place where two memories differ, as "block:address", or "".
std::string FirstDifference(const std::vector<BYTE> &a, const std::vector<BYTE> &b) {
    if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    for (size_t k = 0; k < a.size(); ++k)
        if (a[k] != b[k]) return std::to_string(k / 65536) + ":" + std::to_string(k % 65536);
    return "";
}

const WORD Nothing[8] = {};

// The first (or last) line of the trace holding text; -1 when none.
long LineOf(const TTrace &t, const std::string &text, bool last = false) {
    long found = -1;
    for (size_t i = 0; i < t.Lines.size(); ++i) {
        if (t.Lines[i].find(text) == std::string::npos) continue;
        found = static_cast<long>(i);
        if (!last) break;
    }
    return found;
}

// The guard around the update in the trace of a run that reached the
// restart question: the drive locked and the machine kept awake and from
// shutting down before the update's first command (the first probe), all
// of it undone after its last, and only then the question.
void CheckGuardedUpdate(const TTrace &t) {
    const long lock = LineOf(t, " D: lock caller=VESKFlash flags=1 error=0");
    const long awake = LineOf(t, " execution_state flags=80000001");
    const long block = LineOf(t, " shutdown_block on");
    const long first = LineOf(t, " D: ModeSenseCapabilities ");
    const long last = LineOf(t, " D: ReadMemory", true);
    const long unblock = LineOf(t, " shutdown_block off");
    const long asleep = LineOf(t, " execution_state flags=80000000");
    const long unlock = LineOf(t, " D: unlock error=0");
    const long question = LineOf(t, " question Reboot this computer right now ?");
    CHECK(lock >= 0);
    CHECK(lock < awake);
    CHECK(awake < block);
    CHECK(block < first);
    CHECK(last < unblock);
    CHECK(unblock < asleep);
    CHECK(asleep < unlock);
    CHECK(unlock < question);
}

// Start pressed on the idle window, and the update ends verified: the
// restart question is the first box, the log's last lines say so.
HWND VerifiedToRestartQuestion(TProgram &program, const TMainWindow &w) {
    HWND box = RunUpdate(program, w);
    REQUIRE_MESSAGE(box != nullptr, "no restart question");
    CHECK(ReadBox(box).Text == "Reboot this computer right now ?");
    CHECK(AfterNotice(w.LogLines()) ==
          std::vector<std::string>{"Flashing ..", "Flash Complete!!", "Firmware Verify ok!!"});
    return box;
}

std::string ReadScenario(const char *name) {
    const std::vector<BYTE> bytes = ReadFileBytes(std::string(VESK_DEMO_SCENARIOS) + "/" + name);
    REQUIRE_FALSE(bytes.empty());
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

TEST_SUITE("nt") {

TEST_CASE("Demo program: a complete update of D: through pass-through, the restart accepted; E: is not offered") {
    TDemoRun run("demo-complete");
    AnswerConfirmation(run.Program, IDOK);
    const TMainWindow w = IdleWindow(run.Program, {ImageDriveName});
    HWND box = VerifiedToRestartQuestion(run.Program, w);
    CHECK(ReadBox(box).Caption == "Warning");
    // OK: the program asks Windows to restart; the simulated Windows ends
    // the program as a restart would.
    CHECK(AnswerBox(box, IDOK));
    CHECK(run.Program.WaitExit(StartLimitMs) == 0);

    const TImage image = CarriedImage(0);
    const TTrace trace = run.Trace();
    CheckDownloadTrace(trace, "D:", image, "ReadMemory38");
    CHECK(trace.KindsOf("E:") == std::vector<std::string>{"Inquiry"});
    CHECK(trace.HasLineEnding(" restart flags=2 privilege=SeShutdownPrivilege token_access=28"));
    CheckGuardedUpdate(trace);

    CHECK(FirstDifference(run.Memory('D'), ErasedWith(image, image.BlockLength)) == "");
    CHECK(FirstDifference(run.Memory('E'), ErasedWith(image, Nothing)) == "");
    TSummary s = run.Summary();
    CHECK(s.Drives["D:"].Commits == 1);
    CHECK(s.Machine["restarts"] == 1);
    CHECK(s.Machine["buffers_out"] == 0);
}

TEST_CASE("Demo program: the drive picked in the list fails a block write; the download stops, nothing is programmed") {
    // Two drives the image fits; the second (F:, revision 2.0) fails its
    // second block.
    const std::string fits =
        "vendor = VESK\nproduct = PLM-6100X DVD RW\nbyte38 = 0x44\nbyte39 = 0x38\n"
        "capabilities = 8:2A A:3B B:13\nprogramming_ms = 1000\n";
    TDemoRun run("demo-fault", "[drive D]\nrevision = 2.1\n" + fits +
                                   "[drive F]\nrevision = 2.0\n" + fits +
                                   "fault = kind=FlashWriteBlock times=1 status=0\n"
                                   "fault = kind=FlashWriteBlock times=1 status=2 sense=3/0C/00\n");
    AnswerConfirmation(run.Program, IDOK);
    const std::string second = "VESK    PLM-6100X DVD RW 2.0 ";
    const TMainWindow w = IdleWindow(run.Program, {ImageDriveName, second});
    REQUIRE(w.PickDrive(1));
    CHECK(WaitFor([&] { return w.StatusText() == second; }, StartLimitMs));
    CHECK(w.DriveListText() == second);

    HWND box = RunUpdate(run.Program, w);
    CHECK_MESSAGE(box == nullptr, "a box after a failed download: ", ReadBox(box).Text);
    CHECK(WaitIdleAgain(w));
    CHECK(AfterNotice(w.LogLines()) == std::vector<std::string>{
                                          "Flashing ..", "Status:0x2 ; Err:Flash command(W) has problems.",
                                          "Err:Flash Fail!!"});
    CHECK(ExitProgram(run.Program, w) == 0);

    const TTrace trace = run.Trace();
    const std::vector<TTraceCommand> blocks = trace.Of("F:", "FlashWriteBlock");
    REQUIRE(blocks.size() == 2);
    CHECK(blocks[0].Status == 0);
    CHECK(blocks[1].Status == 2);
    CHECK(trace.Of("F:", "FlashCommit").empty());
    CHECK(trace.Of("F:", "FlashRetry").empty());
    CHECK(trace.Of("D:", "FlashWriteBlock").empty());

    // Only the boot region (256 bytes at block 0, address 0) was rewritten,
    // before the download; the download itself programmed nothing.
    const TImage image = CarriedImage(0);
    const WORD bootRegion[8] = {0x100};
    CHECK(FirstDifference(run.Memory('F'), ErasedWith(image, bootRegion)) == "");
    CHECK(FirstDifference(run.Memory('D'), ErasedWith(image, Nothing)) == "");
    TSummary s = run.Summary();
    CHECK(s.Drives["F:"].Commits == 0);
    CHECK(s.Machine["buffers_out"] == 0);
}

TEST_CASE("A second instance started while one runs ends with 0, shows no window, and leaves the first alone") {
    TDemoRun first("instance-first");
    HWND box = first.Program.WaitBox(StartLimitMs);
    REQUIRE(box != nullptr);

    TDemoRun second("instance-second");
    const bool sawWindow = second.Program.WaitEndSeeingWindow(StartLimitMs);
    CHECK(second.Program.WaitExit(0) == 0);
    CHECK_FALSE(sawWindow);
    // It found the other instance before anything else: it opened no
    // drive and sent no command.
    const TTrace trace = second.Trace();
    CHECK(trace.Commands.empty());
    CHECK(LineOf(trace, " open ") == -1);
    CHECK(trace.Lines.size() == 2);  // the scenario line and "ended"

    // The first goes on as if nothing happened.
    CHECK(IsWindowVisible(box));
    CHECK(ReadBox(box).Text == ConfirmationText);
    REQUIRE(AnswerBox(box, IDOK));
    const TMainWindow w = IdleWindow(first.Program, {ImageDriveName});
    CHECK(ExitProgram(first.Program, w) == 0);
}

TEST_CASE("Demo program: a drive held by another program gets no command, and the log names the holder") {
    TDemoRun run("demo-drive-held", ReadScenario("drive-held.txt"));
    AnswerConfirmation(run.Program, IDOK);
    const TMainWindow w = IdleWindow(run.Program, {ImageDriveName});
    TMainWindow::Click(w.StartButton);
    const std::vector<std::string> refused = {"Err:The drive is in use by DiscBurner !!"};
    CHECK(WaitFor([&] { return AfterNotice(w.LogLines()) == refused; }, StartLimitMs));
    CHECK(WaitIdleAgain(w));
    // A second press asks again, and is refused again.
    TMainWindow::Click(w.StartButton);
    CHECK(WaitFor([&] { return AfterNotice(w.LogLines()).size() == 2; }, StartLimitMs));
    CHECK(AfterNotice(w.LogLines()) == std::vector<std::string>{refused[0], refused[0]});
    CHECK(ExitProgram(run.Program, w) == 0);

    const TTrace trace = run.Trace();
    // The start-up's INQUIRYs (the drive search, the matching), then nothing.
    CHECK(trace.KindsOf("D:") == std::vector<std::string>{"Inquiry", "Inquiry"});
    const long inquiry = LineOf(trace, " D: Inquiry ", true);
    const long lock = LineOf(trace, " D: lock caller=VESKFlash flags=1 error=5");
    CHECK(inquiry < lock);
    CHECK(LineOf(trace, " D: lock_query error=0") > lock);
    CHECK(LineOf(trace, " execution_state ") == -1);
    CHECK(LineOf(trace, " shutdown_block ") == -1);
    CHECK(LineOf(trace, " D: unlock ") == -1);
}

TEST_CASE("Demo program: a boot region the drive does not keep stops the update before the download") {
    TDemoRun run("demo-boot-region", ReadScenario("boot-region-not-kept.txt"));
    AnswerConfirmation(run.Program, IDOK);
    const TMainWindow w = IdleWindow(run.Program, {ImageDriveName});
    TMainWindow::Click(w.StartButton);
    const std::vector<std::string> failed = {"Err:Boot region write failed !!"};
    CHECK(WaitFor([&] { return AfterNotice(w.LogLines()) == failed; }, UpdateLimitMs));
    CHECK(WaitIdleAgain(w));
    CHECK(run.Program.Box() == nullptr);
    CHECK(ExitProgram(run.Program, w) == 0);

    // The comparison, the rewrite, the read that found it not kept; then
    // nothing more reached the drive.
    const std::vector<std::string> kinds = run.Trace().KindsOf("D:");
    REQUIRE(kinds.size() >= 5);
    CHECK(std::vector<std::string>(kinds.end() - 5, kinds.end()) ==
          std::vector<std::string>{"ReadBootDescriptor", "ReadMemory38", "WriteMemory", "WriteMemory", "ReadMemory38"});
    CHECK(run.Trace().Of("D:", "FlashWriteBlock").empty());
    const TImage image = CarriedImage(0);
    CHECK(FirstDifference(run.Memory('D'), ErasedWith(image, Nothing)) == "");
    CHECK(run.Summary().Drives["D:"].Commits == 0);
}

TEST_CASE("Demo program: the window answers during the long waits and refuses shutdown until the update is over") {
    // The commit is rejected once and retried: 15 s of waiting follow. The
    // drive programs for 20 s, so the completion poll goes on afterwards.
    TDemoRun run("demo-busy",
                 "[drive D]\nvendor = VESK\nproduct = PLM-6100X DVD RW\nrevision = 2.1\n"
                 "byte38 = 0x44\nbyte39 = 0x38\ncapabilities = 8:2A A:3B B:13\n"
                 "exclusive_lock = free\nreject_commit = 1 5/24/00\nprogramming_ms = 20000\n");
    AnswerConfirmation(run.Program, IDOK);
    const TMainWindow w = IdleWindow(run.Program, {ImageDriveName});
    const std::string tracePath = run.Folder + "\\trace.txt";
    auto lastCommand = [&]() {
        const TTrace t = ReadTrace(tracePath);
        return t.Commands.empty() ? TTraceCommand() : t.Commands.back();
    };
    TMainWindow::Click(w.StartButton);

    // In the 15 s wait after the retry: WM_NULL is answered at once.
    REQUIRE(WaitFor([&] { return lastCommand().Kind == "FlashRetry"; }, UpdateLimitMs));
    Sleep(2000);
    DWORD_PTR answer = 1;
    const DWORD sent = GetTickCount();
    const LRESULT got = SendMessageTimeoutA(w.Form, WM_NULL, 0, 0, SMTO_NORMAL, 1000, &answer);
    const DWORD took = GetTickCount() - sent;
    CHECK(got != 0);
    CHECK(took < 1000);
    CHECK(lastCommand().Kind == "FlashRetry");  // still waiting

    // In the completion poll: shutting down is refused.
    REQUIRE(WaitFor([&] {
        const TTraceCommand c = lastCommand();
        return c.Kind == "TestUnitReady" && c.Status == 2;
    }, UpdateLimitMs));
    answer = 1;
    CHECK(SendMessageTimeoutA(w.Form, WM_QUERYENDSESSION, 0, 0, SMTO_NORMAL, 5000, &answer) != 0);
    CHECK(answer == 0);

    // At the restart question, and after it, it is allowed.
    HWND box = nullptr;
    REQUIRE(WaitFor([&] { return (box = run.Program.Box()) != nullptr; }, UpdateLimitMs));
    CHECK(ReadBox(box).Text == "Reboot this computer right now ?");
    answer = 0;
    CHECK(SendMessageTimeoutA(w.Form, WM_QUERYENDSESSION, 0, 0, SMTO_NORMAL, 5000, &answer) != 0);
    CHECK(answer == 1);
    CHECK(AnswerBox(box, IDCANCEL));
    CHECK(WaitIdleAgain(w));
    answer = 0;
    CHECK(SendMessageTimeoutA(w.Form, WM_QUERYENDSESSION, 0, 0, SMTO_NORMAL, 5000, &answer) != 0);
    CHECK(answer == 1);
    CHECK(AfterNotice(w.LogLines()) ==
          std::vector<std::string>{"Flashing ..", "Flash Complete!!", "Firmware Verify ok!!"});
    CHECK(ExitProgram(run.Program, w) == 0);
    CheckGuardedUpdate(run.Trace());
}

TEST_CASE("Demo program: the drive resets after the commit and comes back at D:; the update ends verified without an error box") {
    TDemoRun run("demo-drive-resets", ReadScenario("drive-resets.txt"));
    AnswerConfirmation(run.Program, IDOK);
    const TMainWindow w = IdleWindow(run.Program, {ImageDriveName});
    // The first box after Start is the restart question: no error box came before it.
    HWND box = VerifiedToRestartQuestion(run.Program, w);
    CHECK(AnswerBox(box, IDCANCEL));
    CHECK(WaitIdleAgain(w));
    CHECK(ExitProgram(run.Program, w) == 0);

    const TTrace trace = run.Trace();
    // Two questions in all: the confirmation and the restart.
    int questions = 0;
    for (const std::string &line : trace.Lines)
        if (line.find(" question ") != std::string::npos) ++questions;
    CHECK(questions == 2);
    // Away after the commit, then found again at D:, locked again, and the
    // reset reported to the first command on the new handle.
    const long commit = LineOf(trace, " D: FlashCommit ");
    const long away = LineOf(trace, " open \\\\.\\D: failed");
    const long back = LineOf(trace, " open \\\\.\\D: ok", true);
    const long relock = LineOf(trace, " D: lock caller=VESKFlash flags=1 error=0", true);
    const long attention = LineOf(trace, " sense=06/29/00");
    CHECK(commit >= 0);
    CHECK(commit < away);
    CHECK(away < back);
    CHECK(back < relock);
    CHECK(back < attention);
    CHECK(LineOf(trace, " D: unlock error=0") > relock);
    CheckGuardedUpdate(trace);
    const TImage image = CarriedImage(0);
    CHECK(FirstDifference(run.Memory('D'), ErasedWith(image, image.BlockLength)) == "");
}

TEST_CASE("Demo program: the drive resets after the commit and comes back at F:; it is found there and verified") {
    TDemoRun run("demo-drive-moves", ReadScenario("drive-moves.txt"));
    AnswerConfirmation(run.Program, IDOK);
    const TMainWindow w = IdleWindow(run.Program, {ImageDriveName});
    HWND box = VerifiedToRestartQuestion(run.Program, w);
    CHECK(AnswerBox(box, IDCANCEL));
    CHECK(WaitIdleAgain(w));
    CHECK(ExitProgram(run.Program, w) == 0);

    // Away after the commit, then found at F:, locked again there, and the
    // reset reported to the first command on the new handle; nothing more
    // went to D:.
    const TTrace trace = run.Trace();
    const long commit = LineOf(trace, " D: FlashCommit ");
    const long back = LineOf(trace, " open \\\\.\\F: ok");
    const long relock = LineOf(trace, " F: lock caller=VESKFlash flags=1 error=0");
    const long attention = LineOf(trace, " F: TestUnitReady");
    CHECK(commit >= 0);
    CHECK(commit < back);
    CHECK(back < relock);
    CHECK(back < attention);
    CHECK(LineOf(trace, " D: ", true) < back);
    // The lock taken again at F: is given back there, before the question.
    const long unlock = LineOf(trace, " F: unlock error=0");
    CHECK(unlock > relock);
    CHECK(unlock < LineOf(trace, " question Reboot this computer right now ?"));
    const TImage image = CarriedImage(0);
    CHECK(FirstDifference(run.Memory('F'), ErasedWith(image, image.BlockLength)) == "");
}

}  // TEST_SUITE

// Run with WINEDLLOVERRIDES naming the planted DLLs (tests/e2e/CMakeLists.txt).
TEST_SUITE("plantednt") {

TEST_CASE("Demo program: run from a folder of planted DLLs, the program loads none of them; the update verifies") {
    TDemoRun run("demo-planted", "", true);
    AnswerConfirmation(run.Program, IDOK);
    const TMainWindow w = IdleWindow(run.Program, {ImageDriveName});
    HWND box = VerifiedToRestartQuestion(run.Program, w);
    CHECK(AnswerBox(box, IDOK));
    CHECK(run.Program.WaitExit(StartLimitMs) == 0);

    const TImage image = CarriedImage(0);
    CheckDownloadTrace(run.Trace(), "D:", image, "ReadMemory38");
    CHECK(FirstDifference(run.Memory('D'), ErasedWith(image, image.BlockLength)) == "");
    CHECK(PlantedMarks(run.Folder) == std::vector<std::string>{});
    CHECK(PlantedMarkWorks(run.Folder));
}

}  // TEST_SUITE

// Run with comctl32 disabled (tests/e2e/CMakeLists.txt).
TEST_SUITE("nocomctl32") {

TEST_CASE("Demo program where the common controls cannot be loaded: \"COMCTL32.DLL not found\", no window, exit code 0") {
    char overrides[1024] = {};
    GetEnvironmentVariableA("WINEDLLOVERRIDES", overrides, sizeof overrides);
    REQUIRE_MESSAGE(std::string(overrides).find("comctl32=d") != std::string::npos,
                    "WINEDLLOVERRIDES does not disable comctl32: ", overrides);
    TDemoRun run("demo-nocomctl32");
    HWND box = run.Program.WaitBox(StartLimitMs);
    REQUIRE(box != nullptr);
    const TBox b = ReadBox(box);
    CHECK(b.Caption == "VESKFlash");
    CHECK(b.Text == "COMCTL32.DLL not found");
    CHECK(run.Program.MainWindow() == nullptr);
    CHECK(AnswerBox(box, IDOK));
    CHECK(run.Program.WaitExit(StartLimitMs) == 0);
    // The drives were looked for before; nothing more reached them.
    CHECK(run.Trace().KindsOf("D:") == std::vector<std::string>{"Inquiry"});
}

}  // TEST_SUITE
