// The log file of an unattended run: every line stamped with the local
// date and time, "YYYY-MM-DD HH:MM:SS text", ending with CR LF, appended
// to what the file already holds.
//
// The file is shared for reading and writing, and each line goes to the
// end of the file as it is then, so that an administrator may read it while
// the program runs and a second copy's lines land after the first's.
#pragma once
#include <windows.h>

class TLogFile {
public:
    TLogFile() = default;
    ~TLogFile() { Close(); }
    TLogFile(const TLogFile &) = delete;
    TLogFile &operator=(const TLogFile &) = delete;

    // Opens path for appending, creating it where missing. False when it
    // cannot be opened; the program goes on without it.
    bool Open(const char *path);
    bool IsOpen() const { return File != INVALID_HANDLE_VALUE; }
    // Appends one line. A text from a drive is made printable by the
    // caller; line breaks and tabs in text (a box's text) become spaces and
    // other control bytes '?', so that one call is always one line. Nothing
    // when no file is open.
    void Line(const char *text);
    void Close();

private:
    HANDLE File = INVALID_HANDLE_VALUE;
};
