// The report of an unattended run as a JSON document, built in memory and
// then written whole (see app/ReplacingWrite.h), so that a deployment tool
// reading it never sees half a file.
//
//   TJsonText json;
//   json.BeginObject();
//   json.Key("exit_code"); json.Integer(3010);
//   json.Key("vendor");    json.String(inquiry + 8, 8);   // bytes from a drive
//   json.EndObject();
//   if (json.Ok()) WriteFileReplacing(path, json.Text(), json.Length());
//
// Every string is escaped on the way in, whatever bytes it holds: quotes,
// backslashes, control bytes, DEL and every byte of 0x80 and above (as
// \u00XX, the byte read as Latin-1), so the document is plain ASCII and
// always valid JSON. Members are written one to a line, indented by two
// spaces per level.
#pragma once
#include <windows.h>
#include "app/ReplacingWrite.h"

class TJsonText {
public:
    TJsonText();
    ~TJsonText();
    TJsonText(const TJsonText &) = delete;
    TJsonText &operator=(const TJsonText &) = delete;

    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    // The name of the next member of the object being built.
    void Key(const char *name);
    void String(const char *text);               // up to its terminating NUL
    void String(const char *bytes, int length);  // exactly these bytes, NULs included
    void Integer(long value);
    void Boolean(bool value);
    void Null();

    // True when the document is whole: every value fitted, every object and
    // array was closed, no key lacked its value and no value its key. A
    // document that is not Ok must not be written.
    bool Ok() const;
    const char *Text() const { return Buffer ? Buffer : ""; }
    DWORD Length() const { return static_cast<DWORD>(Used); }

    // Room for the document, ending with its CR LF.
    static constexpr int Capacity = 64 * 1024;

private:
    enum { MaxDepth = 16 };
    void BeforeValue();
    void Open(char bracket, bool isObject);
    void Close(char bracket, bool isObject);
    void Put(char c);
    void Put(const char *text);
    void Quoted(const char *bytes, int length);
    void NewLine();

    char *Buffer;
    int Used = 0;
    bool Failed = false;     // something did not fit, or the calls were out of order
    bool Started = false;    // the top-level value has begun
    int Depth = 0;
    bool IsObject[MaxDepth] = {};
    int Count[MaxDepth] = {};  // values so far at each level
    bool AfterKey = false;     // a key waits for its value
};
