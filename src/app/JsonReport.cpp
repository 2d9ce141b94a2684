// The JSON text of the report: values appended to one buffer, with the
// commas, line breaks and indentation between them.
#include "app/JsonReport.h"
#include "os/Os.h"
#include "os/Text.h"

TJsonText::TJsonText() : Buffer(static_cast<char *>(Os.AllocBuffer(Capacity))) {
    if (!Buffer) Failed = true;
}

TJsonText::~TJsonText() {
    if (Buffer) Os.FreeBuffer(Buffer);
}

void TJsonText::Put(char c) {
    // One byte stays free for the terminating NUL of Text().
    if (!Buffer || Used >= Capacity - 1) {
        Failed = true;
        return;
    }
    Buffer[Used++] = c;
    Buffer[Used] = 0;
}

void TJsonText::Put(const char *text) {
    while (*text) Put(*text++);
}

void TJsonText::NewLine() {
    Put("\r\n");
    for (int i = 0; i < Depth; ++i) Put("  ");
}

// Where a value may begin: after its key inside an object, as the next
// element of an array, or as the document itself.
void TJsonText::BeforeValue() {
    if (Depth == 0) {
        if (Started) Failed = true;  // a second document
        Started = true;
        return;
    }
    if (IsObject[Depth - 1]) {
        if (!AfterKey) Failed = true;
        AfterKey = false;
        return;
    }
    if (Count[Depth - 1]++ > 0) Put(',');
    NewLine();
}

void TJsonText::Open(char bracket, bool isObject) {
    BeforeValue();
    Put(bracket);
    if (Depth == MaxDepth) {
        Failed = true;
        return;
    }
    IsObject[Depth] = isObject;
    Count[Depth] = 0;
    ++Depth;
}

void TJsonText::Close(char bracket, bool isObject) {
    if (Depth == 0 || IsObject[Depth - 1] != isObject || AfterKey) {
        Failed = true;
        return;
    }
    const bool empty = Count[Depth - 1] == 0;
    --Depth;
    if (!empty) NewLine();
    Put(bracket);
    if (Depth == 0) Put("\r\n");
}

void TJsonText::BeginObject() { Open('{', true); }
void TJsonText::EndObject() { Close('}', true); }
void TJsonText::BeginArray() { Open('[', false); }
void TJsonText::EndArray() { Close(']', false); }

void TJsonText::Key(const char *name) {
    if (Depth == 0 || !IsObject[Depth - 1] || AfterKey) {
        Failed = true;
        return;
    }
    if (Count[Depth - 1]++ > 0) Put(',');
    NewLine();
    Quoted(name ? name : "", name ? lstrlenA(name) : 0);
    Put(": ");
    AfterKey = true;
}

void TJsonText::Quoted(const char *bytes, int length) {
    static const char Hex[] = "0123456789ABCDEF";
    Put('"');
    for (int i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '"' || c == '\\') {
            Put('\\');
            Put(static_cast<char>(c));
        } else if (c < 0x20 || c >= 0x7F) {
            // Control bytes must be escaped; DEL and the bytes above it are,
            // so that the document stays ASCII whatever a drive reported.
            Put("\\u00");
            Put(Hex[c >> 4]);
            Put(Hex[c & 15]);
        } else {
            Put(static_cast<char>(c));
        }
    }
    Put('"');
}

void TJsonText::String(const char *text) {
    String(text ? text : "", text ? lstrlenA(text) : 0);
}

void TJsonText::String(const char *bytes, int length) {
    BeforeValue();
    if (!bytes || length < 0) {
        Failed = true;
        return;
    }
    Quoted(bytes, length);
}

void TJsonText::Integer(long value) {
    BeforeValue();
    char digits[16];
    FormatText(digits, sizeof digits, "%ld", value);
    Put(digits);
}

void TJsonText::Boolean(bool value) {
    BeforeValue();
    Put(value ? "true" : "false");
}

void TJsonText::Null() {
    BeforeValue();
    Put("null");
}

bool TJsonText::Ok() const { return !Failed && Started && Depth == 0 && !AfterKey; }
