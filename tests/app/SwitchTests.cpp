// The unattended modes' command line, the exit code a run ends with, and the
// machine-wide mutex beside the session's.
#include <doctest/doctest.h>
#include "app/ExitCode.h"
#include "app/SingleCopy.h"
#include "app/Switches.h"
#include "os/Os.h"
#include <string>
#include <vector>

namespace {

// Split runs TArguments over the line and collects each Text for as long as Next returns true, so
// the words come back in order without the program's name; a bare "prog" gives an empty list.
std::vector<std::string> Split(const char *line) {
    std::vector<std::string> out;
    TArguments a(line);
    while (a.Next()) out.push_back(a.Text);
    return out;
}

using Args = std::vector<std::string>;

}  // namespace

TEST_CASE("arguments are split by the C run-time's quoting rules; the program's name is skipped") {
    struct Case {
        const char *Line;
        Args Expected;
    };
    // Backslashes count only before a quote: 2n of them followed by a quote give n backslashes and
    // the quote opens or closes a quoted part, while 2n+1 give n backslashes and a literal quote.
    // For example, a\\\"b becomes a\"b, a\\\\"b c" becomes a\\b c, a\\\b stays as it is, and ""
    // inside quotes gives one literal quote.
    const Case cases[] = {
        {"prog", {}},
        {"\"C:\\Program Files\\VESK\\VESKFlash.exe\" /s", {"/s"}},
        {"C:\\a\\\"b c\" /s", {"/s"}},  // quotes toggle in the name; backslashes are plain
        {"p \"a b c\" d e", {"a b c", "d", "e"}},
        {"p \"ab\\\"c\" \"\\\\\" d", {"ab\"c", "\\", "d"}},
        {"p a\\\\\\b d\"e f\"g h", {"a\\\\\\b", "de fg", "h"}},
        {"p a\\\\\\\"b c d", {"a\\\"b", "c", "d"}},
        {"p a\\\\\\\\\"b c\" d e", {"a\\\\b c", "d", "e"}},
        {"p \"a\"\"b\"", {"a\"b"}},
        {"p \t /l=\"C:\\Temp dir\\x.log\"\t/s  ", {"/l=C:\\Temp dir\\x.log", "/s"}},
        {"p \"\"", {""}},
    };
    for (const Case &c : cases) {
        const std::string line = c.Line;
        // CAPTURE reports the line with a failing case, because all cases share one CHECK.
        CAPTURE(line);
        CHECK(Split(c.Line) == c.Expected);
    }
}

TEST_CASE("switches: / or -, any case, a value after = or :, a path with spaces in quotes") {
    TSwitches s;
    // With no switches at all, the mode is interactive and nothing is unattended.
    REQUIRE(ParseSwitches("VESKFlash.exe", s));
    CHECK(s.Mode == TRunMode::Interactive);
    CHECK_FALSE(s.Unattended);

    // Slash and dash prefixes and any letter case are all accepted. LogPath stays empty when no /l
    // is given.
    REQUIRE(ParseSwitches("VESKFlash.exe -S /F /r /IgnorePower", s));
    CHECK(s.Mode == TRunMode::Silent);
    CHECK((s.Force && s.Restart && s.IgnorePower && s.Unattended));
    CHECK(s.LogPath[0] == 0);

    REQUIRE(ParseSwitches("x /c /l=\"C:\\Temp dir\\v.log\" -REPORT:C:\\r\\report.json", s));
    CHECK(s.Mode == TRunMode::Check);
    CHECK(std::string(s.LogPath) == "C:\\Temp dir\\v.log");
    CHECK(std::string(s.ReportPath) == "C:\\r\\report.json");
    // The same TSwitches is reused across these calls. Force is false after the earlier /F, so
    // each ParseSwitches call starts from cleared fields.
    CHECK_FALSE(s.Force);

    // The value is all after the first = or :, drive colon included.
    REQUIRE(ParseSwitches("x \"/L:C:\\a b\\c=d.log\" /s", s));
    // The quotes around the whole argument are removed when the line is split, before the switch's
    // value is taken.
    CHECK(std::string(s.LogPath) == "C:\\a b\\c=d.log");

    REQUIRE(ParseSwitches("x /?", s));
    CHECK(s.Mode == TRunMode::Help);
}

