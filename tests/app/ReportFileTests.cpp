// The files of an unattended run: the stamped log, the JSON report's text,
// and the write that replaces a file whole.
#include <doctest/doctest.h>
#include "app/JsonReport.h"
#include "app/LogFile.h"
#include "os/Os.h"
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A fresh folder of the test's own under the temporary folder.
struct TFolder {
    // The process id in the name keeps parallel runs apart. The constructor clears leftovers from
    // an earlier run before creating the folder.
    std::string Path;
    explicit TFolder(const char *name) {
        char temp[MAX_PATH];
        GetTempPathA(sizeof temp, temp);
        Path = std::string(temp) + name + std::to_string(GetCurrentProcessId());
        Clear();
        CreateDirectoryA(Path.c_str(), nullptr);
    }
    ~TFolder() {
        Clear();
        RemoveDirectoryA(Path.c_str());
    }
    // This only joins the two parts with a backslash. Nothing is created on disk.
    std::string operator/(const char *name) const { return Path + "\\" + name; }
    // Only files are deleted; subfolders are skipped.
    void Clear() const {
        WIN32_FIND_DATAA found;
        HANDLE h = FindFirstFileA((Path + "\\*").c_str(), &found);
        if (h == INVALID_HANDLE_VALUE) return;
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileA((Path + "\\" + found.cFileName).c_str());
        } while (FindNextFileA(h, &found));
        FindClose(h);
    }
    // Directory entries, including the "." and ".." that FindFirstFileA reports, are not counted.
    int Files() const {
        int n = 0;
        WIN32_FIND_DATAA found;
        HANDLE h = FindFirstFileA((Path + "\\*").c_str(), &found);
        if (h == INVALID_HANDLE_VALUE) return 0;
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ++n;
        } while (FindNextFileA(h, &found));
        FindClose(h);
        return n;
    }
};

// A file that cannot be opened gives "<missing>", which keeps it apart from an empty file's "".
// Sharing write access lets the test read a log that is still open.
std::string ReadAll(const std::string &path) {
    std::string data;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<missing>";
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(h, chunk, sizeof chunk, &got, nullptr) && got) data.append(chunk, got);
    CloseHandle(h);
    return data;
}

// CREATE_ALWAYS truncates any existing file. This helper only prepares fixtures, so its results
// are not checked.
void WriteAll(const std::string &path, const std::string &data) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
    CloseHandle(h);
}

bool Exists(const std::string &path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The Os table put back after each test.
struct TOsGuard {
    // The whole table is copied and assigned back on destruction. A failing REQUIRE unwinds
    // through this, so the table is still restored.
    TOs Saved = Os;
    ~TOsGuard() { Os = Saved; }
};

// Every stamp comes out the same, so the expected log text can spell each one out.
void WINAPI FixedClock(LPSYSTEMTIME t) {
    *t = SYSTEMTIME{};
    t->wYear = 2026;
    t->wMonth = 3;
    t->wDay = 7;
    t->wHour = 9;
    t->wMinute = 5;
    t->wSecond = 4;
}

// Windows 9x: MoveFileExA is a stub that fails.
int MovesByName = 0;
// The stub fails with ERROR_CALL_NOT_IMPLEMENTED. The replacing-write test expects the write to
// fall back to a single MoveFileA call.
BOOL WINAPI MoveFileExStub(LPCSTR, LPCSTR, DWORD) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}
BOOL WINAPI CountedMoveFile(LPCSTR from, LPCSTR to) {
    ++MovesByName;
    return OsReal.MoveFileA(from, to);
}
// A kernel32 without MoveFileExA at all.
FARPROC WINAPI LookupWithoutMoveEx(HMODULE module, LPCSTR name) {
    if (HIWORD(reinterpret_cast<ULONG_PTR>(name)) && std::strcmp(name, "MoveFileExA") == 0) return nullptr;
    return OsReal.GetProcAddress(module, name);
}
// Reports zero bytes written and ERROR_DISK_FULL, which makes the write of the temporary file
// fail.
BOOL WINAPI DiskFull(HANDLE, LPCVOID, DWORD, LPDWORD written, LPOVERLAPPED) {
    *written = 0;
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}
// Stands in for MoveFileExA, so the final rename fails after the temporary file has been written.
BOOL WINAPI RenameDenied(LPCSTR, LPCSTR, DWORD) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

}  // namespace

