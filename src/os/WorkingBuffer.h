// The owner of one working buffer of a step (the 64 KiB buffers of the
// image and update steps): obtained from Os.AllocBuffer when the owner is
// made, released when it goes out of scope, on every way out of the step.
// A step that cannot have its buffer says so through
// TForm1::BufferObtained.
#pragma once
#include <windows.h>
#include "os/Os.h"

class TWorkingBuffer {
public:
    explicit TWorkingBuffer(DWORD size) : Bytes(static_cast<BYTE *>(Os.AllocBuffer(size))) {}
    ~TWorkingBuffer() {
        if (Bytes) Os.FreeBuffer(Bytes);
    }
    TWorkingBuffer(const TWorkingBuffer &) = delete;
    TWorkingBuffer &operator=(const TWorkingBuffer &) = delete;

    // False when the system had no memory for it.
    bool Obtained() const { return Bytes != nullptr; }
    BYTE *Data() const { return Bytes; }

private:
    BYTE *const Bytes;
};
