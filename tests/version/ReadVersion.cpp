// vesk-version PROGRAM.exe: prints the version resource of a program as
// Windows itself reads it (GetFileVersionInfoA, VerQueryValueA), one
// "name=value" line each: the fixed file and product versions, the file
// type, the translation, and every text the check asks for.
#include <windows.h>
#include <stdio.h>
#include <vector>

// Exits 2 on a usage error and 1 when the resource, its fixed part or its translation cannot be
// read; missing texts still exit 0.
int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: vesk-version PROGRAM.exe\n");
        return 2;
    }
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(argv[1], &ignored);
    // A size of zero means the file has no version resource, and GetLastError gives the reason.
    if (size == 0) {
        fprintf(stderr, "vesk-version: %s has no version resource (error %lu)\n", argv[1],
                GetLastError());
        return 1;
    }
    std::vector<char> data(size);
    if (!GetFileVersionInfoA(argv[1], 0, size, data.data())) {
        fprintf(stderr, "vesk-version: cannot read the version resource of %s\n", argv[1]);
        return 1;
    }
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    // The root path yields the fixed structure, and the length check refuses a short one before
    // its fields are read.
    if (!VerQueryValueA(data.data(), "\\", reinterpret_cast<void **>(&fixed), &length) ||
        length < sizeof *fixed) {
        fprintf(stderr, "vesk-version: no fixed version information\n");
        return 1;
    }
    // Each 32-bit word holds two 16-bit parts, high first: 0x00020001 and 0x00030004 print as
    // 2.1.3.4.
    printf("FixedFileVersion=%lu.%lu.%lu.%lu\n", fixed->dwFileVersionMS >> 16,
           fixed->dwFileVersionMS & 0xFFFF, fixed->dwFileVersionLS >> 16,
           fixed->dwFileVersionLS & 0xFFFF);
    printf("FixedProductVersion=%lu.%lu.%lu.%lu\n", fixed->dwProductVersionMS >> 16,
           fixed->dwProductVersionMS & 0xFFFF, fixed->dwProductVersionLS >> 16,
           fixed->dwProductVersionLS & 0xFFFF);
    printf("FileType=%lu\n", fixed->dwFileType);

    WORD *translation = nullptr;
    if (!VerQueryValueA(data.data(), "\\VarFileInfo\\Translation",
                        reinterpret_cast<void **>(&translation), &length) || length < 4) {
        fprintf(stderr, "vesk-version: no translation\n");
        return 1;
    }
    // Language 0x0409 with code page 0x04B0 prints as 040904b0, the same lowercase hex that names
    // the string table below.
    printf("Translation=%04x%04x\n", translation[0], translation[1]);
    const char *names[] = {"Comments",         "CompanyName", "FileDescription",
                           "FileVersion",      "InternalName", "LegalCopyright",
                           "OriginalFilename", "ProductName", "ProductVersion"};
    for (const char *name : names) {
        char path[128];
        snprintf(path, sizeof path, "\\StringFileInfo\\%04x%04x\\%s", translation[0],
                 translation[1], name);
        char *value = nullptr;
        // A name absent from the table prints nothing, so the output lists only the texts present.
        if (VerQueryValueA(data.data(), path, reinterpret_cast<void **>(&value), &length) && value) {
            printf("%s=%s\n", name, value);
        }
    }
    return 0;
}
