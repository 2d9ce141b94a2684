/*
 * Shared helpers for the end-to-end tests. They hold the texts the image's window must show and
 * find the product and demo programs in the build tree. They drive a running program through its
 * confirmation box, idle window, update and exit, check one drive's trace and summary against the
 * carried image, and plant copies of planted.dll beside a program. A test calls
 * AnswerConfirmation, then IdleWindow, then RunUpdate, and afterwards WaitIdleAgain or
 * ExitProgram. CheckDownloadTrace follows one device's commands from the block writes through the
 * commit, the programming poll and the read-back.
 */
#include "Road.h"
#include <doctest/doctest.h>
#include <algorithm>
#include <string.h>

// The same drive in two forms: as the drive list shows it, with a space before the revision, and
// as the identification field shows it, without one.
const char ImageDriveName[] = "VESK    PLM-6100X DVD RW 2.1 ";
const char ImageIdentification[] = "VESK    PLM-6100X DVD RW2.1 ";
const char ImageTitle[] = "PLM-6100X Firmware Updater";
const char ConfirmationText[] =
    "This firmware updater only supports\n\n VESK    PLM-6100X DVD RW \n\nDo you want to continue ?";
const std::string MatchingDrive =
    "vendor = VESK\n"
    "product = PLM-6100X DVD RW\n"
    "revision = 2.1\n"
    "byte38 = 0x44\n"
    "byte39 = 0x38\n"
    "capabilities = 8:2A A:08 B:00\n"
    "programming_ms = 1500\n";
// The log's opening lines on an idle window; AfterNotice strips them so tests compare only what an
// update added.
const std::vector<std::string> NoticeLines = {
    "Important Notice: ",
    "1. Before flashing, ensure that there is no media in the drive.",
    "2. Do not restart or shut down your system until it prompts you",
    "    to do so.",
    "    Turning off your system in the midst of flashing will damage",
    "    your drive.",
};

namespace {

// Falls back to the given path when GetFullPathNameA fails (returns 0) or needs more room than the
// buffer (a result not below its size).
std::string FullPath(const std::string &path) {
    char full[MAX_PATH] = {};
    const DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    return n > 0 && n < sizeof full ? std::string(full) : path;
}

// High byte first: bytes AD 30 give 0xAD30, the order the command blocks use.
WORD Get16(const BYTE *p) { return static_cast<WORD>(p[0] << 8 | p[1]); }

}  // namespace

// This program lives in <build>\tests\e2e.
std::string ProductExe() { return FullPath(ProgramFolder() + "\\..\\..\\src\\VESKFlash.exe"); }
std::string DemoExe() { return FullPath(ProgramFolder() + "\\..\\..\\sim\\demo\\VESKFlash-sim.exe"); }

// Always returns true; a missing box ends the test through REQUIRE_MESSAGE instead.
bool AnswerConfirmation(TProgram &program, int answer) {
    HWND box = program.WaitBox(StartLimitMs);
    REQUIRE_MESSAGE(box != nullptr, "no confirmation box");
    const TBox b = ReadBox(box);
    CHECK(b.Caption == "WARNING");
    CHECK(b.Text == ConfirmationText);
    CHECK(AnswerBox(box, answer));
    return true;
}

TMainWindow IdleWindow(TProgram &program, const std::vector<std::string> &drives) {
    TMainWindow w(program.WaitMainWindow(StartLimitMs));
    REQUIRE_MESSAGE(w.Complete(), "the main window or one of its controls did not show");
    CHECK(w.Caption() == ImageTitle);
    CHECK(w.IdentificationText() == ImageIdentification);
    CHECK(w.Drives() == drives);
    CHECK(w.SelectedDrive() == 0);
    // With no drive listed, the list and status texts are not checked.
    if (!drives.empty()) {
        CHECK(w.DriveListText() == drives[0]);
        CHECK(w.StatusText() == drives[0]);
    }
    CHECK(w.LogLines() == NoticeLines);
    CHECK(TMainWindow::Enabled(w.DriveList));
    CHECK(TMainWindow::Enabled(w.StartButton));
    CHECK(TMainWindow::Enabled(w.ExitButton));
    return w;
}

