// Finding the drives on both families, the device table and the current drive.
#include "DriveTest.h"

namespace {

// Each table name is the 8-byte vendor followed by the 16-byte product, padded with spaces. For
// example, "VESKTECH" plus "FIRST" plus 11 spaces gives the 24 characters compared below.
void Identity(TSimDrive *d, const char *product) { d->SetIdentity("VESKTECH", product, "1.05", 0, 0); }

// Converting through std::string stops at the first NUL, so a name cut short by one compares as
// the shorter text.
std::string NameOf(int index) { return Atapi.Devices[index].Name; }

// The two ASPI entry points are globals; these helpers tell whether loading set both, or whether a
// failure or teardown cleared both.
bool EntryPointsSet() { return GetASPI32SupportInfo != nullptr && SendASPI32Command != nullptr; }
bool EntryPointsClear() { return GetASPI32SupportInfo == nullptr && SendASPI32Command == nullptr; }

}  // namespace

TEST_CASE("NT: CD/DVD letters are found in letter order and the first is current") {
    TSimFixture f(true);
    // A fixed letter and a remote letter are probed but never opened. E is added before D to show
    // the table follows letter order, not the order the drives were added.
    f.Machine.SetDriveType('C', DRIVE_FIXED);
    f.Machine.SetDriveType('F', DRIVE_REMOTE);
    Identity(f.Machine.AddNtDrive('E'), "SECOND");
    Identity(f.Machine.AddNtDrive('D'), "FIRST");
    f.Start();

    // 148 is the size of OSVERSIONINFOA, the structure handed to the version query on either
    // family.
    CHECK(f.Machine.VersionInfoSize == 148);
    CHECK(Atapi.IsNt);
    CHECK(Atapi.AspiModule == nullptr);
    CHECK(Atapi.AspiRequest == nullptr);
    CHECK(Atapi.DeviceCount == 2);
    CHECK(NameOf(0) == "VESKTECHFIRST           ");
    CHECK(NameOf(1) == "VESKTECHSECOND          ");
    CHECK(Atapi.Devices[0].Handle == f.Machine.NtHandle('D'));
    CHECK(Atapi.Devices[1].Handle == f.Machine.NtHandle('E'));
    // The current drive is entry 0: its handle, with adapter, target and unit all zero on NT.
    CHECK(Atapi.Handle == f.Machine.NtHandle('D'));
    CHECK(Atapi.Adapter == 0);
    CHECK(Atapi.Target == 0);
    CHECK(Atapi.Lun == 0);

    // A to Y probed once each, in order; Z never.
    REQUIRE(f.Machine.ProbedRoots.size() == 25);
    for (int i = 0; i < 25; ++i) CHECK(f.Machine.ProbedRoots[i] == std::string(1, char('A' + i)) + ":\\");
    // Only the CD/DVD letters are opened, for reading and writing, shared.
    REQUIRE(f.Machine.Opens.size() == 2);
    for (const TSimMachine::Open &o : f.Machine.Opens) {
        CHECK(o.Access == (GENERIC_READ | GENERIC_WRITE));
        CHECK(o.Share == (FILE_SHARE_READ | FILE_SHARE_WRITE));
        CHECK(o.Disposition == OPEN_EXISTING);
        CHECK(o.Flags == 0);
        CHECK_FALSE(o.Security);
        CHECK_FALSE(o.Template);
    }
    // Each letter is opened by its device path, such as \\.\D:.
    CHECK(f.Machine.Opens[0].Name == "\\\\.\\D:");
    CHECK(f.Machine.Opens[1].Name == "\\\\.\\E:");
    // One INQUIRY per drive.
    CHECK(f.Machine.NtDrive('D')->Count(TSimCmd::Inquiry) == 1);
    CHECK(f.Machine.NtDrive('E')->Count(TSimCmd::Inquiry) == 1);
}

