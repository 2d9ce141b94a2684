// The CD/DVD drive letters that the pass-through enumeration found but was
// not allowed to open (ERROR_ACCESS_DENIED: the program runs without
// administrator rights). Nothing is sent to such a drive; the letters only
// let the window say why no drive could be found.
// TAtapi keeps one (TAtapi::DeniedDrives), filled by EnumerateNt and empty
// on the 9x family.
#pragma once

struct TDeniedDrives {
    char Letters[26];  // in the order found, which is letter order
    int Count;

    void Clear();
    void Add(char letter);
};
