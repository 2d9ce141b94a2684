// The transport's own data area.
//
// Data that goes to or comes from the ASPI layer passes through this area
// rather than the caller's buffer: the layer may still write into a request
// after the program has given it up, and the caller's buffer (often a stack
// area) is gone by then, while this area is never freed as long as a
// request may refer to it. The pass-through path uses it for caller buffers
// that miss the adapters' alignment. The area is page-aligned and large
// enough for the longest transfer of the command set.
//
// All zero is the starting state (the built-in area, nothing given up), so
// the object can live inside the drive-access object with static storage.
#pragma once
#include <windows.h>

class TTransferArea {
public:
    static const DWORD Size = 65536;

    // Every buffer handed to the system is aligned to at least this.
    static const DWORD Alignment = 16;
    static bool Aligned(const void *buffer) {
        return (reinterpret_cast<UINT_PTR>(buffer) & (Alignment - 1)) == 0;
    }

    // The area for the next command; null when none could be had after the
    // last one was given up.
    BYTE *Get();

    // A request the layer still holds refers to the current area: leave it
    // to that request for the rest of the process and take a fresh one.
    void GiveUp();

    // Releases a fresh area taken by GiveUp (the drive-access object's
    // destruction). The built-in area and the given-up ones stay.
    void Release();

    // Areas given up so far.
    int GivenUp;

private:
    BYTE *Fresh;    // taken after a give-up; null: the built-in area
    bool None;      // the last give-up found no fresh area
};
