// The account of the drives found at start: what each drive reported and
// the decision taken for it, on both transports, with nothing sent for it.
#include <doctest/doctest.h>
#include "AppTestSupport.h"
#include "app/DriveAccount.h"
#include <cstring>
#include <string>

TEST_CASE("the account: one entry per drive found, with the decision and what the drive reported") {
    struct Drive {
        const char *Product;
        const char *Revision;
        BYTE Version39;
        const char *Decision;
    };
    // Both carried images are built for "VESK PLM-6100X DVD RW" at "2.1",
    // one for the version bytes D8, one for D6.
    const Drive drives[] = {
        {"PLM-6100X DVD RW", "2.0 ", '8', "applicable"},
        {"PLM-6100X DVD RW", "2.1 ", '8', "carries"},      // listed, but already there
        {"PLM-6100X DVD RW", "2.0 ", '7', "other-code"},
        {"PLM-6200X DVD RW", "2.0 ", '8', "other-model"},
        {"PLM-6100X DVD RW", "2.1 ", '7', "carries"},      // revision first, whatever its code
    };
    for (bool nt : {true, false}) {
        CAPTURE(nt);
        TSimFixture sim(nt);
        // The pass-through discovery counts four drives.
        const int found = nt ? 4 : 5;
        for (int i = 0; i < found; ++i) {
            const Drive &d = drives[i];
            sim.AddDrive()->SetIdentity("VESK    ", d.Product, d.Revision, 'D', d.Version39);
        }
        if (nt) sim.Machine.AddNtDrive('Y', true);  // refused: access denied
        sim.Start();
        TFormFixture f;
        f.Create();
        // The account took nothing from the drives beyond what discovery
        // and the start-up matching asked.
        REQUIRE(DriveAccount.ImageCount == 2);
        CHECK(std::string(DriveAccount.Images[0].Revision) == "2.1 ");
        REQUIRE(DriveAccount.Count == found + (nt ? 1 : 0));
        for (int i = 0; i < found; ++i) {
            const TAccountEntry &e = DriveAccount.Entries[i];
            CAPTURE(i);
            CHECK(e.Device == i);
            CHECK(std::string(DecisionName(e.Decision)) == drives[i].Decision);
            CHECK(std::string(e.Product) == drives[i].Product);
            CHECK(std::string(e.Revision) == drives[i].Revision);
            char text[16];
            TDriveAccount::VersionHex(e.Version, text, sizeof text);
            CHECK(std::string(text) == (drives[i].Version39 == '8' ? "44 38" : "44 37"));
            TDriveAccount::Address(e, text, sizeof text);
            if (nt) CHECK(text[1] == ':');
            else CHECK(std::string(text) == "0:" + std::to_string(i) + ":0");
            CHECK(e.Outcome == TOutcome::None);
            CHECK((e.Image >= 0) == (drives[i].Product[5] == '1'));
        }
        if (nt) {
            CHECK(DriveAccount.Entries[4].Decision == TDecision::Denied);
            CHECK(DriveAccount.Entries[4].Letter == 'Y');
            CHECK(DriveAccount.Entries[4].Device == -1);
        }
        CHECK(DriveAccount.ForDevice(0) == &DriveAccount.Entries[0]);
        CHECK(DriveAccount.ForDevice(-1) == nullptr);
    }
}

TEST_CASE("drive texts are made printable and never read past their fields") {
    struct {
        const char *Field;
        int Width;
        const char *Shown;
    } cases[] = {
        {"VESK    ", 8, "VESK"},
        {"A\"B\\C\x01\x7f\x80\xff", 9, "A\"B\\C"},
        {"PLM-6100X DVD RWSPILL", 16, "PLM-6100X DVD RW"},
        {"", 4, ""},
    };
    for (const auto &c : cases) {
        char out[32];
        TDriveAccount::Printable(c.Field, c.Width, out, sizeof out);
        CHECK(std::string(out) == c.Shown);
    }
    char small[4];
    TDriveAccount::Printable("ABCDEFGH", 8, small, sizeof small);
    CHECK(std::string(small) == "ABC");
    const BYTE printable[2] = {'D', '8'}, other[2] = {0x07, 0x80};
    char code[8];
    TDriveAccount::HardwareCode(printable, code, sizeof code);
    CHECK(std::string(code) == "D8");
    TDriveAccount::HardwareCode(other, code, sizeof code);
    CHECK(std::string(code) == "07 80");
}
