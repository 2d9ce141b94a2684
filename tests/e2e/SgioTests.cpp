// VESKFlash.exe itself on the NT path, through Wine's own pass-through: the
// program's SCSI_PASS_THROUGH_DIRECT requests go to Wine's ntdll, which
// checks them and hands them to Linux's SCSI generic interface (SG_IO),
// where the simulated drive below Wine answers (sim/sgio/). Nothing of the
// program is replaced. These tests run in a prefix whose D: is that drive
// (sgio.sh makes it and preloads the drive's library).
#include "Road.h"
#include <doctest/doctest.h>
#include <functional>
#include <stdio.h>
#include <string.h>

namespace {

// The Linux name of a Windows path, and the other way round (Wine's own
// conversions; the drive's library reads Linux paths).
std::string UnixPath(const std::string &path) {
    typedef char *(CDECL * TToUnix)(LPCWSTR);
    const TToUnix toUnix = reinterpret_cast<TToUnix>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("kernel32"), "wine_get_unix_file_name")));
    const bool found = toUnix != nullptr;
    REQUIRE_MESSAGE(found, "no wine_get_unix_file_name");
    WCHAR wide[MAX_PATH];
    REQUIRE(MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH) > 0);
    char *unix = toUnix(wide);
    REQUIRE(unix != nullptr);
    const std::string result = unix;
    HeapFree(GetProcessHeap(), 0, unix);
    return result;
}

std::wstring WindowsPath(const std::string &unixPath) {
    typedef WCHAR *(CDECL * TToDos)(LPCSTR);
    const TToDos toDos = reinterpret_cast<TToDos>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("kernel32"), "wine_get_dos_file_name")));
    const bool found = toDos != nullptr;
    REQUIRE_MESSAGE(found, "no wine_get_dos_file_name");
    WCHAR *dos = toDos(unixPath.c_str());
    REQUIRE(dos != nullptr);
    const std::wstring result = dos;
    HeapFree(GetProcessHeap(), 0, dos);
    return result;
}

std::string Environment(const char *name) {
    char value[MAX_PATH] = {};
    const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    return n > 0 && n < sizeof value ? std::string(value) : std::string();
}

// The lines of a text.
std::vector<std::string> Split(const std::string &text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

std::string Narrow(const std::wstring &wide) {
    char text[MAX_PATH * 2] = {};
    REQUIRE(WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, text, sizeof text, nullptr, nullptr) > 0);
    return text;
}