TEST_CASE("the log file: stamped lines appended, one line per call") {
    TOsGuard guard;
    Os.GetLocalTime = &FixedClock;
    TFolder folder("vesklog");
    const std::string path = folder / "VESKFlash.log";
    // An earlier line is already there, so the expected text proves that Open appends rather than
    // truncates.
    WriteAll(path, "2026-03-06 18:00:00 an earlier run\r\n");

    TLogFile log;
    REQUIRE(log.Open(path.c_str()));
    CHECK(log.IsOpen());
    log.Line("VESKFlash 1.0 /s");
    // Each run of CR and LF, and the tab, becomes one space, and the control byte becomes '?'. So
    // a multi-line box text reaches the log as one line.
    log.Line("Box WARNING: first line\r\nsecond\n\nthird\tend\x01: OK");
    // A reader may look at it meanwhile.
    CHECK(ReadAll(path).size() > 36);
    log.Close();
    CHECK_FALSE(log.IsOpen());
    // A Line after Close writes nothing, as the expected text confirms.
    log.Line("not written: closed");
    REQUIRE(log.Open(path.c_str()));
    // An empty line still gets its stamp and CR LF.
    log.Line("");
    log.Close();

    CHECK(ReadAll(path) ==
          "2026-03-06 18:00:00 an earlier run\r\n"
          "2026-03-07 09:05:04 VESKFlash 1.0 /s\r\n"
          "2026-03-07 09:05:04 Box WARNING: first line second third end?: OK\r\n"
          "2026-03-07 09:05:04 \r\n");
}

TEST_CASE("a log file that cannot be opened is not fatal") {
    TFolder folder("vesklog");
    // The parent folder does not exist, so Open fails. The later checks show that Line and Close
    // on an unopened log create nothing.
    const std::string path = folder / "no such folder\\VESKFlash.log";
    TLogFile log;
    CHECK_FALSE(log.Open(path.c_str()));
    CHECK_FALSE(log.IsOpen());
    log.Line("goes nowhere");
    log.Close();
    CHECK_FALSE(log.Open(""));
    CHECK_FALSE(Exists(path));
    CHECK(folder.Files() == 0);
}

TEST_CASE("the JSON report's text: structure, and every byte a drive may report escaped") {
    // A product name as a drive could report it: a quote, a backslash, a
    // control byte, a byte above 0x7F, DEL and a NUL inside the 16 bytes.
    const char product[16] = {'P', '"', 'Q', '\\', 'R', '\x01', 'S', '\xE9',
                              'T', '\x7F', 'U', '\0', 'V', ' ', ' ', ' '};
    TJsonText json;
    json.BeginObject();
    json.Key("program");
    json.String("VESKFlash");
    json.Key("exit_code");
    json.Integer(3010);
    json.Key("restart_required");
    json.Boolean(true);
    json.Key("restart_started");
    json.Boolean(false);
    json.Key("last_line");
    json.Null();
    json.Key("drives");
    json.BeginArray();
    json.BeginObject();
    json.Key("product");
    json.String(product, sizeof product);
    json.Key("code");
    json.Integer(-87);
    json.EndObject();
    // An empty array inside an array is written as [] on one line, after a comma.
    json.BeginArray();
    json.EndArray();
    json.EndArray();
    json.Key("empty");
    json.BeginObject();
    json.EndObject();
    json.EndObject();
    REQUIRE(json.Ok());

    const std::string expected =
        "{\r\n"
        "  \"program\": \"VESKFlash\",\r\n"
        "  \"exit_code\": 3010,\r\n"
        "  \"restart_required\": true,\r\n"
        "  \"restart_started\": false,\r\n"
        "  \"last_line\": null,\r\n"
        "  \"drives\": [\r\n"
        "    {\r\n"
        "      \"product\": \"P\\\"Q\\\\R\\u0001S\\u00E9T\\u007FU\\u0000V   \",\r\n"
        "      \"code\": -87\r\n"
        "    },\r\n"
        "    []\r\n"
        "  ],\r\n"
        "  \"empty\": {}\r\n"
        "}\r\n";
    CHECK(std::string(json.Text(), json.Length()) == expected);

    // For the host's own JSON parser (the report_json_parses test).
    if (const char *out = std::getenv("VESK_JSON_OUT")) {
        CHECK(WriteFileReplacing(out, json.Text(), json.Length()));
    }
}