TEST_CASE("NT: at most four drives are counted; later ones share the fifth entry") {
    TSimFixture f(true);
    const char *names[] = {"D", "E", "F", "G", "H", "I"};
    for (int i = 0; i < 6; ++i) Identity(f.Machine.AddNtDrive(names[i][0]), names[i]);
    f.Start();

    // Only four entries are counted, but discovery goes on: each later drive is opened, asked and
    // written to index 4, so the last one, I, ends up there.
    CHECK(Atapi.DeviceCount == 4);
    for (int i = 0; i < 4; ++i) CHECK(NameOf(i) == std::string("VESKTECH") + names[i] + "               ");
    // H and I were still opened and asked; I's record overwrote H's.
    CHECK(f.Machine.NtDrive('H')->Count(TSimCmd::Inquiry) == 1);
    CHECK(f.Machine.NtDrive('I')->Count(TSimCmd::Inquiry) == 1);
    CHECK(NameOf(4) == "VESKTECHI               ");
    CHECK(Atapi.Devices[4].Handle == f.Machine.NtHandle('I'));
    // LastOpenedHandle follows the latest open, and it is the handle the destructor closes.
    CHECK(Atapi.LastOpenedHandle == f.Machine.NtHandle('I'));
}

TEST_CASE("NT: a drive on Z is never found, one that cannot be opened is skipped") {
    TSimFixture f(true);
    // The second argument makes this drive's open fail, so it gets no command. Z is never probed,
    // so the two recorded opens are D's failed one and E's.
    Identity(f.Machine.AddNtDrive('D', true), "LOCKED");
    Identity(f.Machine.AddNtDrive('E'), "OPEN");
    Identity(f.Machine.AddNtDrive('Z'), "ZED");
    f.Start();

    CHECK(Atapi.DeviceCount == 1);
    CHECK(NameOf(0) == "VESKTECHOPEN            ");
    CHECK(f.Machine.NtDrive('D')->Trace.empty());
    CHECK(f.Machine.NtDrive('Z')->Trace.empty());
    CHECK(f.Machine.Boxes.empty());
    CHECK(f.Machine.Opens.size() == 2);
}

TEST_CASE("NT: the destructor closes the last handle opened, and only that one") {
    TSimFixture f(true);
    f.Machine.AddNtDrive('D');
    f.Machine.AddNtDrive('E');
    f.Start();
    // The global is torn down by hand and rebuilt in place afterwards so later tests find a
    // constructed object. Only E's handle, the last opened, is closed, and D's is not.
    Atapi.~TAtapi();
    CHECK(f.Machine.Closed == std::vector<HANDLE>{f.Machine.NtHandle('E')});
    CHECK(f.Machine.FreeLibraryCount == 0);
    new (&Atapi) TAtapi();
}

TEST_CASE("NT: when the last CD/DVD letter fails to open, nothing is closed at the end") {
    TSimFixture f(true);
    f.Machine.AddNtDrive('D');
    f.Machine.AddNtDrive('E', true);
    f.Start();
    CHECK(Atapi.DeviceCount == 1);
    // E's failed open leaves the invalid handle value as the last opened, so the destructor closes
    // nothing, not even D's open handle.
    CHECK(Atapi.LastOpenedHandle == INVALID_HANDLE_VALUE);
    Atapi.~TAtapi();
    CHECK(f.Machine.Closed.empty());
    new (&Atapi) TAtapi();
}

TEST_CASE("no CD/DVD drive: an empty table and an all-zero current drive") {
    for (bool nt : {true, false}) {
        CAPTURE(nt);
        TSimFixture f(nt);
        f.Machine.SetDriveType('C', DRIVE_FIXED);
        // The fourth argument 0 gives device type 0, a disk, which the walk does not record.
        if (!nt) f.Machine.AddAspiDevice(0, 0, 0, 0);  // a hard disk only
        f.Start();
        CHECK(Atapi.DeviceCount == 0);
        CHECK(Atapi.Handle == nullptr);
        CHECK(Atapi.Adapter == 0);
        CHECK(Atapi.Target == 0);
        CHECK(Atapi.Lun == 0);
        CHECK(f.Machine.Boxes.empty());
    }
}

