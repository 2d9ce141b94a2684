// The log file: one stamped line per call, appended.
#include "app/LogFile.h"
#include "os/Os.h"
#include "os/Text.h"

namespace {

// The longest text kept on one line; a longer one is cut.
constexpr int LineTextMax = 1536;

}  // namespace

bool TLogFile::Open(const char *path) {
    Close();
    if (!path || !path[0]) return false;
    File = Os.CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return IsOpen();
}

void TLogFile::Line(const char *text) {
    if (!IsOpen()) return;
    SYSTEMTIME now = {};
    Os.GetLocalTime(&now);
    char line[20 + LineTextMax + 3];
    int length = FormatText(line, sizeof line, "%04u-%02u-%02u %02u:%02u:%02u ", now.wYear,
                            now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);
    const int textEnd = length + LineTextMax;
    bool lastWasBreak = false;
    for (const char *p = text ? text : ""; *p && length < textEnd; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        const bool isBreak = c == '\r' || c == '\n';
        // A CR LF pair (or a blank line) in a box's text is one space.
        if (isBreak && lastWasBreak) continue;
        lastWasBreak = isBreak;
        if (isBreak || c == '\t') {
            line[length++] = ' ';
        } else if (c < 0x20) {
            line[length++] = '?';
        } else {
            line[length++] = static_cast<char>(c);
        }
    }
    line[length++] = '\r';
    line[length++] = '\n';
    // The whole line in one write at the end of the file as it is now.
    Os.SetFilePointer(File, 0, nullptr, FILE_END);
    DWORD written = 0;
    Os.WriteFile(File, line, static_cast<DWORD>(length), &written, nullptr);
}

void TLogFile::Close() {
    if (!IsOpen()) return;
    Os.CloseHandle(File);
    File = INVALID_HANDLE_VALUE;
}
