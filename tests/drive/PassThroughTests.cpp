// The pass-through transport: the request as the class driver reads it,
// and how the driver's answers become a command status.
#include "DriveTest.h"

namespace {

// A 256-byte buffer shared by the tests below. The request carries its address as DataBuffer, so
// the driver reads into it directly and no copy is made per command.
BYTE Data[256];

// Os.FormatMessageA that cannot format anything.
DWORD WINAPI NoMessageText(DWORD, LPCVOID, DWORD, DWORD, LPSTR, DWORD, va_list *) {
    // FormatMessageA reports failure by returning 0 with the last error set. The box then has no
    // system text and shows this code instead, which is ERROR_MR_MID_NOT_FOUND, 317, as the last
    // test expects.
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
}

// Expected texts come from the host system rather than fixed strings, so they match its wording. A
// message longer than the 80-byte buffer also makes FormatMessageA return 0, which the REQUIRE
// reports as a test failure.
std::string SystemText(DWORD error) {
    char text[80];
    DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, error, 0, text, sizeof text, nullptr);
    REQUIRE_MESSAGE(n > 0, "the system has no text for error ", error);
    return text;
}

}  // namespace

TEST_CASE("pass-through request: every field as the driver receives it") {
    TSimFixture f(true);
    TSimDrive *drive = f.AddDrive();
    f.Start();

    // A failing command first, so the next request must arrive with its
    // sense buffer cleared again.
    TSimFault once;
    // Nth is counted against the drive's running command total, so CommandCount + 1 makes the
    // fault hit only the very next command, the TEST UNIT READY below.
    once.Nth = drive->CommandCount + 1;
    once.Sense = TSimSense{5, 0x24, 0};
    drive->Faults.push_back(once);
    REQUIRE(Atapi.TestUnitReady() == 2);
    // This proves sense bytes really were written back. The all-zero sense check on the next
    // request then shows the wrapper cleared them, rather than never having written them.
    REQUIRE(Atapi.PassThrough.SenseBuffer[2] == 5);

    REQUIRE(Atapi.ReadMemory38(Data, 1, 0x0100) == 1);
    // The read is the last ioctl in the machine's log, so back() is the request under test.
    const TSimIoctl &call = f.Machine.Ioctls.back();
    CHECK(call.Device == f.Machine.NtHandle('D'));
    CHECK(call.Code == 0x4D014);
    // In and out sizes are the whole PassThroughRequest, header plus filler plus sense, and in and
    // out are the same buffer. The driver therefore writes status and sense back into the request
    // itself.
    CHECK(call.InSize == sizeof(PassThroughRequest));
    CHECK(call.OutSize == sizeof(PassThroughRequest));
    CHECK(call.SameBuffer);
    CHECK_FALSE(call.Overlapped);
    CHECK(call.Error == 0);

    const ScsiPassThroughDirect &r = RequestOf(call);
    CHECK(r.Length == sizeof(ScsiPassThroughDirect));
    CHECK(r.ScsiStatus == 0);
    CHECK(r.PathId == 0);
    CHECK(r.TargetId == 0);
    CHECK(r.Lun == 0);
    CHECK(r.CdbLength == 12);
    // Only 24 sense bytes are declared, though 32 bytes at SenseBuffer are checked as zero below.
    CHECK(r.SenseInfoLength == 24);
    CHECK(r.DataIn == SCSI_IOCTL_DATA_IN);
    CHECK(r.DataTransferLength == 256);
    // TimeOutValue is in seconds, as the driver's structure defines it.
    CHECK(r.TimeOutValue == 20);
    CHECK(r.DataBuffer == Data);
    // The offset is measured from the start of PassThroughRequest, so the sense area lies inside
    // the same block the ioctl passes.
    CHECK(r.SenseInfoOffset == offsetof(PassThroughRequest, SenseBuffer));
    // All 16 Cdb bytes are compared, so the four past CdbLength 12 must be zero as well.
    CHECK(Hex(r.Cdb, 16) == "5A 00 38 56 45 11 01 00 00 01 00 00 00 00 00 00");
    // The padding after the direction, the filler and the sense buffer are zero.
    const BYTE zeros[32] = {};
    const size_t afterDirection = offsetof(ScsiPassThroughDirect, DataIn) + 1;
    CHECK(memcmp(call.Request + afterDirection, zeros,
                 offsetof(ScsiPassThroughDirect, DataTransferLength) - afterDirection) == 0);
    CHECK(memcmp(call.Request + offsetof(PassThroughRequest, Filler), zeros, 4) == 0);
    // This is the request as sent. The earlier CHECK CONDITION left key 5 in the wrapper's sense
    // buffer, so zeros here show the buffer was cleared before this command.
    CHECK(memcmp(call.Request + offsetof(PassThroughRequest, SenseBuffer), zeros, 32) == 0);
    // A command that succeeds leaves the sense buffer all zero.
    CHECK(memcmp(Atapi.PassThrough.SenseBuffer, zeros, 32) == 0);
}

