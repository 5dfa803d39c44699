// Reading a package: its tables into the package model, the Directory table
// into target folders, formatted text, the machine's folder properties, and
// the files of its embedded cabinets.
#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/sim/SimMsiImpl.h"
#include "platform/sim/SimPlatform.h"

namespace plat {
namespace simmsi {

namespace {

// Reads a field as a number: an Int field as it is, a Str field through atoi (so "12abc" gives 12
// and non-numeric text gives 0), and a Null field as 0.
int FieldInt(const Field& field) {
    if (field.kind == Field::Kind::Int) return field.number;
    if (field.kind == Field::Kind::Str) return std::atoi(field.text.c_str());
    return 0;
}

// Adds one trailing backslash unless the path already ends in one; an empty path stays empty, so
// callers can still test it for emptiness afterwards.
std::string WithBackslash(std::string path) {
    if (!path.empty() && path.back() != '\\') path += '\\';
    return path;
}

// Reads a variable of the simulated machine through its environment call; an unset variable gives
// an empty string, and so does one whose value does not fit the 1024-byte buffer, since the call
// then returns a count at least the buffer's size.
std::string Environment(SimPlatform& machine, const char* name) {
    char buffer[1024];
    std::uint32_t n = machine.GetEnvironmentVariableA(name, buffer, sizeof buffer);
    if (n == 0 || n >= sizeof buffer) return "";
    return std::string(buffer, n);
}

}  // namespace

// Fills the model from the package's tables through read, one query per table. Only the Property
// table is required: if its query fails the whole read fails, while any other table whose query
// fails stays empty in the model. In every table, rows with fewer fields than the query selected
// are skipped.
bool ReadPackageModel(const RowSource& read, PackageModel& model) {
    std::vector<Row> rows;
    if (!read("SELECT `Property`, `Value` FROM `Property`", rows)) return false;
    for (const Row& r : rows)
        if (r.size() >= 2) model.properties[FieldText(r[0])] = FieldText(r[1]);

    // rows is reused for each table, so it is cleared before each read and no row of the previous
    // table is taken as one of this table's.
    rows.clear();
    if (read("SELECT `Directory`, `Directory_Parent`, `DefaultDir` FROM `Directory`", rows))
        for (const Row& r : rows)
            if (r.size() >= 3)
                model.directories.push_back({FieldText(r[0]), FieldText(r[1]), FieldText(r[2])});

    rows.clear();
    if (read("SELECT `Component`, `ComponentId`, `Directory_`, `Attributes`, `KeyPath` FROM `Component`",
             rows))
        for (const Row& r : rows) {
            if (r.size() < 5) continue;
            ComponentRow c;
            c.key = FieldText(r[0]);
            c.componentId = FieldText(r[1]);
            c.directory = FieldText(r[2]);
            c.attributes = FieldInt(r[3]);
            c.keyPath = FieldText(r[4]);
            model.components.push_back(c);
        }

    rows.clear();
    if (read("SELECT `File`, `Component_`, `FileName`, `FileSize`, `Sequence` FROM `File`", rows))
        for (const Row& r : rows) {
            if (r.size() < 5) continue;
            FileRow f;
            f.key = FieldText(r[0]);
            f.component = FieldText(r[1]);
            f.fileName = FieldText(r[2]);
            // A negative size is clamped to zero before the cast, so it cannot wrap to a huge
            // unsigned value.
            f.size = static_cast<std::uint64_t>(std::max(0, FieldInt(r[3])));
            f.sequence = FieldInt(r[4]);
            model.files.push_back(f);
        }

    rows.clear();
    if (read("SELECT `Registry`, `Root`, `Key`, `Name`, `Value`, `Component_` FROM `Registry`", rows))
        for (const Row& r : rows) {
            if (r.size() < 6) continue;
            RegistryRow g;
            g.key = FieldText(r[0]);
            g.root = FieldInt(r[1]);
            g.path = FieldText(r[2]);
            // Whether Name and Value were null is kept beside their text, as the text alone does
            // not record it.
            g.nameNull = r[3].kind == Field::Kind::Null;
            g.name = FieldText(r[3]);
            g.valueNull = r[4].kind == Field::Kind::Null;
            g.value = FieldText(r[4]);
            g.component = FieldText(r[5]);
            model.registry.push_back(g);
        }

    rows.clear();
    if (read("SELECT `DiskId`, `LastSequence`, `Cabinet` FROM `Media`", rows))
        for (const Row& r : rows)
            if (r.size() >= 3) model.media.push_back({FieldInt(r[0]), FieldInt(r[1]), FieldText(r[2])});

    rows.clear();
    if (read("SELECT `Action`, `Type`, `Source`, `Target` FROM `CustomAction`", rows))
        for (const Row& r : rows)
            if (r.size() >= 4)
                model.customActions.push_back(
                    {FieldText(r[0]), FieldInt(r[1]), FieldText(r[2]), FieldText(r[3])});

    rows.clear();
    if (read("SELECT `Action`, `Condition`, `Sequence` FROM `InstallExecuteSequence`", rows))
        for (const Row& r : rows)
            if (r.size() >= 3)
                model.executeSequence.push_back({FieldText(r[0]), FieldText(r[1]), FieldInt(r[2])});
    return true;
}

// Takes the part after the first '|' when there is one: "PROGRA~1|Program Files" gives "Program
// Files", and a name without a bar is returned unchanged.
std::string LongName(const std::string& name) {
    std::size_t bar = name.find('|');
    return bar == std::string::npos ? name : name.substr(bar + 1);
}

// Cuts at the first ':' and then takes the long name: "APP|Application:src" gives
// "APP|Application", then "Application".
std::string TargetName(const std::string& defaultDir) {
    std::size_t colon = defaultDir.find(':');
    return LongName(colon == std::string::npos ? defaultDir : defaultDir.substr(0, colon));
}

// Maps each Directory key to a full path ending in a backslash. A key with a non-empty property of
// the same name takes that value; a root row (empty parent, or a parent equal to itself) takes
// ROOTDRIVE or C:\; any other row is its parent's path plus its target name, where '.' or an empty
// name means the parent's own path. Rows whose parent chain is broken or cycles are absent from
// the result.
std::map<std::string, std::string> ResolveDirectories(const std::vector<DirectoryRow>& rows,
                                                      const std::map<std::string, std::string>& properties) {
    std::map<std::string, const DirectoryRow*> byKey;
    // byKey points into rows, so rows must not change while it is used; for duplicate keys the
    // last row wins.
    for (const DirectoryRow& row : rows) byKey[row.key] = &row;
    std::map<std::string, std::string> resolved;

    auto property = [&](const std::string& name) {
        auto it = properties.find(name);
        return it == properties.end() ? std::string() : it->second;
    };
    // Iterative walk up to the first resolved or root directory, then down.
    for (const DirectoryRow& start : rows) {
        // chain collects, nearest first, the rows met on the way up that still need a path.
        std::vector<const DirectoryRow*> chain;
        const DirectoryRow* row = &start;
        std::string base;
        // A row already resolved by an earlier start ends the climb at once, and its path becomes
        // the base for the chain.
        while (row && !resolved.count(row->key)) {
            std::string set = property(row->key);
            if (!set.empty()) {
                resolved[row->key] = WithBackslash(set);
                break;
            }
            bool root = row->parent.empty() || row->parent == row->key;
            if (root) {
                std::string drive = property("ROOTDRIVE");
                resolved[row->key] = WithBackslash(drive.empty() ? "C:\\" : drive);
                break;
            }
            chain.push_back(row);
            auto parent = byKey.find(row->parent);
            // More links than there are rows can only mean the walk is going round a cycle.
            if (parent == byKey.end() || chain.size() > rows.size()) {
                chain.clear();  // a broken or cyclic parent chain resolves nothing
                break;
            }
            row = parent->second;
        }
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            const DirectoryRow* r = *it;
            auto parent = resolved.find(r->parent);
            // A parent missing here leaves this row and every row below it unresolved.
            if (parent == resolved.end()) break;
            std::string name = TargetName(r->defaultDir);
            resolved[r->key] = (name == "." || name.empty()) ? parent->second : parent->second + name + "\\";
        }
    }
    return resolved;
}

// Sets folder properties from the simulated machine's environment, with fixed fallbacks for the
// Windows, Program Files and Common Files folders; a folder whose variable is unset and has no
// fallback is not set at all. The fixed values at the end overwrite any property of the same name
// already in the map.
void AddMachineProperties(SimPlatform& machine, std::map<std::string, std::string>& properties) {
    // WINDIR, then SystemRoot, then C:\windows; the system and font folders are built by appending
    // to it, and WindowsVolume takes its first two characters, so C:\windows gives C:\.
    std::string windows = Environment(machine, "WINDIR");
    if (windows.empty()) windows = Environment(machine, "SystemRoot");
    if (windows.empty()) windows = "C:\\windows";
    std::string programFiles = Environment(machine, "ProgramFiles");
    if (programFiles.empty()) programFiles = "C:\\Program Files";
    std::string commonFiles = Environment(machine, "CommonProgramFiles");
    if (commonFiles.empty()) commonFiles = programFiles + "\\Common Files";
    std::string profile = Environment(machine, "USERPROFILE");
    std::string appData = Environment(machine, "APPDATA");
    std::string localAppData = Environment(machine, "LOCALAPPDATA");
    std::string programData = Environment(machine, "ProgramData");
    if (programData.empty()) programData = Environment(machine, "ALLUSERSPROFILE");
    std::string temp = Environment(machine, "TEMP");

    // Only non-empty values are stored, each with a trailing backslash, so a missing variable
    // leaves any existing property of that name unchanged.
    auto set = [&](const char* name, const std::string& value) {
        if (!value.empty()) properties[name] = WithBackslash(value);
    };
    set("WindowsFolder", windows);
    set("SystemFolder", windows + "\\system32");
    set("System16Folder", windows + "\\system");
    set("FontsFolder", windows + "\\Fonts");
    set("WindowsVolume", windows.substr(0, 2));
    set("ProgramFilesFolder", programFiles);
    set("CommonFilesFolder", commonFiles);
    set("AppDataFolder", appData);
    set("LocalAppDataFolder", localAppData);
    set("CommonAppDataFolder", programData);
    set("TempFolder", temp);
    if (!profile.empty()) {
        set("PersonalFolder", profile + "\\Documents");
        set("DesktopFolder", profile + "\\Desktop");
    }
    if (!appData.empty()) {
        set("ProgramMenuFolder", appData + "\\Microsoft\\Windows\\Start Menu\\Programs");
        set("StartMenuFolder", appData + "\\Microsoft\\Windows\\Start Menu");
        set("StartupFolder", appData + "\\Microsoft\\Windows\\Start Menu\\Programs\\Startup");
    }
    properties["ROOTDRIVE"] = "C:\\";
    properties["VersionNT"] = "601";
    properties["WindowsBuild"] = "7601";
    properties["Intel"] = "6";
    properties["AdminUser"] = "1";
    properties["Privileged"] = "1";
}

// Expands bracketed references: [\x] gives the character x, [~] a NUL character, [#key] and [!key]
// the path in filePaths, [$key] the directory in componentDirs, [%NAME] the property named with
// the % kept, and any other [name] the property. Unknown keys expand to nothing, and brackets do
// not nest, since each reference ends at the first ']'.
std::string FormatText(const std::string& text, const std::map<std::string, std::string>& properties,
                       const std::map<std::string, std::string>& filePaths,
                       const std::map<std::string, std::string>& componentDirs) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '[') {
            out += text[i];
            continue;
        }
        // A '[' with no closing ']' copies the rest of the text unchanged, so "a[b" stays "a[b".
        std::size_t close = text.find(']', i + 1);
        if (close == std::string::npos) {
            out += text.substr(i);
            break;
        }
        std::string inner = text.substr(i + 1, close - i - 1);
        auto lookup = [](const std::map<std::string, std::string>& map, const std::string& key) {
            auto it = map.find(key);
            return it == map.end() ? std::string() : it->second;
        };
        if (inner.size() == 2 && inner[0] == '\\') {
            out += inner[1];
        } else if (inner == "~") {
            out += '\0';
        } else if (!inner.empty() && (inner[0] == '#' || inner[0] == '!')) {
            out += lookup(filePaths, inner.substr(1));
        } else if (!inner.empty() && inner[0] == '$') {
            out += lookup(componentDirs, inner.substr(1));
        } else if (!inner.empty() && inner[0] == '%') {
            out += lookup(properties, "%" + inner.substr(1));  // environment: not carried
        } else {
            out += lookup(properties, inner);
        }
        // Resumes after the ']': "[ProductName] setup" with ProductName=App becomes "App setup".
        i = close;
    }
    return out;
}