// Returns the first message box seen after the controls went disabled, or null when Start is
// enabled again, the program ends or UpdateLimitMs passes first.
HWND RunUpdate(TProgram &program, const TMainWindow &window) {
    TMainWindow::Click(window.StartButton);
    // The whole update runs inside the click: the drive list goes first,
    // Start and Exit after the stops.
    const bool disabled = WaitFor([&] {
        return !TMainWindow::Enabled(window.StartButton) && !TMainWindow::Enabled(window.ExitButton) &&
               !TMainWindow::Enabled(window.DriveList);
    }, StartLimitMs);
    CHECK_MESSAGE(disabled, "the drive list, Start and Exit were not all disabled during the update");
    HWND box = nullptr;
    WaitFor([&] {
        return (box = program.Box()) != nullptr || TMainWindow::Enabled(window.StartButton) || !program.Running();
    }, UpdateLimitMs);
    return box;
}

bool WaitIdleAgain(const TMainWindow &w) {
    return WaitFor([&] {
        return TMainWindow::Enabled(w.StartButton) && TMainWindow::Enabled(w.ExitButton) &&
               TMainWindow::Enabled(w.DriveList);
    }, UpdateLimitMs);
}

long ExitProgram(TProgram &program, const TMainWindow &window) {
    TMainWindow::Click(window.ExitButton);
    return program.WaitExit(StartLimitMs);
}

void CheckDownloadTrace(const TTrace &trace, const std::string &device, const TImage &image,
                        const std::string &readKind) {
    INFO("device ", device);
    const std::vector<TTraceCommand> blocks = trace.Of(device, "FlashWriteBlock");
    REQUIRE(blocks.size() == static_cast<size_t>(image.BlockCount));
    // Block i must carry 5 at byte 6, i at byte 7 and its length at bytes 8-9, and must be sent
    // with that many bytes.
    for (int i = 0; i < image.BlockCount; ++i) {
        INFO("block ", i);
        CHECK(blocks[i].Cdb[6] == 5);
        CHECK(blocks[i].Cdb[7] == i);
        CHECK(Get16(blocks[i].Cdb + 8) == image.BlockLength[i]);
        CHECK(blocks[i].Length == image.BlockLength[i]);
        CHECK(blocks[i].Status == 0);
    }
    const std::vector<TTraceCommand> commits = trace.Of(device, "FlashCommit");
    REQUIRE_FALSE(commits.empty());
    for (const TTraceCommand &c : commits) {
        CHECK(c.Cdb[6] == 4);
        // Byte 7 is 0xE0 plus the block count: two blocks give 0xE2, as in the wrapper tests'
        // commit case.
        CHECK(c.Cdb[7] == 0xE0 + image.BlockCount);
        CHECK(Get16(c.Cdb + 10) == image.Checksum);
        CHECK(c.Length == 0);
    }

    // From the accepted commit (or retry) on.
    const std::vector<TTraceCommand> all = trace.Of(device);
    // all.size() stands for none found, which the REQUIRE_MESSAGE below turns into a stopped test.
    size_t at = all.size();
    for (size_t k = 0; k < all.size(); ++k) {
        if ((all[k].Kind == "FlashCommit" || all[k].Kind == "FlashRetry") && all[k].Status == 0) {
            at = k;
            break;
        }
    }
    REQUIRE_MESSAGE(at < all.size(), "no commit was accepted");

    // Programming: TEST UNIT READY finds the drive not ready, then back.
    size_t notReady = all.size(), back = all.size();
    // notReady is the first TEST UNIT READY after the commit with sense key 2, ASC 0x04; back is a
    // later one with status 0 or key 2, ASC 0x3A. The notReady < k test keeps back unset until
    // notReady is found.
    for (size_t k = at + 1; k < all.size(); ++k) {
        if (all[k].Kind != "TestUnitReady") continue;
        if (notReady == all.size() && all[k].Key == 2 && all[k].Asc == 0x04) notReady = k;
        if (notReady < k && (all[k].Status == 0 || (all[k].Key == 2 && all[k].Asc == 0x3A))) {
            back = k;
            break;
        }
    }
    CHECK_MESSAGE(notReady < all.size(), "the program never saw the drive programming");
    CHECK_MESSAGE(back < all.size(), "the program never saw the drive back");

    // The read-back: every 256-byte piece of every block, once, in order.
    std::vector<std::pair<int, unsigned>> expected, read;
    // Expected pieces step by 256 within each block: a block of 0x1A0 bytes gives addresses 0 and
    // 0x100, so a final short piece still counts.
    for (int i = 0; i < image.BlockCount; ++i)
        for (unsigned a = 0; a < image.BlockLength[i]; a += 256) expected.emplace_back(i, a);
    // The block number sits at byte 8 for ReadMemory32 and at byte 9 otherwise; the address is
    // bytes 6-7 in both.
    const int blockByte = readKind == "ReadMemory32" ? 8 : 9;
    for (size_t k = back; k < all.size(); ++k)
        if (all[k].Kind == readKind) read.emplace_back(all[k].Cdb[blockByte], Get16(all[k].Cdb + 6));
    CHECK(read == expected);
}