TEST_CASE("a bad command line names the bad argument; the log switch is still read") {
    struct Case {
        const char *Line;
        const char *Bad;
        bool Unattended;
    };
    // Bad holds the message and then the argument it blames. The "needs /s or /c" rows blame "(no
    // /s or /c)" because no single argument is at fault. Unattended is true exactly in the rows
    // where a plain /s or /c was read, even though the line as a whole fails. The /s=1 and /silent
    // rows show that a rejected form does not count.
    const Case cases[] = {
        {"x /s /x", "unknown switch: /x", true},
        {"x /s /S", "switch given twice: /S", true},
        {"x /s -s", "switch given twice: -s", true},
        {"x /s /c", "/s and /c cannot be given together: /c", true},
        {"x /s /l", "missing value: /l", true},
        {"x /c /report=", "missing value: /report=", true},
        {"x /s=1", "this switch takes no value: /s=1", false},
        {"x /s update", "not a switch: update", true},
        {"x /f", "needs /s or /c: (no /s or /c)", false},
        {"x /l=a.log", "needs /s or /c: (no /s or /c)", false},
        {"x /c /r", "needs /s: /r", true},
        {"x /? /s", "/? stands alone: /?", true},
        {"x /silent", "unknown switch: /silent", false},
    };
    for (const Case &c : cases) {
        const std::string line = c.Line;
        CAPTURE(line);
        TSwitches s;
        CHECK_FALSE(ParseSwitches(c.Line, s));
        CHECK(std::string(s.Bad) == c.Bad);
        CHECK(s.Unattended == c.Unattended);
    }
    // Parsing goes on past an unknown switch, so the log path given after it is still filled in.
    TSwitches s;
    CHECK_FALSE(ParseSwitches("x /x /s /l=C:\\v.log", s));
    CHECK(std::string(s.LogPath) == "C:\\v.log");
}

TEST_CASE("the exit code: the first row of the order that applies") {
    struct Case {
        const char *What;
        TRunTally Tally;
        int Code;
    };
    // t fills the counts in the order of the table header below, then the facts. Anything left out
    // keeps the zero or false of TRunTally{}, so t({}) is the empty tally.
    auto t = [](std::initializer_list<int> counts, std::initializer_list<bool> facts = {}) {
        TRunTally r{};
        int *c[] = {&r.Applicable, &r.Carries, &r.OtherCode, &r.Denied, &r.Held,
                    &r.Verified, &r.FailedBeforeWrite, &r.FailedAfterWrite, &r.WouldUpdate};
        bool *f[] = {&r.BadCommandLine, &r.OtherCopy, &r.CheckOnly, &r.PowerRefused, &r.RestartStarted};
        int i = 0;
        for (int v : counts) *c[i++] = v;
        i = 0;
        for (bool v : facts) *f[i++] = v;
        return r;
    };
    //                       App Car Oth Den Hld Ver FB  FA  WU      Bad    Copy   Check  Power  Restart
    const Case cases[] = {
        {"bad line wins over all", t({1, 0, 0, 0, 1, 0, 0, 1, 0}, {true, true}), 87},
        {"another copy", t({}, {false, true}), 1618},
        {"a held drive over a failed one", t({2, 0, 0, 0, 1, 0, 0, 1, 0}), 1618},
        {"failed after a write over before", t({2, 0, 0, 0, 0, 0, 1, 1, 0}), 1603},
        {"failed before a write over verified", t({2, 0, 0, 0, 0, 1, 1, 0, 0}), 1},
        {"low battery", t({1, 0, 0, 0, 0, 0, 0, 0, 0}, {false, false, false, true}), 12},
        {"denied, none of the model", t({0, 0, 0, 1, 0, 0, 0, 0, 0}), 13},
        {"denied beside another model's drive", t({0, 0, 0, 2, 0, 0, 0, 0, 0}), 13},
        {"denied beside a drive of the model", t({0, 1, 0, 1, 0, 0, 0, 0, 0}), 0},
        {"verified, restart started", t({1, 0, 0, 0, 0, 1, 0, 0, 0}, {false, false, false, false, true}), 1641},
        {"verified", t({1, 1, 0, 0, 0, 1, 0, 0, 0}), 3010},
        {"check: would update", t({1, 1, 0, 0, 0, 0, 0, 0, 1}, {false, false, true}), 2},
        {"check: carries only", t({0, 1, 1, 0, 0, 0, 0, 0, 0}, {false, false, true}), 0},
        {"carries", t({0, 1, 0, 0, 0, 0, 0, 0, 0}), 0},
        {"another hardware code", t({0, 0, 2, 0, 0, 0, 0, 0, 0}), 11},
        {"check: another hardware code", t({0, 0, 1, 0, 0, 0, 0, 0, 0}, {false, false, true}), 11},
        {"nothing at all", t({}), 10},
    };
    for (const Case &c : cases) {
        const std::string what = c.What;
        CAPTURE(what);
        CHECK(DecideExitCode(c.Tally) == c.Code);
        // ExitCodeName must have a name, not "unknown", for every code these rows produce.
        CHECK(std::string(ExitCodeName(c.Code)) != "unknown");
    }
}