// The file the prefix's D: names as its device: the drive is there while
// it is (a drive that leaves takes it away, sim/sgio/).
struct TNode {
    TNode() : Unix(Environment("VESK_SG_NODE")) {
        REQUIRE_MESSAGE(!Unix.empty(), "VESK_SG_NODE is not set: run these tests through sgio.sh");
        Windows = WindowsPath(Unix);
    }
    void Plug() const {
        HANDLE h = CreateFileW(Windows.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        REQUIRE(h != INVALID_HANDLE_VALUE);
        CloseHandle(h);
    }
    std::string Unix;
    std::wstring Windows;
};

// One run of the shipped program with its D: answered from below Wine.
// Wine's debug channel for the CD-ROM requests is on for the program, its
// lines marked with the process, to be counted against the drive's own
// count of SG_IO requests.
struct TSgioRun {
    // arguments: the program's command line after its name.
    TSgioRun(const char *name, const std::string &drive, const std::string &arguments = "")
        : Folder(FreshFolder(name)), Scenario(Environment("VESK_SG_SCENARIO")),
          WineDebug(Environment("VESK_SG_WINE_DEBUG")) {
        REQUIRE_MESSAGE(!Scenario.empty(), "VESK_SG_SCENARIO is not set: run these tests through sgio.sh");
        REQUIRE_MESSAGE(!WineDebug.empty(), "VESK_SG_WINE_DEBUG is not set: run these tests through sgio.sh");
        Node.Plug();
        const std::string unix = UnixPath(Folder);
        const std::string text = "trace = " + unix + "/trace.txt\n"
                                 "summary = " + unix + "/summary.txt\n"
                                 "[drive D]\n"
                                 "node = " + Node.Unix + "\n" + drive;
        REQUIRE(WriteTextFile(Narrow(WindowsPath(Scenario)), text));
        DebugFrom = ReadFileBytes(Narrow(WindowsPath(WineDebug))).size();
        REQUIRE(Program.Start(ProductExe(), {{"WINEDEBUG", "+pid,+cdrom"}}, arguments));
    }
    // Read once the program has ended. The first line says the drive's
    // library read this run's scenario.
    TTrace Trace() const {
        TTrace t = ReadTrace(Folder + "\\trace.txt");
        REQUIRE_FALSE(t.Lines.empty());
        CHECK(t.Lines.front() == "scenario " + Scenario);
        return t;
    }
    TSummary Summary() const {
        TSummary s = ReadSummary(Folder + "\\summary.txt");
        REQUIRE(s.Drives.count("D:") == 1);
        return s;
    }
    // The pass-through requests Wine's ntdll took for a CD-ROM device in
    // this run's program (its trace lines, marked with its process id), and
    // how many of them it found a Linux device for (the next line of the
    // channel is the device's entry in Wine's table of CD-ROM devices).
    struct TWineCount {
        int Requests = 0, WithDevice = 0;
    };
    TWineCount PassThroughRequests() const {
        const std::vector<BYTE> bytes = ReadFileBytes(Narrow(WindowsPath(WineDebug)));
        char mark[16];
        snprintf(mark, sizeof mark, "%04lx:", static_cast<unsigned long>(Program.Pid()));
        TWineCount count;
        bool pending = false;
        for (const std::string &line : Split(std::string(bytes.begin() + static_cast<long>(DebugFrom), bytes.end()))) {
            if (line.compare(0, strlen(mark), mark) != 0 || line.find(":trace:cdrom:") == std::string::npos) continue;
            if (pending && line.find(":trace:cdrom:CDROM_Open ") != std::string::npos) ++count.WithDevice;
            pending = line.find(":trace:cdrom:cdrom_DeviceIoControl ") != std::string::npos &&
                      line.find(" IOCTL_SCSI_PASS_THROUGH_DIRECT ") != std::string::npos;
            if (pending) ++count.Requests;
        }
        return count;
    }
    TNode Node;
    std::string Folder, Scenario, WineDebug;
    size_t DebugFrom = 0;
    TProgram Program;
};

std::string SystemMessage(DWORD error) {
    char text[80] = {};
    REQUIRE(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, error, 0, text, sizeof text, nullptr) > 0);
    return std::string(text) + "\n";
}

const std::vector<std::string> Verified = {"Flashing ..", "Flash Complete!!", "Firmware Verify ok!!"};

// The kinds of the commands from the first of kind on.
std::vector<std::string> KindsFrom(const TTrace &t, const std::string &kind) {
    std::vector<std::string> kinds = t.KindsOf("D:");
    for (size_t k = 0; k < kinds.size(); ++k)
        if (kinds[k] == kind) return std::vector<std::string>(kinds.begin() + static_cast<long>(k), kinds.end());
    return {};
}

// The last line of the trace holding text; -1 when none.
long LastLineOf(const TTrace &t, const std::string &text) {
    long found = -1;
    for (size_t i = 0; i < t.Lines.size(); ++i)
        if (t.Lines[i].find(text) != std::string::npos) found = static_cast<long>(i);
    return found;
}

}  // namespace

