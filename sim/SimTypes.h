// The few Windows types, error codes and clock calls the drive model and the
// scenario reader use. On Windows they are the system's own; built for Linux
// (the drive below Wine, sim/sgio/) they are defined here with the same
// sizes and values, so that the model's code is the same on both sides.
#pragma once
#ifdef _WIN32
#include <windows.h>
#else
#include <stdint.h>
#include <time.h>

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;

enum : DWORD {
    ERROR_FILE_NOT_FOUND = 2,
    ERROR_ACCESS_DENIED = 5,
    ERROR_SEM_TIMEOUT = 121,
    ERROR_DEVICE_NOT_CONNECTED = 1167,
};

// Milliseconds since an arbitrary start, wrapping at 2^32 as Windows' does.
inline DWORD GetTickCount() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<DWORD>(static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

inline void Sleep(DWORD ms) {
    timespec wait;
    wait.tv_sec = static_cast<time_t>(ms / 1000);
    wait.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    while (nanosleep(&wait, &wait) != 0) {
    }
}
#endif