TEST_CASE("pass-through status: the driver's result becomes the command status") {
    struct TCase {
        const char *Name;
        BYTE Status;            // drive's SCSI status (0: answers normally)
        DWORD DriverError;
        // WritesStatus means the simulated driver fills ScsiStatus even though the ioctl then
        // fails with DriverError.
        bool WritesStatus;
        CommandStatus Expected;
        BYTE SenseKey;          // expected in the sense buffer afterwards
        // Box says whether one message box with the system text for DriverError is expected.
        bool Box;
    };
    // The rows show three rules. A written status wins over error 121 or 1117, for example 121
    // with CHECK CONDITION gives 2 and keeps key 5. Either error without a status gives 4. Any
    // other error gives 0 and a box, and the sense is still copied when a status was written.
    const TCase cases[] = {
        {"GOOD", 0, 0, false, 1, 0, false},
        {"CHECK CONDITION", 2, 0, false, 2, 5, false},
        {"BUSY", 8, 0, false, 8, 0, false},
        // A time-out or device error with no status written did not
        // complete: it fails like the ASPI path's time-out, with no box.
        {"121 without a status", 0, ERROR_SEM_TIMEOUT, false, 4, 0, false},
        {"1117 without a status", 0, ERROR_IO_DEVICE, false, 4, 0, false},
        {"121 with GOOD", 0, ERROR_SEM_TIMEOUT, true, 1, 0, false},
        {"1117 with GOOD", 0, ERROR_IO_DEVICE, true, 1, 0, false},
        {"121 with CHECK CONDITION", 2, ERROR_SEM_TIMEOUT, true, 2, 5, false},
        {"1117 with CHECK CONDITION", 2, ERROR_IO_DEVICE, true, 2, 5, false},
        {"another error", 0, ERROR_GEN_FAILURE, false, 0, 0, true},
        {"another error after a status", 2, ERROR_NOT_READY, true, 0, 5, true},
    };
    for (const TCase &c : cases) {
        INFO(std::string(c.Name));
        // A fresh fixture per case keeps faults, boxes and sense from one case out of the next.
        TSimFixture f(true);
        TSimDrive *drive = f.AddDrive();
        // A medium is present, so the GOOD row really answers 1 and not a no-medium CHECK
        // CONDITION.
        drive->NoMedium = false;
        f.Start();
        TSimFault fault;
        fault.Kind = TSimCmd::TestUnitReady;
        fault.Status = c.Status;
        // This sense is seen only when Status is 2. BUSY and the error-only rows expect key 0.
        fault.Sense = TSimSense{5, 0x26, 0x01};
        fault.DriverError = c.DriverError;
        fault.DriverWritesStatus = c.WritesStatus;
        drive->Faults.push_back(fault);

        CHECK(Atapi.TestUnitReady() == c.Expected);
        CHECK(Atapi.PassThrough.SenseBuffer[2] == c.SenseKey);
        if (c.SenseKey) {
            CHECK(Atapi.PassThrough.SenseBuffer[12] == 0x26);
            CHECK(Atapi.PassThrough.SenseBuffer[13] == 0x01);
        }
        // REQUIRE stops the case before Boxes[0] is read from an empty list.
        REQUIRE(f.Machine.Boxes.size() == (c.Box ? 1u : 0u));
        if (c.Box) {
            CHECK(f.Machine.Boxes[0].Text == SystemText(c.DriverError) + "\n");
            CHECK((f.Machine.Boxes[0].Type & MB_TYPEMASK) == MB_OK);
        }
    }
}

TEST_CASE("pass-through with no drive current shows the invalid-handle text") {
    TSimFixture f(true);
    f.Start();
    REQUIRE(Atapi.DeviceCount == 0);
    REQUIRE(Atapi.Handle == nullptr);

    // With a null handle the wrapper still issues exactly one ioctl. The simulated system fails it
    // with ERROR_INVALID_HANDLE, and the command returns 0 with a box.
    CHECK(Atapi.TestUnitReady() == 0);
    REQUIRE(f.Machine.Ioctls.size() == 1);
    CHECK(f.Machine.Ioctls[0].Error == ERROR_INVALID_HANDLE);
    REQUIRE(f.Machine.Boxes.size() == 1);
    CHECK(f.Machine.Boxes[0].Text == SystemText(ERROR_INVALID_HANDLE) + "\n");
}

TEST_CASE("a system text that cannot be formatted shows the failure and its error") {
    TSimFixture f(true);
    TSimDrive *drive = f.AddDrive();
    f.Start();
    TSimFault fault;
    // ERROR_CRC is not one of the two errors that map to status 4. The command therefore returns 0
    // and the wrapper tries to format the system text for the box.
    fault.DriverError = ERROR_CRC;
    drive->Faults.push_back(fault);
    // The formatter is swapped after Start, so only the box path meets the failing FormatMessageA.
    Os.FormatMessageA = &NoMessageText;

    CHECK(Atapi.Inquiry(Data) == 0);
    REQUIRE(f.Machine.Boxes.size() == 1);
    CHECK(f.Machine.Boxes[0].Text == "Format message failed.  Error: 317\n");
}

TEST_CASE("pass-through allocates nothing per command") {
    TSimFixture f(true);
    f.AddDrive();
    f.Start();
    // The baseline is taken after Start, so allocations made during setup do not count.
    const int before = f.Machine.AllocCalls;
    // Ten reads. A single allocation made per command would raise AllocCalls by at least ten.
    for (int i = 0; i < 10; ++i) Atapi.ReadMemory32(Data, 0, 0);
    CHECK(f.Machine.AllocCalls == before);
}