TEST_CASE("9x: devices are found in adapter, target, unit order") {
    TSimFixture f(false);
    f.Machine.AspiAdapterCount = 2;
    Identity(f.Machine.AddAspiDevice(1, 0, 0), "ONE-ZERO");
    // The devices are added out of order; the table must still list 0:3:0, 0:3:5 and then 1:0:0.
    Identity(f.Machine.AddAspiDevice(0, 3, 0), "ZERO-THREE");
    Identity(f.Machine.AddAspiDevice(0, 1, 0, 0), "DISK");        // not a CD/DVD device
    Identity(f.Machine.AddAspiDevice(0, 3, 5), "ZERO-THREE-5");
    f.Start();

    CHECK(f.Machine.VersionInfoSize == 148);
    CHECK_FALSE(Atapi.IsNt);
    CHECK(Atapi.DeviceCount == 3);
    CHECK(NameOf(0) == "VESKTECHZERO-THREE      ");
    CHECK(NameOf(1) == "VESKTECHZERO-THREE-5    ");
    CHECK(NameOf(2) == "VESKTECHONE-ZERO        ");
    const DeviceEntry &e = Atapi.Devices[1];
    CHECK(e.Adapter == 0);
    CHECK(e.Target == 3);
    CHECK(e.Lun == 5);
    CHECK(e.Handle == nullptr);
    // The disk at 0:1:0 is typed by the walk but never sent a command.
    CHECK(f.Machine.AspiDrive(0, 1, 0)->Trace.empty());
    // Entry 0 is current again after the walk.
    CHECK(Atapi.Adapter == 0);
    CHECK(Atapi.Target == 3);
    CHECK(Atapi.Lun == 0);
    CHECK(Atapi.Handle == nullptr);

    // Every address of both adapters was asked once, in order, with a clean block.
    REQUIRE(CountAspiCalls(f.Machine, SC_GET_DEV_TYPE) == 128);
    // k counts type queries in send order and decodes as adapter k/64, target (k/8)%8, unit k%8.
    // For example, k = 75 is adapter 1, target 1, unit 3. Two adapters of 8 targets by 8 units
    // make the 128 queries.
    int k = 0;
    for (const TSimAspiCall &c : f.Machine.AspiCalls()) {
        if (c.Cmd != SC_GET_DEV_TYPE) continue;
        const SRB_GDEVBlock &q = *reinterpret_cast<const SRB_GDEVBlock *>(c.Bytes);
        CHECK(q.SRB_HaId == k / 64);
        CHECK(q.SRB_Target == (k / 8) % 8);
        CHECK(q.SRB_Lun == k % 8);
        CHECK(q.SRB_Flags == 0);
        CHECK(q.SRB_Hdr_Rsvd == 0);
        CHECK(q.SRB_Rsvd1 == 0);
        ++k;
    }
    // The type query's block is released; the request block stays, cleared.
    CHECK(f.Machine.AllocSizes == std::vector<DWORD>{sizeof(SRB_ExecSCSICmd), sizeof(SRB_GDEVBlock)});
    CHECK(f.Machine.BuffersOut == 1);
}

TEST_CASE("9x: the ASPI layer is loaded from the system directory") {
    TSimFixture f(false);
    // This is a 9x system directory; the library path is that directory plus \WNASPI32.DLL.
    f.Machine.SystemDirectory = "C:\\WIN98\\SYSTEM";
    f.AddDrive();
    f.Start();
    // The system directory is asked for with a 50-character buffer.
    CHECK(f.Machine.SystemDirectorySize == 50);
    CHECK(f.Machine.LoadedPaths == std::vector<std::string>{"C:\\WIN98\\SYSTEM\\WNASPI32.DLL"});
    CHECK(Atapi.AspiModule != nullptr);
    CHECK(EntryPointsSet());
    CHECK(Atapi.DeviceCount == 1);

    // Torn down: the block freed, the library unloaded once.
    Atapi.~TAtapi();
    CHECK(f.Machine.BuffersOut == 0);
    CHECK(f.Machine.BadFrees == 0);
    CHECK(f.Machine.FreeLibraryCount == 1);
    CHECK(EntryPointsClear());
    // The destroyed object is zeroed and constructed again in place so the global is usable by
    // later tests.
    memset(static_cast<void *>(&Atapi), 0, sizeof Atapi);
    new (&Atapi) TAtapi();
}