// Reads NAME=value pairs from a command line. A value is either the text up to the next space or a
// quoted text in which "" stands for one quote: A=1 B="x ""y""" gives A=1 and B=x "y". Parsing
// stops when no '=' is left.
std::map<std::string, std::string> ParseCommandLineProperties(const std::string& commandLine) {
    std::map<std::string, std::string> result;
    std::size_t i = 0;
    while (i < commandLine.size()) {
        while (i < commandLine.size() && std::isspace(static_cast<unsigned char>(commandLine[i]))) ++i;
        std::size_t eq = commandLine.find('=', i);
        if (i >= commandLine.size() || eq == std::string::npos) break;
        std::string name = commandLine.substr(i, eq - i);
        i = eq + 1;
        std::string value;
        if (i < commandLine.size() && commandLine[i] == '"') {
            ++i;
            while (i < commandLine.size()) {
                if (commandLine[i] == '"') {
                    if (i + 1 < commandLine.size() && commandLine[i + 1] == '"') {
                        value += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                value += commandLine[i++];
            }
        } else {
            while (i < commandLine.size() && !std::isspace(static_cast<unsigned char>(commandLine[i])))
                value += commandLine[i++];
        }
        // A name runs from the end of the previous value to '=', so a word without '=' merges with
        // the next pair: "/qn A=1" gives the name "/qn A", which has a space and is dropped. A
        // repeated name keeps its last value.
        if (!name.empty() && name.find(' ') == std::string::npos) result[name] = value;
    }
    return result;
}

// ---- Cabinets ----------------------------------------------------------------

namespace {

// Little-endian reads; a read past the end gives 0 rather than failing.
std::uint32_t U32(const std::string& b, std::size_t at) {
    if (at + 4 > b.size()) return 0;
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
std::uint16_t U16(const std::string& b, std::size_t at) {
    if (at + 2 > b.size()) return 0;
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      static_cast<unsigned char>(b[at + 1]) << 8);
}

// One MSZIP block: "CK" then a raw deflate stream that may refer back into
// the previous 32 KiB of the folder's output. That history is handed to the
// inflater as a stored deflate block in front of the compressed one, so the
// back references resolve; out holds the folder's output so far.
bool InflateBlock(const std::string& in, std::size_t expected, std::string& out) {
    if (in.size() < 2 || in[0] != 'C' || in[1] != 'K') return false;
    // At most 32 KiB of earlier output is replayed, and that amount fits the 16-bit length of a
    // stored block.
    const std::size_t historySize = std::min<std::size_t>(out.size(), 32768);
    std::string stream;
    if (historySize > 0) {
        stream += '\0';  // BFINAL 0, BTYPE 00 (stored), padded to the byte
        // LEN, then its complement NLEN, both little-endian, as a stored block header requires.
        const std::uint16_t len = static_cast<std::uint16_t>(historySize);
        stream += static_cast<char>(len & 0xFF);
        stream += static_cast<char>(len >> 8);
        stream += static_cast<char>(~len & 0xFF);
        stream += static_cast<char>((~len >> 8) & 0xFF);
        stream.append(out, out.size() - historySize, historySize);
    }
    stream.append(in, 2, std::string::npos);
    GZlibDecompressor* inflater = g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_RAW);
    // Room for the replayed history, the expected block and some slack; the output must be exactly
    // history plus expected, and any other size counts as failure. Example: with 50000 bytes
    // already out, 32768 are replayed, and only the bytes after them are appended.
    std::string buffer(historySize + expected + 64, '\0');
    gsize read = 0, written = 0;
    GError* error = nullptr;
    GConverterResult r =
        g_converter_convert(G_CONVERTER(inflater), stream.data(), stream.size(), &buffer[0], buffer.size(),
                            G_CONVERTER_INPUT_AT_END, &read, &written, &error);
    if (error) g_error_free(error);
    g_object_unref(inflater);
    if (r == G_CONVERTER_ERROR || written != historySize + expected) return false;
    out.append(buffer, historySize, expected);
    return true;
}

}  // namespace

// Splits a cabinet image into files by name. Each folder is decoded whole, block by block, into
// one string; then each file entry takes its byte range from its folder. Returns false on a bad
// signature, a truncated block, an unreadable folder or an unterminated name; an entry whose
// folder index or range is out of bounds is skipped, and a repeated name keeps the last entry.
bool ExtractCabinet(const std::string& cab, std::map<std::string, std::string>& files) {
    if (cab.size() < 36 || cab.compare(0, 4, "MSCF") != 0) return false;
    std::uint32_t filesOffset = U32(cab, 16);
    std::uint16_t folderCount = U16(cab, 26);
    std::uint16_t fileCount = U16(cab, 28);
    std::uint16_t flags = U16(cab, 30);
    // The fixed header is 36 bytes; the optional parts follow in the order read below.
    std::size_t at = 36;
    std::size_t folderReserve = 0, dataReserve = 0;
    // With flag bit 4 the header carries its own reserve size and the per-folder and per-block
    // reserve sizes, and each reserve is skipped wherever it occurs.
    if (flags & 4) {
        std::uint16_t headerReserve = U16(cab, at);
        folderReserve = static_cast<unsigned char>(cab[at + 2]);
        dataReserve = static_cast<unsigned char>(cab[at + 3]);
        at += 4 + headerReserve;
    }
    // Each of flag bits 1 and 2 adds two NUL-terminated strings after the header, which are
    // skipped: with both bits set, four strings.
    for (int skip = 0; skip < ((flags & 1) ? 2 : 0) + ((flags & 2) ? 2 : 0); ++skip) {
        at = cab.find('\0', at);
        if (at == std::string::npos) return false;
        ++at;
    }
    std::vector<std::string> folders;
    for (std::uint16_t f = 0; f < folderCount; ++f) {
        // Folder entries follow one another, each 8 bytes plus the folder reserve.
        std::size_t entry = at + f * (8 + folderReserve);
        std::uint32_t dataOffset = U32(cab, entry);
        std::uint16_t blocks = U16(cab, entry + 4);
        std::uint16_t compression = U16(cab, entry + 6) & 0x0F;
        std::string content;
        // A folder's blocks lie back to back from its data offset; each has an 8-byte header
        // (packed size at 4, unpacked size at 6) plus the data reserve.
        std::size_t block = dataOffset;
        for (std::uint16_t b = 0; b < blocks; ++b) {
            std::uint16_t packed = U16(cab, block + 4);
            std::uint16_t unpacked = U16(cab, block + 6);
            std::size_t data = block + 8 + dataReserve;
            if (data + packed > cab.size()) return false;
            std::string in = cab.substr(data, packed);
            if (compression == 0) {
                content += in;
            } else if (compression != 1 || !InflateBlock(in, unpacked, content)) {
                return false;  // only stored and MSZIP folders are read
            }
            block = data + packed;
        }
        folders.push_back(content);
    }
    at = filesOffset;
    // File entries start at filesOffset: the size at 0, the offset within the folder at 4, the
    // folder index at 8 and the NUL-terminated name at 16.
    for (std::uint16_t i = 0; i < fileCount; ++i) {
        std::uint32_t size = U32(cab, at);
        std::uint32_t offset = U32(cab, at + 4);
        std::uint16_t folder = U16(cab, at + 8);
        std::size_t nameEnd = cab.find('\0', at + 16);
        if (nameEnd == std::string::npos) return false;
        std::string name = cab.substr(at + 16, nameEnd - at - 16);
        if (folder < folders.size() && offset + static_cast<std::size_t>(size) <= folders[folder].size())
            files[name] = folders[folder].substr(offset, size);
        at = nameEnd + 1;
    }
    return true;
}

}  // namespace simmsi
}  // namespace plat
