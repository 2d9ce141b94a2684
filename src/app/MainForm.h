// TForm1: the main window, its reporting operations, its event handlers and
// the operations of the image and update steps that work through it.
#pragma once
#include <windows.h>
#include "ui/Ui.h"
#include "drive/Atapi.h"
#include "app/UpdateFlags.h"

class TWorkingBuffer;

class TForm1 : public TForm {
public:
    TForm1();
    ~TForm1() override;

    TStatusBar *StatusBar1;
    TGroupBox *GroupBox1;
    TComboBox *SelDevice;
    TGroupBox *GroupBox2;
    TEdit *Edit1;
    TListBox *ListBox1;
    TBitBtn *BitBtn2;
    TBitBtn *BitBtn3;
    TProgressBar *ProgressBar1;

    // FirmwareDescriptor: the current image's header fields.
    BYTE ScrambleFlag;
    WORD Checksum;
    WORD BlockCount;
    WORD BlockLength[8];

    // Reporting.
    void LogMessage(const char *text);
    void SetProgress(int value);
    // A step's working buffer: false, with "Err:Memory allocation" logged,
    // when it could not be had.
    bool BufferObtained(const TWorkingBuffer &buffer);

    // Events.
    void FormCreate(void *sender) override;
    void FormActivate(void *sender) override;
    void FormPaint(void *sender) override;
    void SelDeviceChange(void *sender);
    void BitBtn2Click(void *sender);
    void BitBtn3Click(void *sender);
    void StatusBar1DblClick(void *sender);

    // Window messages the form answers itself (the guard around an update).
    bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT &result) override;

    // Image container (src/image).
    int CountImages();
    void LoadDescriptor(int slot);

    // Identification and checks (src/image).
    void MatchDrives();
    bool IdentifyFirmware();
    bool CheckFirmwareId();
    bool CheckVersionBytes(bool report);
    bool CheckDriveMarker();

    // Update procedure (src/update).
    bool ProbeReadVariant();
    bool ProbeAlternateMode();
    void RunUpdate();
    bool RefreshBootRegion();
    bool FlashFirmware();
    bool DownloadFirmware();
    bool VerifyFirmware();
    bool WaitUntilReady();
    SenseTriple GetSenseTriple();
    int ReadBackChecksum();
    void PromptRestart();
    // Asks Windows to restart (privilege, then the request); false, with
    // the log line, when Windows refused.
    bool RestartWindows();
    // WM_ENDSESSION: ends is false when the session goes on after all.
    void SessionEnding(bool ends);
};

extern TForm1 *Form1;

// The drive list's map: item n of SelDevice is device-table entry
// DeviceMap[n]. Filled by MatchDrives; the list holds at most this many.
constexpr int DeviceMapSize = 10;
extern int DeviceMap[DeviceMapSize];

// The program's name and version, "VESKFlash V1.03".
extern const char ProgramCaption[];
// The release's version, "1.0.3".
extern const char ProgramVersion[];
