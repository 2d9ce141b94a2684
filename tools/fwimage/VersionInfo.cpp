/*
 * Reads a Windows program's version resource straight from its bytes. ReadVersionInfo follows the
 * DOS and PE headers to the resource data directory and maps each RVA to a file offset through the
 * section table. It then walks three levels of the resource tree to the version data and reads the
 * block tree with ReadBlock. From that tree it collects the fixed versions, every StringFileInfo
 * text and the first translation. Every read is checked with Image::Has first, so truncated input
 * makes the read fail instead of indexing past the vector. DescribeSlots turns slot reports into
 * the description text, and FindEmbeddedSlots locates two slots stored back to back.
 */
#include "VersionInfo.h"

#include <cstring>

namespace fw {

namespace {

uint32_t Le32(const std::vector<uint8_t> &d, size_t at) {
    // The caller must have checked that four bytes exist at at; no bound is tested here.
    return static_cast<uint32_t>(d[at]) | static_cast<uint32_t>(d[at + 1]) << 8 |
           static_cast<uint32_t>(d[at + 2]) << 16 | static_cast<uint32_t>(d[at + 3]) << 24;
}
uint16_t Le16(const std::vector<uint8_t> &d, size_t at) { return ReadLe16(&d[at]); }

// The bytes of the image between two file offsets, checked once.
struct Image {
    const std::vector<uint8_t> &Data;
    // Testing at <= size first and then n against size - at avoids the overflow that at + n could
    // cause.
    bool Has(size_t at, size_t n) const { return at <= Data.size() && n <= Data.size() - at; }
};

// One block of the version resource: length, value length, type, a UTF-16
// key, then the value and the children, each aligned to 4 bytes.
struct Block {
    size_t Start = 0, End = 0;
    uint16_t ValueLength = 0, Type = 0;
    std::string Key;
    size_t Value = 0;      // offset of the value
    size_t Children = 0;   // offset of the first child
};

// Alignment is relative to base, the resource's start, not to the file: with base 0x1002, offset
// 0x1007 rounds to 0x100A.
size_t Align4(size_t at, size_t base) { return base + ((at - base + 3) & ~static_cast<size_t>(3)); }

// UTF-16 text up to its NUL; characters beyond Latin-1 become '?'.
std::string Utf16(const Image &img, size_t at, size_t limit, size_t &after) {
    std::string text;
    // Reading stops at the NUL, at limit or at the image end; after points past the NUL, so the
    // caller can align from there.
    while (img.Has(at, 2) && at + 2 <= limit) {
        const uint16_t c = Le16(img.Data, at);
        at += 2;
        if (c == 0) break;
        if (c < 0x80) {
            text.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            text.push_back(static_cast<char>(0xC0 | (c >> 6)));
            text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            text.push_back('?');
        }
    }
    after = at;
    return text;
}

bool ReadBlock(const Image &img, size_t at, size_t limit, size_t base, Block &b) {
    // A block fails when its 6-byte header does not fit before limit, or when its length is below
    // 6 or runs past limit. Example: the key "Translation" is 11 characters plus NUL, 24 bytes, so
    // the value starts at at+30 aligned to at+32.
    if (!img.Has(at, 6) || at + 6 > limit) return false;
    const uint16_t length = Le16(img.Data, at);
    if (length < 6 || at + length > limit) return false;
    b.Start = at;
    b.End = at + length;
    b.ValueLength = Le16(img.Data, at + 2);
    b.Type = Le16(img.Data, at + 4);
    size_t after = 0;
    b.Key = Utf16(img, at + 6, b.End, after);
    b.Value = Align4(after, base);
    // Text values count characters, binary values bytes.
    const size_t valueBytes = b.Type == 1 ? 2u * b.ValueLength : b.ValueLength;
    b.Children = Align4(b.Value + valueBytes, base);
    // Only Value is checked against End; Children may lie past End, and then the callers' loops
    // over children simply do not run.
    return b.Value <= b.End;
}

// The file offset of a relative virtual address.
bool FileOffset(const Image &img, size_t sections, unsigned count, uint32_t rva, size_t &offset) {
    for (unsigned i = 0; i < count; ++i) {
        // Section headers are 40 bytes, with virtual size at 8, virtual address at 12, raw size at
        // 16 and raw offset at 20. A section at RVA 0x3000 with raw offset 0x1400 maps RVA 0x3010
        // to 0x1410.
        const size_t s = sections + 40u * i;
        if (!img.Has(s, 40)) return false;
        const uint32_t size = Le32(img.Data, s + 8), address = Le32(img.Data, s + 12);
        const uint32_t rawSize = Le32(img.Data, s + 16), raw = Le32(img.Data, s + 20);
        const uint32_t extent = size > rawSize ? size : rawSize;
        if (rva >= address && rva - address < extent) {
            offset = raw + (rva - address);
            return true;
        }
    }
    return false;
}

// One level of the resource tree: the entry with the given id (or the
// first entry when id is 0); its offset within the resource section.
bool ResourceEntry(const Image &img, size_t root, uint32_t directory, uint32_t id, uint32_t &entry) {
    // Directory offsets are relative to the resource root. Named and id entry counts lie at 12 and
    // 14, and 8-byte entries follow, named first; id 0 takes the first entry of either kind.
    const size_t d = root + directory;
    if (!img.Has(d, 16)) return false;
    const unsigned named = Le16(img.Data, d + 12), ids = Le16(img.Data, d + 14);
    for (unsigned i = 0; i < named + ids; ++i) {
        const size_t e = d + 16 + 8u * i;
        if (!img.Has(e, 8)) return false;
        if (id == 0 || Le32(img.Data, e) == id) {
            entry = Le32(img.Data, e + 4);
            return true;
        }
    }
    return false;
}

}  // namespace

const std::string *VersionInfo::Find(const std::string &name) const {
    // The first match wins; the pointer stays valid only while Strings is unchanged.
    for (const auto &s : Strings)
        if (s.first == name) return &s.second;
    return nullptr;
}

bool ReadVersionInfo(const std::vector<uint8_t> &data, VersionInfo &info, std::string &error) {
    const Image img{data};
    error = "not a Windows program";
    // The DOS header must have 64 bytes and begin "MZ"; its word at 0x3C gives the PE signature's
    // offset.
    if (!img.Has(0, 64) || data[0] != 'M' || data[1] != 'Z') return false;
    const size_t pe = Le32(data, 0x3C);
    if (!img.Has(pe, 24) || std::memcmp(&data[pe], "PE\0\0", 4) != 0) return false;
    const unsigned sectionCount = Le16(data, pe + 6);
    // Of the 24 bytes before the optional header, the section count lies at 6 and the optional
    // header's size at 20.
    const size_t optional = pe + 24, optionalSize = Le16(data, pe + 20);
    if (!img.Has(optional, 2)) return false;
    const uint16_t magic = Le16(data, optional);
    // The data directories begin 96 bytes into a PE32 optional header and 112 into a PE32+ one;
    // entry 2, 8 bytes each, is the resource table.
    const size_t directories = optional + (magic == 0x20B ? 112 : 96);
    if ((magic != 0x10B && magic != 0x20B) || !img.Has(directories + 2 * 8, 8)) return false;
    const uint32_t resourceRva = Le32(data, directories + 2 * 8);
    const size_t sections = optional + optionalSize;

    error = "no version resource";
    size_t root = 0;
    if (resourceRva == 0 || !FileOffset(img, sections, sectionCount, resourceRva, root)) return false;
    // Type 16 (version), then the first name, then the first language.
    uint32_t entry = 0;
    // A set high bit marks a subdirectory: the first two levels must be subdirectories and the
    // third a data entry, with the low 31 bits as an offset from the root.
    if (!ResourceEntry(img, root, 0, 16, entry) || !(entry & 0x80000000u)) return false;
    if (!ResourceEntry(img, root, entry & 0x7FFFFFFFu, 0, entry) || !(entry & 0x80000000u)) return false;
    if (!ResourceEntry(img, root, entry & 0x7FFFFFFFu, 0, entry) || (entry & 0x80000000u)) return false;
    size_t at = 0;
    if (!img.Has(root + entry, 8) ||
        !FileOffset(img, sections, sectionCount, Le32(data, root + entry), at)) {
        return false;
    }
    const size_t size = Le32(data, root + entry + 4);
    if (!img.Has(at, size)) return false;

    error = "malformed version resource";
    Block top;
    // base is the resource's own start, so every alignment inside it counts from there.
    if (!ReadBlock(img, at, at + size, at, top) || top.Key != "VS_VERSION_INFO") return false;
    // The fixed part is read only when it is long enough and begins with its signature word;
    // otherwise the versions stay zero and parsing goes on.
    if (top.ValueLength >= 52 && img.Has(top.Value, 52) && Le32(data, top.Value) == 0xFEEF04BD) {
        const size_t f = top.Value;
        const uint32_t words[4] = {Le32(data, f + 8), Le32(data, f + 12), Le32(data, f + 16),
                                   Le32(data, f + 20)};
        for (int i = 0; i < 2; ++i) {
            // The high half comes first: the word 0x00020001 gives 2 then 1.
            info.FileVersion[2 * i] = static_cast<uint16_t>(words[i] >> 16);
            info.FileVersion[2 * i + 1] = static_cast<uint16_t>(words[i]);
            info.ProductVersion[2 * i] = static_cast<uint16_t>(words[2 + i] >> 16);
            info.ProductVersion[2 * i + 1] = static_cast<uint16_t>(words[2 + i]);
        }
        info.FileType = Le32(data, f + 36);
    }
    // A child whose header does not fit fails the whole read, while fewer than 6 trailing bytes
    // end the loop quietly.
    for (size_t c = top.Children; c + 6 <= top.End;) {
        Block child;
        if (!ReadBlock(img, c, top.End, at, child)) return false;
        if (child.Key == "StringFileInfo") {
            for (size_t t = child.Children; t + 6 <= child.End;) {
                Block table;
                if (!ReadBlock(img, t, child.End, at, table)) return false;
                for (size_t s = table.Children; s + 6 <= table.End;) {
                    Block string;
                    if (!ReadBlock(img, s, table.End, at, string)) return false;
                    size_t after = 0;
                    const std::string value =
                        string.ValueLength ? Utf16(img, string.Value, string.End, after) : "";
                    // Strings of every table are appended in file order, duplicates included, so
                    // Find returns the first.
                    info.Strings.emplace_back(string.Key, value);
                    s = Align4(string.End, at);
                }
                t = Align4(table.End, at);
            }
        } else if (child.Key == "VarFileInfo") {
            Block var;
            // Only the first child of VarFileInfo and its first language and code-page pair are
            // read.
            if (ReadBlock(img, child.Children, child.End, at, var) && var.Key == "Translation" &&
                var.ValueLength >= 4) {
                info.Language = Le16(data, var.Value);
                info.CodePage = Le16(data, var.Value + 2);
            }
        }
        c = Align4(child.End, at);
    }
    return true;
}

std::string DescribeSlots(const std::vector<SlotReport> &slots) {
    // The revision (trailing spaces dropped) and the version bytes, as text
    // when both are printable, of every slot that declares its identity.
    std::vector<std::pair<std::string, std::string>> images;
    for (const SlotReport &r : slots) {
        if (!r.TemplateFound) continue;
        // Character 24 onwards is the revision, since the text starts at template byte 8; a
        // revision of "2.1 " gives "2.1".
        std::string revision = r.IdentificationText.size() > 24 ? r.IdentificationText.substr(24) : "";
        while (!revision.empty() && revision.back() == ' ') revision.pop_back();
        std::string version;
        // Bytes outside 0x21-0x7E, such as 0x00 and 0x05, are shown in hex as "0x00 0x05".
        if (r.Version[0] > 0x20 && r.Version[0] < 0x7F && r.Version[1] > 0x20 && r.Version[1] < 0x7F) {
            version = {static_cast<char>(r.Version[0]), static_cast<char>(r.Version[1])};
        } else {
            static const char digits[] = "0123456789ABCDEF";
            version = {'0', 'x', digits[r.Version[0] >> 4], digits[r.Version[0] & 15], ' ',
                       '0', 'x', digits[r.Version[1] >> 4], digits[r.Version[1] & 15]};
        }
        images.emplace_back(revision, version);
    }
    // Reports without a template are skipped, so a list of slots that all lack one gives "No
    // firmware".
    if (images.empty()) return "No firmware";
    bool oneRevision = true;
    for (const auto &i : images) oneRevision = oneRevision && i.first == images[0].first;
    std::string text;
    if (oneRevision) {
        // "Firmware 2.1 for drives reporting D8 or D6"
        text = "Firmware " + images[0].first + " for drives reporting ";
        for (size_t i = 0; i < images.size(); ++i) {
            // Separators give "A, B or C" for three images and "A or B" for two.
            if (i > 0) text += i + 1 == images.size() ? " or " : ", ";
            text += images[i].second;
        }
    } else {
        // "Firmware 2.1 for drives reporting D8, firmware 2.2 for drives reporting D6"
        for (size_t i = 0; i < images.size(); ++i) {
            // With differing revisions each image gets its own clause, joined by ", firmware ".
            text += (i == 0 ? "Firmware " : ", firmware ") + images[i].first +
                    " for drives reporting " + images[i].second;
        }
    }
    return text;
}

bool FindEmbeddedSlots(const std::vector<uint8_t> &program, size_t &offset) {
    const size_t magic = sizeof MagicText - 1;
    // The scan goes byte by byte and the first offset where both at and at + SlotSize begin with
    // the magic wins; the magic's length excludes the string's NUL.
    if (program.size() < 2 * static_cast<size_t>(SlotSize)) return false;
    for (size_t at = 0; at + 2 * static_cast<size_t>(SlotSize) <= program.size(); ++at) {
        if (std::memcmp(&program[at], MagicText, magic) == 0 &&
            std::memcmp(&program[at + SlotSize], MagicText, magic) == 0) {
            offset = at;
            return true;
        }
    }
    return false;
}

}  // namespace fw
