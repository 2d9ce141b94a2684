// Copying the message log: Ctrl+C in the log, and its context menu (right
// click, Shift+F10, the menu key) with the one item "&Copy log", put every
// line on the clipboard as text, each line ending with CR LF. The log is
// never written anywhere else.
#pragma once
#include <windows.h>

// Gives the log window (a list box) the key and the menu. Call once, after
// the window exists; it holds for the window's life.
void AttachLogCopy(HWND log);

// Puts every line of the log on the clipboard (CF_TEXT); false when the
// clipboard or the memory for it could not be had.
bool CopyLog(HWND log);
