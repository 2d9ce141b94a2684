// The entry function: one instance at a time, then the main window and its
// message loop. Run without arguments the exit code is 0 on every path; the
// switches of the unattended modes (app/Switches.h) make a run that nobody
// watches, which ends in an exit code of its own (app/ExitCode.h).
#include "app/MainForm.h"
#include "app/SingleCopy.h"
#include "app/SwitchesHelp.h"
#include "app/Unattended.h"
#include "os/Os.h"
#ifdef __cpp_exceptions
#include <exception>
#endif

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // The whole command line, the program's name first: the switches are
    // split as the C run-time splits arguments.
    const char *commandLine = GetCommandLineA();
    TSwitches switches;
    if (!ParseSwitches(commandLine, switches)) return Unattended::RefuseCommandLine(switches, commandLine);
    if (switches.Mode == TRunMode::Help) {
        ShowSwitchesHelp();
        return 0;
    }

    // The named mutex "MyAPP" marks a running instance in this session, a
    // machine-wide one a running instance anywhere on the machine (another
    // user's, or an update service's). Both handles stay open for the life
    // of the process.
    const TOtherCopy other = TakeSingleCopyMutexes();
    if (switches.Mode != TRunMode::Interactive) return Unattended::Run(switches, commandLine, other);
    if (other == TOtherCopy::SameSession) return 0;
    if (other == TOtherCopy::OtherSession) {
        ShowRunningElsewhere();
        return 0;
    }

    // Only the one copy that runs looks for the drives.
    Atapi.Discover();

#ifdef __cpp_exceptions
    // The test builds keep exceptions; VESKFlash.exe is built without them
    // (a refused allocation is shown by its operator new, src/rt/Heap.cpp).
    try {
#endif
        // The title first: it is the caption of the box that says the
        // common controls are missing, in which case there is no window
        // to show.
        Application->SetTitle("VESKFlash");
        if (!Application->Initialize()) return 0;
        Form1 = new TForm1();
        Application->CreateForm(Form1);
        Application->Run();
#ifdef __cpp_exceptions
    } catch (const std::exception &e) {
        Application->ShowException(e.what());
    } catch (...) {
        Application->ShowException("Unknown error");
    }
#endif
    delete Form1;
    return 0;
}