TEST_CASE("9x: without a usable ASPI layer the program says so and records nothing") {
    struct TCase {
        const char *Name;
        bool Present;
        const char *MissingEntry;
        const char *Directory;
        size_t Loads;
        int Unloads;
    };
    // Loads and unloads per case: a missing library is tried once and never freed, and a library
    // lacking either entry point is loaded and then freed. A directory too long for the buffer is
    // never tried.
    const TCase cases[] = {
        {"library missing", false, nullptr, "C:\\WINDOWS\\SYSTEM", 1, 0},
        {"no GetASPI32SupportInfo", true, "GetASPI32SupportInfo", "C:\\WINDOWS\\SYSTEM", 1, 1},
        {"no SendASPI32Command", true, "SendASPI32Command", "C:\\WINDOWS\\SYSTEM", 1, 1},
        // 49 characters fit the 50-character buffer; 50 do not.
        {"system directory too long", true, nullptr,
         "C:\\A-VERY-LONG-WINDOWS-DIRECTORY-NAME\\SYSTEM32\\XYZ", 0, 0},
    };
    for (const TCase &c : cases) {
        INFO(std::string(c.Name));
        TSimFixture f(false);
        f.Machine.AspiLibraryPresent = c.Present;
        f.Machine.AspiMissingEntry = c.MissingEntry;
        f.Machine.SystemDirectory = c.Directory;
        f.AddDrive();
        f.Start();
        REQUIRE(f.Machine.Boxes.size() == 1);
        // Every failure shows the same single message and leaves no module, no request block, no
        // entry points and no allocation.
        CHECK(f.Machine.Boxes[0].Text == "WNASPI32.DLL not found");
        CHECK(f.Machine.LoadedPaths.size() == c.Loads);
        CHECK(f.Machine.FreeLibraryCount == c.Unloads);
        CHECK(Atapi.AspiModule == nullptr);
        CHECK(Atapi.AspiRequest == nullptr);
        CHECK(EntryPointsClear());
        CHECK(Atapi.DeviceCount == 0);
        CHECK(f.Machine.AspiCalls().empty());
        CHECK(f.Machine.AllocCalls == 0);
        // A command still finds nothing to send to.
        CHECK(Atapi.TestUnitReady() == SS_ERR);
        CHECK(f.Machine.AspiCalls().empty());
    }
    // The longest directory that fits still loads.
    TSimFixture f(false);
    f.Machine.SystemDirectory = "C:\\A-VERY-LONG-WINDOWS-DIRECTORY-NAME\\SYSTEM32\\XY";
    // 49 characters is one short of the 50-character buffer, so the path fits along with its
    // terminating NUL.
    REQUIRE(f.Machine.SystemDirectory.size() == 49);
    f.AddDrive();
    f.Start();
    CHECK(f.Machine.Boxes.empty());
    CHECK(Atapi.DeviceCount == 1);
}

TEST_CASE("9x: the walk stops when the table is full") {
    TSimFixture f(false);
    f.Machine.AspiAdapterCount = 2;
    // Device i sits at adapter i/16, target (i%16)/2, unit i%2. So i = 19, the twentieth, is
    // 1:1:1, and the five after it never enter the table.
    for (int i = 0; i < 25; ++i) f.Machine.AddAspiDevice(static_cast<BYTE>(i / 16), static_cast<BYTE>(i % 16 / 2), static_cast<BYTE>(i % 2));
    f.Start();
    CHECK(Atapi.DeviceCount == 20);
    // The twentieth drive is adapter 1, target 1, unit 1; nothing is asked after it.
    CHECK(Atapi.Devices[19].Adapter == 1);
    CHECK(Atapi.Devices[19].Target == 1);
    CHECK(Atapi.Devices[19].Lun == 1);
    // The last type query sent is the twentieth drive's own address, so the walk ends as soon as
    // the table of 20 is full.
    const TSimAspiCall *last = LastAspiCall(f.Machine, SC_GET_DEV_TYPE);
    REQUIRE(last);
    const SRB_GDEVBlock &q = *reinterpret_cast<const SRB_GDEVBlock *>(last->Bytes);
    CHECK(q.SRB_HaId == 1);
    CHECK(q.SRB_Target == 1);
    CHECK(q.SRB_Lun == 1);
}

