// The replacing write: a temporary file, flushed, renamed over the target.
#include "app/ReplacingWrite.h"
#include "os/Os.h"
#include "os/Text.h"

namespace {

// The temporary file, removed when it was not put in place.
class TTemporaryFile {
public:
    explicit TTemporaryFile(const char *path) : Path(path) {}
    ~TTemporaryFile() {
        if (File != INVALID_HANDLE_VALUE) Os.CloseHandle(File);
        if (Made && !Kept) Os.DeleteFileA(Path);
    }
    TTemporaryFile(const TTemporaryFile &) = delete;
    TTemporaryFile &operator=(const TTemporaryFile &) = delete;

    bool Write(const void *data, DWORD size) {
        File = Os.CreateFileA(Path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        if (File == INVALID_HANDLE_VALUE) return false;
        Made = true;
        DWORD written = 0;
        const bool whole = size == 0 || (Os.WriteFile(File, data, size, &written, nullptr) &&
                                         written == size);
        // On the disk before the rename, so that a crash right after it
        // leaves the new file whole rather than empty.
        const bool flushed = whole && Os.FlushFileBuffers(File);
        Os.CloseHandle(File);
        File = INVALID_HANDLE_VALUE;
        return flushed;
    }
    void Keep() { Kept = true; }

private:
    const char *const Path;
    HANDLE File = INVALID_HANDLE_VALUE;
    bool Made = false;
    bool Kept = false;
};

// Renames from over to, replacing it. MoveFileExA does it in one step where
// Windows has it; Windows 9x does not, and there the old file is deleted
// first (a reader may then briefly find no file, never a part of one).
bool RenameOver(const char *from, const char *to) {
    if (Os.MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING)) return true;
    if (Os.GetLastError() != ERROR_CALL_NOT_IMPLEMENTED) return false;
    if (!Os.DeleteFileA(to) && Os.GetLastError() != ERROR_FILE_NOT_FOUND) return false;
    return Os.MoveFileA(from, to) != FALSE;
}

}  // namespace

bool WriteFileReplacing(const char *path, const void *data, DWORD size) {
    if (!path || !path[0] || (size && !data)) return false;
    char temporary[MAX_PATH + 8];
    const int length = lstrlenA(path);
    if (length + 4 >= static_cast<int>(sizeof temporary)) return false;
    FormatText(temporary, sizeof temporary, "%s.tmp", path);

    TTemporaryFile file(temporary);
    if (!file.Write(data, size)) return false;
    if (!RenameOver(temporary, path)) return false;
    file.Keep();
    return true;
}