namespace {

// These calls are scripted for the fake Windows functions. The fakes have fixed Windows signatures
// and can take no context, so they reach this record through the global Calls. Major and Platform
// are what FakeVersion reports; the defaults describe an NT system with major version 5.
struct TMutexCalls {
    std::vector<std::string> Names;
    std::vector<DWORD> Errors;  // what each create answers, in order
    // Next is the index of the next scripted error to hand out.
    size_t Next = 0;
    DWORD Major = 5, Platform = VER_PLATFORM_WIN32_NT;
    // Last is the error of the latest create call, which FakeLastError then returns.
    DWORD Last = 0;
};
// Calls is set at the start of the test case and points at that case's local record.
TMutexCalls *Calls;

HANDLE WINAPI FakeCreateMutex(LPSECURITY_ATTRIBUTES, BOOL, LPCSTR name) {
    Calls->Names.push_back(name);
    // Once the script runs out, each further create succeeds with error 0, which means a new
    // mutex.
    Calls->Last = Calls->Next < Calls->Errors.size() ? Calls->Errors[Calls->Next++] : 0;
    // Access denied returns a null handle. Every other answer returns a fixed non-null value,
    // which FakeRelease ignores.
    return Calls->Last == ERROR_ACCESS_DENIED ? nullptr : reinterpret_cast<HANDLE>(0x40);
}
DWORD WINAPI FakeLastError() { return Calls->Last; }
BOOL WINAPI FakeRelease(HANDLE) { return TRUE; }
BOOL WINAPI FakeVersion(LPOSVERSIONINFOA info) {
    info->dwMajorVersion = Calls->Major;
    info->dwPlatformId = Calls->Platform;
    return TRUE;
}

}  // namespace

// doctest runs this body again from the top for each SUBCASE. The fresh calls record and the Os
// replacements are therefore set up for every subcase, and OsRestore at the end puts the real
// functions back.
TEST_CASE("one copy per machine: the session's mutex, then the machine-wide one") {
    TMutexCalls calls;
    Calls = &calls;
    Os.CreateMutexA = &FakeCreateMutex;
    Os.GetLastError = &FakeLastError;
    Os.ReleaseMutex = &FakeRelease;
    Os.GetVersionExA = &FakeVersion;

    SUBCASE("alone on Windows 2000 and later: Global\\") {
        CHECK(TakeSingleCopyMutexes() == TOtherCopy::None);
        CHECK(calls.Names == std::vector<std::string>{"MyAPP", "Global\\VESKFlash.Running"});
    }
    SUBCASE("NT 4.0 and the 9x family: the plain name") {
        calls.Major = 4;
        // MachineMutexName asks for the version each time, so changing calls.Major or
        // calls.Platform between calls is enough to change the answer.
        CHECK(std::string(MachineMutexName()) == "VESKFlash.Running");
        calls.Platform = VER_PLATFORM_WIN32_WINDOWS;
        CHECK(std::string(MachineMutexName()) == "VESKFlash.Running");
    }
    SUBCASE("a copy in this session: the machine's mutex is not asked for") {
        calls.Errors = {ERROR_ALREADY_EXISTS};
        CHECK(TakeSingleCopyMutexes() == TOtherCopy::SameSession);
        // When the session mutex already exists, the machine-wide one is never created, so only
        // one name is recorded.
        CHECK(calls.Names == std::vector<std::string>{"MyAPP"});
    }
    SUBCASE("a copy in another session, or the system account's, which an administrator may not open") {
        calls.Errors = {0, ERROR_ALREADY_EXISTS};
        CHECK(TakeSingleCopyMutexes() == TOtherCopy::OtherSession);
        // Next is reset so that the second script starts at its first entry. Names keeps growing,
        // but it is not checked here.
        calls.Next = 0;
        calls.Errors = {0, ERROR_ACCESS_DENIED};
        // A mutex that exists but cannot be opened also counts as a copy in another session.
        CHECK(TakeSingleCopyMutexes() == TOtherCopy::OtherSession);
    }
    OsRestore();
}