void CheckMemorySums(const TDriveSummary &drive, const TImage &image) {
    for (int i = 0; i < 8; ++i) {
        INFO("block ", i);
        // Blocks past BlockCount must have committed nothing; every block's memory sum is taken
        // with 0xFF as the erased fill.
        const unsigned length = i < image.BlockCount ? image.BlockLength[i] : 0;
        CHECK(drive.CommittedLength[i] == length);
        if (length) CHECK(drive.CommittedSum[i] == image.BlockSum(i));
        CHECK(drive.MemorySum[i] == image.MemorySum(i, 0xFF));
    }
}

// A log that does not start with the full notice comes back unchanged.
std::vector<std::string> AfterNotice(const std::vector<std::string> &log) {
    if (log.size() < NoticeLines.size() || !std::equal(NoticeLines.begin(), NoticeLines.end(), log.begin()))
        return log;
    return std::vector<std::string>(log.begin() + static_cast<long>(NoticeLines.size()), log.end());
}

// The libraries the program loads itself whose names are not on Windows'
// KnownDLLs list: the common controls and the ASPI layer (9x family). The
// third, ole32.dll (the taskbar button's progress), is on that list, so
// Windows never takes it from the program's folder. Under Wine a planted
// ole32.dll set to load first would be taken by Wine's own imm32 at the
// first window, through a delayed load that ignores the process's DLL
// search restriction: a fault of Wine's, not the program's. The program's
// own load of ole32 by its system path is checked through the Os table.
const std::vector<std::string> PlantedNames = {"comctl32.dll", "wnaspi32.dll"};

namespace {
std::string PlantedDll() { return ProgramFolder() + "\\planted.dll"; }
}  // namespace

// Copies the program under its own file name, and planted.dll under each name in PlantedNames,
// into folder, overwriting earlier copies; returns the copied program's path.
std::string PlantBeside(const std::string &folder, const std::string &exe) {
    const char *name = strrchr(exe.c_str(), '\\');
    const std::string copy = folder + "\\" + (name ? name + 1 : exe.c_str());
    REQUIRE(CopyFileA(exe.c_str(), copy.c_str(), FALSE));
    for (const std::string &dll : PlantedNames)
        REQUIRE(CopyFileA(PlantedDll().c_str(), (folder + "\\" + dll).c_str(), FALSE));
    return copy;
}

// Each planted name must appear without its ".dll" (comctl32, wnaspi32) somewhere in
// WINEDLLOVERRIDES; an unset variable, or one of 1024 characters or more, reads as false.
bool PlantedOverridesInForce() {
    char overrides[1024] = {};
    const DWORD n = GetEnvironmentVariableA("WINEDLLOVERRIDES", overrides, sizeof overrides);
    if (n == 0 || n >= sizeof overrides) return false;
    const std::string value = overrides;
    for (const std::string &dll : PlantedNames)
        if (value.find(dll.substr(0, dll.size() - 4)) == std::string::npos) return false;
    return true;
}

// Names of the planted copies whose "<name>.ran" mark exists, in PlantedNames order.
std::vector<std::string> PlantedMarks(const std::string &folder) {
    std::vector<std::string> marks;
    for (const std::string &dll : PlantedNames)
        if (GetFileAttributesA((folder + "\\" + dll + ".ran").c_str()) != INVALID_FILE_ATTRIBUTES)
            marks.push_back(dll);
    return marks;
}

// Loads a fresh copy into this test process to show that a load does leave a mark, so an empty
// PlantedMarks means no load rather than a mark that never appears; the mark is deleted before and
// after.
bool PlantedMarkWorks(const std::string &folder) {
    const std::string witness = folder + "\\witness.dll", mark = witness + ".ran";
    DeleteFileA(mark.c_str());
    if (!CopyFileA(PlantedDll().c_str(), witness.c_str(), FALSE)) return false;
    HMODULE loaded = LoadLibraryA(witness.c_str());
    if (!loaded) return false;
    FreeLibrary(loaded);
    const bool marked = GetFileAttributesA(mark.c_str()) != INVALID_FILE_ATTRIBUTES;
    DeleteFileA(mark.c_str());
    return marked;
}