TEST_CASE("9x: a type query answered later is waited for with the message pump") {
    TSimFixture f(false);
    // The machine answers type queries only after the call returns, so discovery must wait for the
    // answer; the drive is still found.
    f.Machine.DeviceTypeQueryLate = true;
    Identity(f.Machine.AddAspiDevice(0, 2, 0), "LATE");
    f.Start();
    REQUIRE(LastAspiCall(f.Machine, SC_GET_DEV_TYPE));
    CHECK(Atapi.DeviceCount == 1);
    CHECK(NameOf(0) == "VESKTECHLATE            ");
}

TEST_CASE("9x: a type query still pending after 5 s is no device, and the rest of its adapter is skipped") {
    TSimFixture f(false);
    f.Machine.AspiAdapterCount = 2;
    Identity(f.Machine.AddAspiDevice(0, 1, 0), "BEFORE");
    f.Machine.AddAspiDevice(0, 2, 0);
    // The unit at 0:2:0 never answers its type query. SKIPPED at 0:2:1 sits behind it on the same
    // adapter, while AFTER at 1:7:7 is on the next adapter.
    f.Machine.Aspi.Find(0, 2, 0)->TypeQueryNever = true;
    Identity(f.Machine.AddAspiDevice(0, 2, 1), "SKIPPED");
    Identity(f.Machine.AddAspiDevice(1, 7, 7), "AFTER");
    const uint64_t start = f.Machine.Clock.NowMs();
    f.Start();

    // Exactly one 5000 ms wait passes on the simulated clock, spent on the silent unit.
    CHECK(f.Machine.Clock.NowMs() - start == 5000);
    REQUIRE(Atapi.DeviceCount == 2);
    CHECK(NameOf(0) == "VESKTECHBEFORE          ");
    CHECK(NameOf(1) == "VESKTECHAFTER           ");
    CHECK(Atapi.Adapter == 0);
    CHECK(Atapi.Target == 1);

    // Adapter 0 is asked up to the silent unit (targets 0 and 1 whole, then
    // 2:0), adapter 1 whole; the held block is never sent again nor freed.
    REQUIRE(f.Machine.Aspi.HeldTypeQueries.size() == 1);
    const void *held = f.Machine.Aspi.HeldTypeQueries[0];
    int asked[2] = {0, 0};
    for (const TSimAspiCall &c : f.Machine.AspiCalls()) {
        if (c.Cmd != SC_GET_DEV_TYPE) continue;
        const SRB_GDEVBlock &q = *reinterpret_cast<const SRB_GDEVBlock *>(c.Bytes);
        REQUIRE(q.SRB_HaId < 2);
        ++asked[q.SRB_HaId];
        // The held block is still pending in the layer, so adapter 1's queries must go out in a
        // different block.
        if (q.SRB_HaId == 1) CHECK(c.Srb != held);
    }
    CHECK(asked[0] == 17);
    CHECK(asked[1] == 64);
    CHECK(f.Machine.Aspi.ReusedWhilePending == 0);
    bool kept = false;
    // The held block is still among the live buffers, so it was never freed.
    for (const TSimMachine::Buffer &b : f.Machine.Buffers) kept = kept || b.Pointer == held;
    CHECK(kept);
}