TEST_SUITE("sgio") {

TEST_CASE("VESKFlash.exe through Wine's pass-through and Linux's SG_IO, against the drive below Wine") {
    const TImage image = CarriedImage(0);
    struct TRow {
        const char *Name;
        std::string Drive;               // scenario lines after the matching drive's
        bool GoneBox;                    // a system-error box for the vanished device
        bool Away;                       // the drive leaves and comes back
        std::vector<std::string> Log;    // after the notice; Verified: the restart question came
        std::function<void(const TTrace &, const TDriveSummary &)> Check;
    };
    const TRow rows[] = {
        {"a complete update, verified", "", false, false, Verified,
         [&](const TTrace &t, const TDriveSummary &d) {
             CheckDownloadTrace(t, "D:", image, "ReadMemory32");
             CHECK(t.Of("D:", "FlashCommit").size() == 1);
             CHECK(t.Of("D:", "FlashRetry").empty());
             CHECK(d.Commits == 1);
             CheckMemorySums(d, image);
         }},
        // Rejected with 5/1A/00 each time: the retry, TEST UNIT READY and
        // the second form of the retry, then the commit test fails.
        {"the commit retried and rejected", "reject_commit = 3 5/1A/00\n", false, false,
         {"Flashing ..", "Status:2;SenseCode:5 : 1a : 0;", "Err:Flash Fail.", "Err:Flash Fail!!"},
         [&](const TTrace &t, const TDriveSummary &d) {
             CHECK(KindsFrom(t, "FlashCommit") ==
                   std::vector<std::string>{"FlashCommit", "FlashRetry", "TestUnitReady", "FlashRetry"});
             const std::vector<TTraceCommand> retries = t.Of("D:", "FlashRetry");
             REQUIRE(retries.size() == 2);
             CHECK(retries[0].Cdb[7] == 0xE0 + image.BlockCount);
             CHECK(retries[1].Cdb[7] == 0xF0 + image.BlockCount);
             for (const TTraceCommand &c : retries) CHECK((c.Cdb[10] << 8 | c.Cdb[11]) == image.Checksum);
             CHECK(d.Commits == 0);
             CHECK(d.Rejected == 3);
         }},
        // Two reads of the boot region come first; the third is block 1 at
        // 0xE000, before block 1 is sent.
        {"the block-1 rule's read fails",
         "fault = kind=ReadMemory32 times=2 status=0\nfault = kind=ReadMemory32 times=1 status=2 sense=5/24/00\n",
         false, false, {"Flashing ..", "Err:The firmware is not support this device!!(11)", "Err:Flash Fail!!"},
         [&](const TTrace &t, const TDriveSummary &d) {
             CHECK(KindsFrom(t, "FlashWriteBlock") == std::vector<std::string>{"FlashWriteBlock", "ReadMemory32"});
             const std::vector<TTraceCommand> reads = t.Of("D:", "ReadMemory32");
             REQUIRE_FALSE(reads.empty());
             CHECK(reads.back().Cdb[8] == 1);
             CHECK((reads.back().Cdb[6] << 8 | reads.back().Cdb[7]) == 0xE000);
             CHECK(d.Commits == 0);
         }},
        // The 101st read of the read-back delivers 128 of its 256 bytes.
        {"a short read in the read-back",
         "fault = kind=ReadMemory32 times=103 status=0\nfault = kind=ReadMemory32 times=1 status=0 short=128\n",
         false, false, {"Flashing ..", "Flash Complete!!", "Err:Verify NG !!"},
         [&](const TTrace &t, const TDriveSummary &d) {
             CHECK(t.Of("D:", "ReadMemory32").size() == 104);
             CHECK(t.KindsOf("D:").back() == "ReadMemory32");
             CHECK(d.Commits == 1);
         }},
        {"a boot region write that fails", "memory_writes = rejected 4/44/00\n", false, false,
         {"Err:Boot region write failed !!"},
         [&](const TTrace &t, const TDriveSummary &d) {
             CHECK(KindsFrom(t, "ReadBootDescriptor") ==
                   std::vector<std::string>{"ReadBootDescriptor", "ReadMemory32", "WriteMemory", "WriteMemory",
                                            "ReadMemory32"});
             CHECK(t.Of("D:", "FlashWriteBlock").empty());
             CHECK(d.Commits == 0);
         }},
        {"a rejected block",
         "fault = kind=FlashWriteBlock times=1 status=0\nfault = kind=FlashWriteBlock times=1 status=2 sense=3/0C/00\n",
         false, false, {"Flashing ..", "Status:0x2 ; Err:Flash command(W) has problems.", "Err:Flash Fail!!"},
         [&](const TTrace &t, const TDriveSummary &d) {
             const std::vector<TTraceCommand> blocks = t.Of("D:", "FlashWriteBlock");
             REQUIRE(blocks.size() == 2);
             CHECK(blocks[0].Status == 0);
             CHECK(blocks[1].Status == 2);
             CHECK(t.Of("D:", "FlashCommit").empty());
             CHECK(t.Of("D:", "FlashRetry").empty());
             CHECK(d.Commits == 0);
         }},
        // Linux gives up on the second block (DID_TIME_OUT); Wine reports
        // the request carried out, status GOOD, 0 of its 44336 bytes
        // transferred. The block was not written: the commit must not follow.
        {"a block write that times out in Linux",
         "fault = kind=FlashWriteBlock nth=0 times=1 status=0\n"
         "fault = kind=FlashWriteBlock times=1 status=0 driver_error=121\n",
         false, false, {"Flashing ..", "Status:0x4 ; Err:Flash command(W) has problems.", "Err:Flash Fail!!"},
         [&](const TTrace &t, const TDriveSummary &d) {
             CHECK(t.Of("D:", "FlashWriteBlock").size() == 2);
             const long lost = LastLineOf(t, " D: lost in Linux: timed out");
             REQUIRE(lost > 0);
             CHECK(t.Lines[static_cast<size_t>(lost) - 1].find(" D: FlashWriteBlock cdb=5A00385645A00501") != std::string::npos);
             CHECK(t.Of("D:", "FlashCommit").empty());
             CHECK(t.Of("D:", "FlashRetry").empty());
             CHECK(d.Commits == 0);
         }},
        // The drive is pulled out after the start-up's second INQUIRY, for
        // good: every request on the handle from the start-up fails, and
        // Wine reports the vanished device as ERROR_GEN_FAILURE.
        {"the drive unplugged while the window is idle", "fault = kind=Inquiry nth=2 times=1 status=0 leave=forever\n", true, false,
         {"Err:The firmware is not support this device!!(4)"},
         [&](const TTrace &t, const TDriveSummary &d) {
             CHECK(t.KindsOf("D:") == std::vector<std::string>{"Inquiry", "Inquiry"});
             CHECK(LastLineOf(t, " D: node gone") >= 0);
             CHECK(d.Commits == 0);
         }},
        // After the commit the drive resets and is gone for 5 s; the
        // program opens D: again and finds it back, with the reset to report.
        {"a drive that resets after the commit and comes back",
         "programming_ms = 4000\nfault = kind=FlashCommit times=1 status=0 leave_ms=5000\n", false, true, Verified,
         [&](const TTrace &t, const TDriveSummary &d) {
             const long commit = LastLineOf(t, " D: FlashCommit ");
             const long gone = LastLineOf(t, " D: node gone");
             const long back = LastLineOf(t, " D: node back");
             const long attention = LastLineOf(t, " sense=06/29/00");
             CHECK(commit >= 0);
             CHECK(commit < gone);
             CHECK(gone < back);
             CHECK(back < attention);
             CHECK(d.Commits == 1);
             CheckMemorySums(d, image);
         }},
    };

    for (size_t r = 0; r < sizeof rows / sizeof rows[0]; ++r) {
        const TRow &row = rows[r];
        SUBCASE(row.Name) {
            // A folder per row, left for a look after the run.
            TSgioRun run(("sgio-" + std::to_string(r + 1)).c_str(), MatchingDrive + row.Drive);
            AnswerConfirmation(run.Program, IDOK);
            const TMainWindow w = IdleWindow(run.Program, {ImageDriveName});

            TMainWindow::Click(w.StartButton);
            const bool restart = row.Log == Verified;
            const std::string last = row.Log.back();
            HWND box = nullptr;
            auto ended = [&] {
                return (box = run.Program.Box()) != nullptr ||
                       (TMainWindow::Enabled(w.StartButton) && !AfterNotice(w.LogLines()).empty() &&
                        AfterNotice(w.LogLines()).back() == last);
            };
            REQUIRE_MESSAGE(WaitFor(ended, UpdateLimitMs), "the update did not end; the log: ",
                            AfterNotice(w.LogLines()).size(), " lines");
            if (row.GoneBox) {
                REQUIRE(box != nullptr);
                CHECK(ReadBox(box).Text == SystemMessage(ERROR_GEN_FAILURE));
                CHECK(AnswerBox(box, IDOK));
                box = nullptr;
                CHECK(WaitFor(ended, UpdateLimitMs));
            }
            if (restart) {
                // The first box after Start is the restart question.
                REQUIRE_MESSAGE(box != nullptr, "no restart question");
                CHECK(ReadBox(box).Text == "Reboot this computer right now ?");
                CHECK(AnswerBox(box, IDCANCEL));
            } else {
                CHECK_MESSAGE(box == nullptr, "a box: ", ReadBox(box).Text);
            }
            CHECK(WaitIdleAgain(w));
            CHECK(AfterNotice(w.LogLines()) == row.Log);
            CHECK(ExitProgram(run.Program, w) == 0);

            const TTrace trace = run.Trace();
            const TSummary summary = run.Summary();
            const TDriveSummary drive = summary.Drives.at("D:");
            row.Check(trace, drive);
            // Every request of the program went through Wine's pass-through
            // to SG_IO: Wine's count of those it found a device for, the
            // drive library's count of SG_IO requests, and the commands the
            // drive received plus the requests that found it gone agree.
            // Only a handle opened while the drive was away has no device
            // (sim/README.md): its requests end in Wine.
            const TSgioRun::TWineCount wine = run.PassThroughRequests();
            CHECK(wine.Requests > 0);
            if (!row.Away) CHECK(wine.WithDevice == wine.Requests);
            CHECK(summary.Machine.at("sgio") == static_cast<unsigned long long>(wine.WithDevice));
            long gone = 0;
            for (const std::string &line : trace.Lines) gone += line.find(" request on a gone device") != std::string::npos;
            CHECK(drive.Commands + gone == wine.WithDevice);
        }
    }
}

// The unattended modes of the shipped program on the NT path: a silent
// update, a check, and a commit the drive refuses (its boot region already
// as the image has it, so that nothing was written before). Each run leaves
// its report and an expect.json for check-unattended-reports.py.
TEST_CASE("VESKFlash.exe /s and /c through Wine's pass-through: exit codes, the drive, the log, the report") {
    const TImage image = CarriedImage(0);
    std::string bootRegion = "memory = 0:0000";
    for (int i = 0; i < 256; ++i) {
        char hex[4];
        snprintf(hex, sizeof hex, " %02X", image.Block[0][i]);
        bootRegion += hex;
    }
    const std::string older = std::string(MatchingDrive).replace(MatchingDrive.find("2.1"), 3, "2.0");
    struct TRow {
        const char *Name;
        std::string Drive;
        const char *Args;
        long Code;
        const char *Outcome;
    };
    const TRow rows[] = {
        {"unattended-sgio-silent", older, "/s", 3010, "verified"},
        {"unattended-sgio-check", older, "/c", 2, "would-update"},
        {"unattended-sgio-commit-refused", older + bootRegion + "\nreject_commit = 3 5/1A/00\n", "/s", 1,
         "failed-before-write"},
    };
    for (const TRow &row : rows) {
        SUBCASE(row.Name) {
            const std::string folder = FreshFolder(row.Name);
            const std::string log = folder + "\\run.log";
            const std::string args = std::string(row.Args) + " \"/l=" + log + "\" \"/report=" + folder + "\\report.json\"";
            TSgioRun run(row.Name, row.Drive, args);  // empties the folder first
            REQUIRE(WriteTextFile(folder + "\\expect.json",
                                  "{\"mode\": \"" + std::string(row.Code == 2 ? "check" : "silent") +
                                      "\", \"exit_code\": " + std::to_string(row.Code) +
                                      ", \"drives\": [{\"address\": \"D:\", \"revision\": \"2.0\","
                                      " \"decision\": \"applicable\", \"outcome\": \"" + row.Outcome + "\"}]}"));
            CHECK_FALSE(run.Program.WaitEndSeeingWindow(UpdateLimitMs));
            CHECK(run.Program.WaitExit(0) == row.Code);
            const std::vector<BYTE> bytes = ReadFileBytes(log);
            const std::string text(bytes.begin(), bytes.end());
            CHECK(text.find("Exit code " + std::to_string(row.Code) + " (") != std::string::npos);
            const TTrace trace = run.Trace();
            if (row.Code == 2) {
                for (const std::string &k : trace.KindsOf("D:")) CHECK(k == "Inquiry");
            } else if (row.Code == 3010) {
                CHECK(text.find("Firmware Verify ok!!") != std::string::npos);
                CheckMemorySums(run.Summary().Drives.at("D:"), image);
            } else {
                CHECK(trace.Of("D:", "WriteMemory").empty());
                CHECK(run.Summary().Drives.at("D:").Commits == 0);
            }
        }
    }
}

}  // TEST_SUITE
