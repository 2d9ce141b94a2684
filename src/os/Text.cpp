/*
 * Formats into a fixed 1025-byte buffer through wvsprintfA, then copies the result cut to the
 * caller's size.
 */
#include "os/Text.h"
#include <windows.h>
#include <stdarg.h>

int FormatText(char *buffer, int size, const char *format, ...) {
    if (!buffer || size <= 0) return 0;
    // wvsprintfA writes at most 1024 characters and the terminating NUL.
    char whole[1025];
    va_list arguments;
    va_start(arguments, format);
    int length = wvsprintfA(whole, format, arguments);
    va_end(arguments);
    if (length < 0) length = 0;
    whole[sizeof whole - 1] = '\0';
    lstrcpynA(buffer, whole, size);
    // The length counts the whole text, so a cut text reports size - 1.
    return length < size ? length : size - 1;
}