TEST_CASE("Name and Revision keep their trailing spaces and stop at a NUL") {
    struct TCase {
        const char *Name;
        int NulAt;               // INQUIRY byte set to 0 (-1: none)
        const char *ExpectedName;
        const char *ExpectedRevision;
    };
    // INQUIRY data puts the vendor at bytes 8 to 15, the product at 16 to 31 and the revision at
    // 32 to 35. A NUL at 12 ends the name after "ACME", one at 21 after "DRIVE", one at 8 leaves
    // it empty, and one at 33 cuts the revision to "1".
    const TCase cases[] = {
        {"padded", -1, "ACME    DRIVE           ", "1.0 "},
        {"NUL in the vendor", 12, "ACME", "1.0 "},
        {"NUL in the product", 21, "ACME    DRIVE", "1.0 "},
        {"NUL at the first byte", 8, "", "1.0 "},
        {"NUL in the revision", 33, "ACME    DRIVE           ", "1"},
    };
    for (bool nt : {true, false}) {
        for (const TCase &c : cases) {
            INFO(std::string(c.Name), " nt=", nt);
            TSimFixture f(nt);
            TSimDrive *d = f.AddDrive();
            d->SetIdentity("ACME", "DRIVE", "1.0", 0, 0);
            if (c.NulAt >= 0) d->InquiryData[c.NulAt] = 0;
            f.Start();
            REQUIRE(Atapi.DeviceCount == 1);
            CHECK(std::string(Atapi.Devices[0].Name) == c.ExpectedName);
            CHECK(std::string(Atapi.Devices[0].Revision) == c.ExpectedRevision);
        }
    }
}

TEST_CASE("a drive whose INQUIRY fails is recorded with an empty name") {
    for (bool nt : {true, false}) {
        CAPTURE(nt);
        TSimFixture f(nt);
        // The silent drive comes second, after an answer that a reused,
        // uncleared area would still hold.
        Identity(f.AddDrive(), "GOOD");
        TSimFault fail;
        // A fault of kind Inquiry makes this drive's INQUIRY fail, yet the drive is still
        // recorded, as the count of 2 shows.
        fail.Kind = TSimCmd::Inquiry;
        f.AddDrive()->Faults.push_back(fail);
        f.Start();
        CHECK(Atapi.DeviceCount == 2);
        CHECK(NameOf(0) == "VESKTECHGOOD            ");
        CHECK(NameOf(1) == "");
        CHECK(std::string(Atapi.Devices[1].Revision) == "");
    }
}

TEST_CASE("SelectDevice makes an entry current; SetAddress leaves the handle") {
    SUBCASE("NT") {
        TSimFixture f(true);
        f.AddDrive();
        f.AddDrive();
        f.Start();
        // SelectDevice(1) copies entry 1's handle and address into the current drive; on NT that
        // is E's handle and an all-zero address.
        Atapi.SelectDevice(1);
        CHECK(Atapi.Handle == f.Machine.NtHandle('E'));
        CHECK(Atapi.Adapter == 0);
        CHECK(Atapi.Target == 0);
        CHECK(Atapi.Lun == 0);
        Atapi.TestUnitReady();
        CHECK(f.Machine.Ioctls.back().Device == f.Machine.NtHandle('E'));
        CHECK(f.Machine.NtDrive('E')->Last()->Kind == TSimCmd::TestUnitReady);
        // SetAddress changes only the address; the handle, which NT commands go to, stays E's.
        Atapi.SetAddress(1, 2, 3);
        CHECK(Atapi.Handle == f.Machine.NtHandle('E'));
        // Only table entries can become current.
        Atapi.SelectDevice(-1);
        // Neither -1 nor 20 names an entry, so both calls leave the current handle as it was.
        Atapi.SelectDevice(20);
        CHECK(Atapi.Handle == f.Machine.NtHandle('E'));
    }
    SUBCASE("9x") {
        TSimFixture f(false);
        f.Machine.AddAspiDevice(0, 1, 0);
        f.Machine.AddAspiDevice(0, 6, 2);
        f.Start();
        Atapi.SelectDevice(1);
        // On 9x the entries carry no handle, and the command goes by address to 0:6:2.
        CHECK(Atapi.Handle == nullptr);
        CHECK(Atapi.Target == 6);
        CHECK(Atapi.Lun == 2);
        Atapi.TestUnitReady();
        CHECK(f.Machine.AspiDrive(0, 6, 2)->Last()->Kind == TSimCmd::TestUnitReady);
    }
}
