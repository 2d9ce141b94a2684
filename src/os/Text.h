// Formatting of short texts (log lines, message box texts, paths) through
// the system's wsprintf rather than the C runtime's printf family: %s, %c,
// %d, %u, %x and %X with the usual flags and widths; no floating point.
#pragma once

// Writes the formatted text into buffer, cut to size - 1 characters and
// always terminated; returns the number of characters written.
int FormatText(char *buffer, int size, const char *format, ...);