TEST_CASE("the JSON text refuses to be called whole when it is not") {
    struct Case {
        const char *Name;
        void (*Build)(TJsonText &);
    };
    // Captureless lambdas convert to the plain function pointer in Build. Each one builds a
    // sequence that Ok must reject.
    const Case cases[] = {
        {"nothing written", [](TJsonText &) {}},
        {"an object left open", [](TJsonText &j) { j.BeginObject(); }},
        {"a key without its value",
         [](TJsonText &j) {
             j.BeginObject();
             j.Key("a");
             j.EndObject();
         }},
        {"a value without its key",
         [](TJsonText &j) {
             j.BeginObject();
             j.Integer(1);
             j.EndObject();
         }},
        {"a key inside an array",
         [](TJsonText &j) {
             j.BeginArray();
             j.Key("a");
             j.Null();
             j.EndArray();
         }},
        {"an array closed as an object",
         [](TJsonText &j) {
             j.BeginArray();
             j.EndObject();
         }},
        {"two documents",
         [](TJsonText &j) {
             j.Null();
             j.Null();
         }},
        {"more than fits",
         [](TJsonText &j) {
             // Every byte above 0x7F takes six: 16 KiB of them overflow 64 KiB.
             static char wide[16 * 1024];
             std::memset(wide, 0xFF, sizeof wide);
             j.String(wide, sizeof wide);
         }},
    };
    for (const Case &c : cases) {
        CAPTURE(c.Name);
        TJsonText json;
        c.Build(json);
        CHECK_FALSE(json.Ok());
        // Even after a refusal, Length stays below Capacity, so the text never runs past its
        // buffer.
        CHECK(json.Length() < static_cast<DWORD>(TJsonText::Capacity));
    }
}

TEST_CASE("the replacing write puts the whole file in place and leaves no temporary file") {
    struct Case {
        const char *Name;
        bool OldFile;
        int MoveEx;  // 0 the real one, 1 a failing stub (9x), 2 missing altogether
    };
    const Case cases[] = {
        {"new file", false, 0},
        {"over an old file", true, 0},
        {"9x stub, new file", false, 1},
        {"9x stub, over an old file", true, 1},
        {"MoveFileExA missing, over an old file", true, 2},
    };
    for (const Case &c : cases) {
        CAPTURE(c.Name);
        TOsGuard guard;
        TFolder folder("veskreport");
        const std::string path = folder / "report.json";
        // The old file is longer than the new data. If any of it were left after the write,
        // ReadAll would not equal data.
        if (c.OldFile) WriteAll(path, "{\"old\": true, \"and\": \"longer than the new one\"}\r\n");
        MovesByName = 0;
        Os.MoveFileA = &CountedMoveFile;
        if (c.MoveEx == 1) Os.MoveFileExA = &MoveFileExStub;
        // With the lookup swapped, asking kernel32 for MoveFileExA returns null.
        if (c.MoveEx == 2) Os.GetProcAddress = &LookupWithoutMoveEx;

        const std::string data = "{\"new\": 1}\r\n";
        CHECK(WriteFileReplacing(path.c_str(), data.data(), static_cast<DWORD>(data.size())));
        CHECK(ReadAll(path) == data);
        CHECK_FALSE(Exists(path + ".tmp"));
        CHECK(folder.Files() == 1);
        // MoveFileA is used exactly once when MoveFileExA fails or is missing, and never when the
        // real MoveFileExA works.
        CHECK(MovesByName == (c.MoveEx ? 1 : 0));
    }
}

TEST_CASE("a replacing write that fails leaves the old file as it was and no temporary file") {
    struct Case {
        const char *Name;
        bool FullDisk, RenameRefused;
    };
    const Case cases[] = {{"the disk is full", true, false}, {"the rename is refused", false, true}};
    for (const Case &c : cases) {
        CAPTURE(c.Name);
        TOsGuard guard;
        TFolder folder("veskreport");
        const std::string path = folder / "report.json";
        const std::string old = "{\"old\": true}\r\n";
        WriteAll(path, old);
        // Either failure must leave the old contents in place and the temporary file removed.
        if (c.FullDisk) Os.WriteFile = &DiskFull;
        if (c.RenameRefused) Os.MoveFileExA = &RenameDenied;

        const char data[] = "{\"new\": 1}\r\n";
        // sizeof data counts the terminating NUL, so 1 is taken off.
        CHECK_FALSE(WriteFileReplacing(path.c_str(), data, sizeof data - 1));
        CHECK(ReadAll(path) == old);
        CHECK_FALSE(Exists(path + ".tmp"));
        CHECK(folder.Files() == 1);
    }
    // Like every SUBCASE, this reruns the whole test case, including the loop above. No file may
    // appear in the existing folder.
    SUBCASE("a folder that does not exist") {
        TFolder folder("veskreport");
        const std::string path = folder / "missing\\report.json";
        CHECK_FALSE(WriteFileReplacing(path.c_str(), "{}", 2));
        CHECK(folder.Files() == 0);
    }
}
