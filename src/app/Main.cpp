// The entry function: one instance at a time, then the main window and its
// message loop. The exit code is 0 on every path.
#include "app/MainForm.h"
#include "os/Os.h"
#ifdef __cpp_exceptions
#include <exception>
#endif

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // The named mutex marks a running instance. Its handle stays open for
    // the life of the process; the initial ownership is given up at once.
    HANDLE mutex = Os.CreateMutexA(nullptr, TRUE, "MyAPP");
    DWORD error = Os.GetLastError();
    if (error == ERROR_ALREADY_EXISTS) {
        Os.ReleaseMutex(mutex);  // the other instance's mutex: changes nothing
        return 0;
    }
    Os.ReleaseMutex(mutex);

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
