// The program's manifest, read from the built VESKFlash.exe: as text from
// its resources, and through the system's own activation-context parser
// (which refuses a malformed manifest), for the fields Windows acts on.
#include <doctest/doctest.h>
#include "AppTestSupport.h"
#include <cstring>
#include <string>

namespace {

// The activation-context calls of Windows XP and later, looked up here so
// that the test program does not depend on the headers' version switches.
struct TActCtxRequest {
    ULONG Size;
    DWORD Flags;
    LPCSTR Source;
    USHORT ProcessorArchitecture;
    LANGID LangId;
    LPCSTR AssemblyDirectory;
    LPCSTR ResourceName;
    LPCSTR ApplicationName;
    HMODULE Module;
};
const DWORD ResourceNameValid = 0x8;
const ULONG RunlevelInformation = 5;
const ULONG CompatibilityInformation = 6;

typedef HANDLE(WINAPI *CreateActCtxFn)(const TActCtxRequest *request);
typedef void(WINAPI *ReleaseActCtxFn)(HANDLE context);
typedef BOOL(WINAPI *QueryActCtxFn)(DWORD flags, HANDLE context, void *instance, ULONG infoClass,
                                    void *buffer, SIZE_T size, SIZE_T *written);
typedef BOOL(WINAPI *QueryActCtxSettingsFn)(DWORD flags, HANDLE context, const wchar_t *ns,
                                            const wchar_t *name, wchar_t *buffer, SIZE_T size,
                                            SIZE_T *written);

template <typename Fn>
Fn Kernel(const char *name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleA("kernel32.dll"), name)));
}

std::string ProgramPath() { return BuildFolder() + "\\src\\VESKFlash.exe"; }

// The text of the program's manifest resource (RT_MANIFEST, id 1).
std::string ManifestText() {
    HMODULE m = LoadLibraryExA(ProgramPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!m) return "";
    std::string text;
    HRSRC r = FindResourceA(m, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
    HGLOBAL g = r ? LoadResource(m, r) : nullptr;
    const char *bytes = g ? static_cast<const char *>(LockResource(g)) : nullptr;
    if (bytes) text.assign(bytes, SizeofResource(m, r));
    FreeLibrary(m);
    return text;
}

// The text from the first opening of the element (tag, or tag with what
// follows it in the opening) to its closing tag.
std::string Element(const std::string &xml, const std::string &tag, const std::string &attributes = "") {
    size_t open = xml.find("<" + tag + attributes);
    size_t close = open == std::string::npos ? open : xml.find("</" + tag + ">", open);
    if (open == std::string::npos || close == std::string::npos) return "";
    return xml.substr(open, close - open);
}

}  // namespace

TEST_CASE("the manifest asks for administrator rights, says the window is DPI-aware, and names Vista to Windows 11") {
    const std::string xml = ManifestText();
    REQUIRE(!xml.empty());

    // As written: the forms Windows XP accepts. trustInfo in the single
    // asm.v3 namespace; dpiAware inside windowsSettings of an asm.v3
    // application element, in the 2005 settings namespace.
    const std::string trust = Element(xml, "trustInfo");
    CHECK(trust.find("<trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">") == 0);
    CHECK(trust.find("<requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\"/>") !=
          std::string::npos);
    const std::string application = Element(xml, "application", " xmlns=\"urn:schemas-microsoft-com:asm.v3\"");
    CHECK(Element(application, "windowsSettings")
              .find("<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true</dpiAware>") !=
          std::string::npos);
    const std::string compatibility = Element(xml, "compatibility");
    CHECK(compatibility.find("<compatibility xmlns=\"urn:schemas-microsoft-com:compatibility.v1\">") == 0);

    // As the system reads it.
    const auto create = Kernel<CreateActCtxFn>("CreateActCtxA");
    const auto release = Kernel<ReleaseActCtxFn>("ReleaseActCtx");
    const auto query = Kernel<QueryActCtxFn>("QueryActCtxW");
    const auto settings = Kernel<QueryActCtxSettingsFn>("QueryActCtxSettingsW");
    const bool found = create && release && query && settings;
    REQUIRE(found);
    const std::string path = ProgramPath();
    TActCtxRequest request = {};
    request.Size = sizeof request;
    request.Flags = ResourceNameValid;
    request.Source = path.c_str();
    request.ResourceName = MAKEINTRESOURCEA(1);
    HANDLE context = create(&request);
    REQUIRE(context != INVALID_HANDLE_VALUE);

    wchar_t value[32] = {0};
    SIZE_T written = 0;
    CHECK(settings(0, context, L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", L"dpiAware", value,
                   32, &written));
    CHECK(std::wstring(value) == L"true");

    // Run level: requireAdministrator (3), no UI access.
    struct {
        ULONG Flags;
        ULONG RunLevel;
        ULONG UiAccess;
    } level = {};
    CHECK(query(0, context, nullptr, RunlevelInformation, &level, sizeof level, &written));
    CHECK(level.RunLevel == 3);
    CHECK(level.UiAccess == 0);

    // The supported systems: a count, then one element per entry, each
    // beginning with its GUID.
    BYTE compat[512] = {0};
    REQUIRE(query(0, context, nullptr, CompatibilityInformation, compat, sizeof compat, &written));
    DWORD count;
    std::memcpy(&count, compat, sizeof count);
    CHECK(count == 5);
    const GUID systems[] = {
        {0xe2011457, 0x1546, 0x43c5, {0xa5, 0xfe, 0x00, 0x8d, 0xee, 0xe3, 0xd3, 0xf0}},  // Vista
        {0x35138b9a, 0x5d96, 0x4fbd, {0x8e, 0x2d, 0xa2, 0x44, 0x02, 0x25, 0xf9, 0x3a}},  // 7
        {0x4a2f28e3, 0x53b9, 0x4441, {0xba, 0x9c, 0xd6, 0x9d, 0x4a, 0x4a, 0x6e, 0x38}},  // 8
        {0x1f676c76, 0x80e1, 0x4239, {0x95, 0xbb, 0x83, 0xd0, 0xf6, 0xd0, 0xda, 0x78}},  // 8.1
        {0x8e0f7a12, 0xbfb3, 0x4fe8, {0xb9, 0xa5, 0x48, 0xfd, 0x50, 0xa1, 0x5a, 0x9a}},  // 10 and 11
    };
    for (const GUID &g : systems) {
        bool listed = false;
        for (size_t at = 4; at + sizeof g <= written && at + sizeof g <= sizeof compat; at += 4)
            listed = listed || std::memcmp(compat + at, &g, sizeof g) == 0;
        CAPTURE(g.Data1);
        CHECK(listed);
    }
    release(context);
}
