// Putting a whole file in place of another: the data goes to a temporary
// file beside the target (the target's name with ".tmp" added), is flushed
// to the disk, and is then renamed over the target, so that a reader sees
// either the old file or the new one, never a part.
#pragma once
#include <windows.h>

// False when the file could not be written or put in place; then the
// target is as it was and the temporary file is gone.
bool WriteFileReplacing(const char *path, const void *data, DWORD size);
