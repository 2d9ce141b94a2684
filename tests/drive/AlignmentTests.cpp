// Buffers of any alignment reach an adapter that needs 16 bytes: the
// transport hands the system only aligned buffers, and the caller still
// gets exactly the bytes asked for, no more.
#include "DriveTest.h"

namespace {

alignas(16) BYTE Area[512 + 16];

}  // namespace

TEST_CASE("transport: a caller's buffer at any offset meets the adapter's alignment") {
    for (bool nt : {true, false}) {
        TSimFixture f(nt);
        TSimDrive *drive = f.AddDrive();
        drive->AlignmentMask = 15;
        for (int i = 0; i < 256; ++i) drive->Memory[3][0x200 + i] = static_cast<BYTE>(i * 7 + 1);
        f.Start();
        for (int offset : {1, 2, 4, 8, 15}) {
            CAPTURE(nt);
            CAPTURE(offset);
            BYTE *buffer = Area + offset;

            // Data in: the drive's 256 bytes, and the bytes around untouched.
            memset(Area, 0xEE, sizeof Area);
            CHECK(Atapi.ReadMemory38(buffer, 3, 0x200) == 1);
            for (int i = 0; i < 256; ++i) CHECK(buffer[i] == static_cast<BYTE>(i * 7 + 1));
            CHECK(buffer[-1] == 0xEE);
            CHECK(buffer[256] == 0xEE);

            // Data out: the caller's bytes arrive.
            for (int i = 0; i < 128; ++i) buffer[i] = static_cast<BYTE>(0x80 + i + offset);
            CHECK(Atapi.WriteMemory(buffer, 4, 0x1000, 128) == 1);
            CHECK(memcmp(&drive->Memory[4][0x1000], buffer, 128) == 0);

            // What the system was given is aligned.
            const void *handed = nt ? RequestOf(f.Machine.Ioctls.back()).DataBuffer
                                    : static_cast<const void *>(ExecOf(f.Machine.AspiCalls().back()).SRB_BufPointer);
            CHECK(TTransferArea::Aligned(handed));
        }
        CHECK(f.Machine.Boxes.empty());
    }
}
