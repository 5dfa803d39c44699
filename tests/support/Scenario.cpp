#include "tests/support/Scenario.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

#include "platform/sim/SimMachine.h"
#include "platform/sim/SimPlatform.h"
#include "tests/support/Paths.h"
#include "tests/support/SetupMachine.h"
#include "tests/support/ToolRun.h"
#include "tests/support/WineMachine.h"

namespace fs = std::filesystem;

namespace winetest {

namespace {

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string ReadHostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The registry trees the tool works on, exported after every run.
const char* const kVendorTrees[] = {
    "HKEY_LOCAL_MACHINE\\Software\\Tolvi",
    "HKEY_CURRENT_USER\\Software\\Tolvi",
    "HKEY_LOCAL_MACHINE\\Software\\Corvanta Software",
    "HKEY_CURRENT_USER\\Software\\Corvanta Software",
    "HKEY_USERS\\.DEFAULT\\Software\\Tolvi",
    "HKEY_USERS\\.DEFAULT\\Software\\Corvanta Software",
    "HKEY_LOCAL_MACHINE\\Software\\Corvanta Test",
};
// Keys of the system where only the vendor's values are looked at.
const char* const kSharedDllsKey =
    "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
const char* const kRunOnceKey = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

const char* const kExportDir = "C:\\corvanta-export";

// What a scenario needs of a machine; one adaptor per machine.
class Machine {
public:
    virtual ~Machine() = default;
    virtual bool Ready(std::string& problem) = 0;
    // The scenario's machine up to the tool's run.
    virtual bool Prepare(const scenarios::Setup& setup, std::string& problem) = 0;
    // The codes of the installed products, in enumeration order.
    virtual std::vector<std::string> Products() = 0;
    virtual toolrun::ProcessResult RunTool(const std::vector<std::string>& args) = 0;
    // What changes between the run and the restart, then the restart.
    virtual bool Restart(const scenarios::Setup& setup, std::string& problem) = 0;
    virtual void Export(const std::string& key, const std::string& file) = 0;
    virtual std::string HostPath(const std::string& windowsPath) = 0;
    // The Windows path of a product's cached package, "" when unknown.
    virtual std::string LocalPackage(const std::string& productCode) = 0;
    // The restart whose continuation is killed once it began its cleanup,
    // then the power back and the tool run again (Scenario::killContinuation).
    virtual bool RestartKillingContinuation(const scenarios::Setup& setup, std::string& problem) {
        return Restart(setup, problem);
    }
};

class WineSide : public Machine {
public:
    bool Ready(std::string& problem) override {
        if (!machine_.Ready()) problem = machine_.Problem();
        return machine_.Ready();
    }
    bool Prepare(const scenarios::Setup& setup, std::string& problem) override {
        if (!setup.folders.empty() || !setup.environment.empty() || !setup.faults.empty() ||
            !setup.leftovers.empty() || !setup.registryBeforeRestart.empty() ||
            !setup.environmentBeforeRestart.empty() || !setup.dropCachedPackageBeforeRestart.empty()) {
            problem = "the scenario " + setup.name + " needs what the Wine harness cannot do";
            return false;
        }
        // Windows always has the SharedDLLs key; a fresh Wine prefix has it
        // only once something has written a value there.
        if (!AddKey(kSharedDllsKey)) {
            problem = "creating the SharedDLLs key failed";
            return false;
        }
        for (const scenarios::PackageFile& file : setup.packageFiles) {
            const std::string base = TestPackageFile(file.base, problem);
            if (!problem.empty()) return false;
            const fs::path host = machine_.HostPath(file.path);
            std::error_code ec;
            fs::create_directories(host.parent_path(), ec);
            fs::copy_file(base, host, fs::copy_options::overwrite_existing, ec);
            if (ec) {
                problem = "cannot copy the package " + file.base + " to " + file.path;
                return false;
            }
            if (!scenarios::ChangePackage(host.string(), file.statements, problem)) return false;
        }
        for (const std::string& name : setup.packages) {
            // A package file of the machine, or one of our test packages.
            const bool onMachine = name.size() > 2 && name[1] == ':' && name[2] == '\\';
            const std::string msi = onMachine ? name : "Z:" + TestPackageFile(name, problem);
            if (!problem.empty()) return false;
            const bool ok = machine_.Wine({"msiexec", "/i", msi, "/qn"}).exitCode == 0;
            machine_.WaitIdle();
            if (!ok) {
                problem = "installing " + name + " failed";
                return false;
            }
        }
        for (const scenarios::RegSeed& seed : setup.registry) {
            std::string data = seed.data;
            if (seed.type == "REG_MULTI_SZ") {
                data.clear();
                for (char c : seed.data) data += c == '\0' ? std::string("\\0") : std::string(1, c);
            }
            const bool ok = seed.keyOnly ? AddKey(seed.key)
                            : seed.name.empty()
                                ? Reg({"add", seed.key, "/ve", "/t", seed.type, "/d", data, "/f"})
                                : Reg({"add", seed.key, "/v", seed.name, "/t", seed.type, "/d", data, "/f"});
            if (!ok) {
                problem = "reg add " + seed.key + " " + seed.name + " failed";
                return false;
            }
        }
        for (const scenarios::FileSeed& seed : setup.files) {
            if (seed.readOnly || seed.folder) {
                problem = "the scenario " + setup.name + " needs what the Wine harness cannot do";
                return false;
            }
            const fs::path host = machine_.HostPath(seed.path);
            std::error_code ec;
            fs::create_directories(host.parent_path(), ec);
            if (!seed.linkTo.empty()) {
                // A Unix symbolic link in the prefix is a reparse point to Wine.
                fs::create_symlink(machine_.HostPath(seed.linkTo), host, ec);
                if (ec) {
                    problem = "cannot make the link " + seed.path;
                    return false;
                }
                continue;
            }
            std::ofstream(host, std::ios::binary) << seed.content;
        }
        // A failing first uninstall needs nothing here: a package of the
        // scenario fails its own removal.
        for (const std::string& code : setup.dropCachedPackageOf) {
            const std::string cached = LocalPackage(code);
            std::error_code ec;
            if (cached.empty() || !fs::remove(machine_.HostPath(cached), ec)) {
                problem = "cannot delete the cached package of " + code + " (" + cached + ")";
                return false;
            }
        }
        return true;
    }
    std::vector<std::string> Products() override {
        std::vector<std::string> codes;
        std::istringstream in(machine_.Wine({SelfTestExePath(), "products"}).out);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) codes.push_back(line);
        }
        return codes;
    }
    toolrun::ProcessResult RunTool(const std::vector<std::string>& args) override {
        std::vector<std::string> all = {ToolExePath()};
        all.insert(all.end(), args.begin(), args.end());
        toolrun::ProcessResult run = machine_.Wine(all);
        machine_.WaitIdle();
        // Wine's registry editor reports a key it cannot export on the
        // console it shares with the tool; the Windows one says nothing there.
        run.out = std::regex_replace(
            run.out, std::regex("regedit: Unable to open the registry key '[^'\\n]*'\\.\\r?\\n"), "");
        return run;
    }
    bool Restart(const scenarios::Setup&, std::string&) override {
        // The restart's work on RunOnce: wineboot runs each value's command
        // line and deletes the value.
        machine_.Wine({"wineboot", "-r"});
        machine_.WaitIdle();
        return true;
    }
    void Export(const std::string& key, const std::string& file) override {
        machine_.Wine({"regedit", "/e:a", file, key});
    }
    bool RestartKillingContinuation(const scenarios::Setup& setup, std::string& problem) override {
        // The logon runs the continuation (Wine's wineboot, which a new
        // session of the prefix may start by itself): it is killed as soon as
        // its record says that its cleanup began.
        const std::string record = machine_.HostPath("C:\\CorvantaSDLC_Temp\\CorvantaUninstallTool.run.txt");
        int killedPrograms = 0;
        auto cleaning = [&]() {
            if (ReadHostFile(record).find("stage=continuation") == std::string::npos) return false;
            killedPrograms += machine_.KillPrograms("CorvantaUninstallTool.exe");
            return true;
        };
        bool stopped = false;
        machine_.WineUntil({"wineboot", "-r"}, cleaning, stopped);
        machine_.WaitIdle();
        std::error_code ec;
        if (killedPrograms == 0 || !fs::exists(record, ec)) {
            problem = "the continuation ended before it could be killed";
            return false;
        }
        // The power back, and the administrator runs the tool again.
        machine_.Wine({"wineboot", "-r"});
        machine_.WaitIdle();
        RunTool(setup.toolArgs);
        return Restart(setup, problem);
    }
    std::string HostPath(const std::string& windowsPath) override { return machine_.HostPath(windowsPath); }

private:
    bool Reg(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"reg"};
        all.insert(all.end(), args.begin(), args.end());
        return machine_.Wine(all).exitCode == 0;
    }
    // A key without values. Wine's reg.exe gives a key it adds without /v an
    // empty default value, which Windows does not: that value goes again.
    bool AddKey(const std::string& key) {
        if (!Reg({"add", key, "/f"})) return false;
        Reg({"delete", key, "/ve", "/f"});
        return true;
    }
    std::string LocalPackage(const std::string& productCode) override {
        toolrun::ProcessResult run = machine_.Wine({SelfTestExePath(), "localpackage", productCode});
        std::string path = run.exitCode == 0 ? run.out : std::string();
        while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
        return path;
    }

    WineMachine machine_;
};

// The simulated machine: the setup made as the fault sweep makes it.
class SimSide : public Machine {
public:
    bool Ready(std::string& problem) override {
        if (!machine_.Ready()) problem = "winsim init failed";
        return machine_.Ready();
    }
    bool Prepare(const scenarios::Setup& setup, std::string& problem) override {
        setup_ = setup;
        return scenarios::PrepareMachine(machine_.Prefix(), setup, problem) &&
               scenarios::ArmFirstRunFaults(machine_.Prefix(), setup, armed_, problem);
    }
    std::vector<std::string> Products() override {
        plat::SimPlatform sim(machine_.Prefix());
        std::vector<std::string> codes;
        char code[39] = {};
        for (std::uint32_t i = 0; sim.MsiEnumProductsA(i, code) == 0; ++i) codes.push_back(code);
        return codes;
    }
    toolrun::ProcessResult RunTool(const std::vector<std::string>& args) override {
        toolrun::ProcessResult run = machine_.RunTool(args);
        scenarios::DisarmFaults(machine_.Prefix(), armed_);
        // A restart the tool asked for happens by itself on Windows; the
        // simulated machine only records it and restarts when told to.
        plat::SimRestart restart;
        bool pending = false;
        {
            plat::SimMachine sim(machine_.Prefix());
            pending = sim.PendingRestart(restart);
        }
        if (pending) {
            std::string problem;
            Restart(setup_, problem);
        }
        return run;
    }
    bool Restart(const scenarios::Setup& setup, std::string& problem) override {
        if (!scenarios::PrepareRestart(machine_.Prefix(), setup, problem)) return false;
        machine_.Reboot();
        return true;
    }
    void Export(const std::string& key, const std::string& file) override {
        machine_.Winsim({"regedit", "/e:a", file, key});
    }
    std::string HostPath(const std::string& windowsPath) override { return machine_.HostPath(windowsPath); }
    std::string LocalPackage(const std::string& productCode) override {
        return scenarios::LocalPackageOf(machine_.Prefix(), productCode);
    }

private:
    toolrun::ToolMachine machine_;
    scenarios::Setup setup_;
    std::vector<plat::SimFaultRule> armed_;
};

// Every file and folder below C:\ (relative, lower case, "/" separated,
// folders with a trailing "/"), without the system's own folder, temporary
// folders and our export folder.
std::set<std::string> DriveCEntries(Machine& machine) {
    std::set<std::string> entries;
    const fs::path root = machine.HostPath("C:\\");
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string rel = Lower(fs::relative(it->path(), root, ec).generic_string());
        const std::string top = rel.substr(0, rel.find('/'));
        if (top == "windows" || top == "corvanta-export" || rel.find("/temp") != std::string::npos ||
            top == "temp") {
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        entries.insert(it->is_directory(ec) ? rel + "/" : rel);
    }
    return entries;
}

std::vector<std::string> RegistryState(Machine& machine) {
    std::vector<std::string> state;
    int n = 0;
    auto exportKey = [&](const std::string& key) {
        const std::string file = std::string(kExportDir) + "\\" + std::to_string(n++) + ".reg";
        machine.Export(key, file);
        return ParseRegExport(ReadHostFile(machine.HostPath(file)));
    };
    fs::create_directories(machine.HostPath(kExportDir));
    for (const char* tree : kVendorTrees) {
        for (const std::string& entry : exportKey(tree)) state.push_back(entry);
    }
    for (const std::string& entry : exportKey(kSharedDllsKey)) {
        const std::string low = Lower(entry);
        if (low.find("] ") == std::string::npos) continue;
        if (low.find("corvanta") != std::string::npos || low.find("tolvi") != std::string::npos) {
            state.push_back(entry);
        }
    }
    for (const std::string& entry : exportKey(kRunOnceKey)) {
        if (Lower(entry).find("] \"corvantauninstalltool\"=") != std::string::npos) {
            state.push_back(NormaliseText(entry));
        }
    }
    std::sort(state.begin(), state.end());
    return state;
}

Outcome Run(Machine& machine, const Scenario& scenario) {
    const scenarios::Setup& setup = scenario.setup;
    Outcome out;
    if (!machine.Ready(out.problem)) return out;
    const std::set<std::string> fresh = DriveCEntries(machine);
    if (!machine.Prepare(setup, out.problem)) return out;

    toolrun::ProcessResult run = machine.RunTool(setup.toolArgs);
    out.exitCode = run.exitCode;
    out.console = NormaliseText(run.out);
    // With -nr the restart is the administrator's; without it the tool has
    // asked for it already.
    if (setup.restart && scenarios::HasOption(setup, "-nr")) {
        const bool restarted = scenario.killContinuation
                                   ? machine.RestartKillingContinuation(setup, out.problem)
                                   : machine.Restart(setup, out.problem);
        if (!restarted) return out;
    }

    if (!setup.toolArgs.empty()) {
        out.rawLog = ReadHostFile(machine.HostPath(setup.toolArgs.front()));
        out.log = NormaliseText(out.rawLog);
    }
    for (const std::string& entry : DriveCEntries(machine)) {
        if (!fresh.count(entry)) out.files.push_back(NormaliseText(entry));
    }
    std::sort(out.files.begin(), out.files.end());
    out.registry = RegistryState(machine);
    out.products = machine.Products();
    std::sort(out.products.begin(), out.products.end());
    std::error_code ec;
    for (const std::string& path : scenario.pathsLeft) {
        if (!fs::exists(machine.HostPath(path), ec)) out.pathsMissing.push_back(path);
    }
    for (const std::string& path : scenario.pathsGone) {
        if (fs::exists(machine.HostPath(path), ec)) out.pathsPresent.push_back(path);
    }
    // A product still installed can be removed only while its cached package
    // is there (unless the scenario took it away).
    for (const std::string& code : out.products) {
        const auto& dropped = setup.dropCachedPackageOf;
        if (std::find(dropped.begin(), dropped.end(), code) != dropped.end()) continue;
        const std::string cached = machine.LocalPackage(code);
        if (cached.empty() || !fs::exists(machine.HostPath(cached), ec))
            out.pathsMissing.push_back("the cached package of " + code + " (" + cached + ")");
    }
    return out;
}

// Replaces every match of pattern (case-insensitive) with replacement.
std::string Replace(const std::string& text, const char* pattern, const char* replacement) {
    return std::regex_replace(text, std::regex(pattern, std::regex::ECMAScript | std::regex::icase),
                              replacement);
}

}  // namespace

// The package file of a scenario name: our own .wxs built once into the
// build folder, or one of the suite's test packages.
std::string TestPackageFile(const std::string& name, std::string& problem) {
    const std::string wxs = testing_paths::SourceDir() + "/tests/wine/packages/" + name + ".wxs";
    std::error_code ec;
    if (!fs::exists(wxs, ec)) return testing_paths::PackagePath(name);
    const std::string dir = testing_paths::BuildDir() + "/wine/packages";
    fs::create_directories(dir, ec);
    const std::string msi = dir + "/" + name + ".msi";
    const int fd = open((dir + "/build.lock").c_str(), O_CREAT | O_RDWR, 0644);
    if (fd >= 0) flock(fd, LOCK_EX);
    if (!fs::exists(msi, ec) || fs::last_write_time(msi, ec) < fs::last_write_time(wxs, ec)) {
        // wixl finds the payload files relative to its working folder.
        const std::string script = "cd \"$1\" && exec \"$2\" -o \"$3\" \"$4\"";
        toolrun::ProcessResult built = toolrun::RunProcess(
            "/bin/sh", {"-c", script, "sh", testing_paths::SourceDir() + "/tests/wine/packages",
                        FindProgram("wixl"), msi, name + ".wxs"});
        if (built.exitCode != 0) problem = "wixl " + name + ": " + built.err;
    }
    if (fd >= 0) {
        flock(fd, LOCK_UN);
        close(fd);
    }
    return msi;
}

void PrintTo(const Scenario& scenario, std::ostream* os) {
    *os << scenario.setup.name;
}

std::vector<std::string> WithoutGaps(const std::vector<std::string>& lines,
                                     const std::vector<std::string>& gaps) {
    std::vector<std::string> kept;
    for (const std::string& line : lines) {
        bool gap = false;
        for (const std::string& g : gaps) gap = gap || Lower(line).find(Lower(g)) != std::string::npos;
        if (!gap) kept.push_back(line);
    }
    return kept;
}

Outcome RunOnWine(const Scenario& scenario) {
    WineSide machine;
    return Run(machine, scenario);
}

Outcome RunOnSim(const Scenario& scenario) {
    SimSide machine;
    return Run(machine, scenario);
}

Outcome Comparable(const Outcome& outcome, const std::vector<std::string>& gaps) {
    if (gaps.empty()) return outcome;
    Outcome out = outcome;
    auto text = [&gaps](const std::string& all) {
        std::vector<std::string> lines;
        std::istringstream in(all);
        std::string line;
        while (std::getline(in, line)) lines.push_back(line);
        std::string joined;
        for (const std::string& l : WithoutGaps(lines, gaps)) joined += l + "\n";
        return joined;
    };
    out.log = text(out.log);
    out.console = text(out.console);
    out.files = WithoutGaps(out.files, gaps);
    out.registry = WithoutGaps(out.registry, gaps);
    return out;
}

// Lines that report one entry of a directory enumeration each: a run of
// them is put in order, since the order of a folder's entries is the file
// system's (sorted on Windows, the host's own under Wine).
const char* const kEnumerationLines[] = {"sFoundPath is ", "Deleting file: ", "Error deleting directory: "};

std::string SortEnumerationRuns(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size() - 1;
        lines.push_back(text.substr(start, end - start + 1));
        start = end + 1;
    }
    // The line that a walk leaves a link stands among the walk's own lines.
    const std::string link =
        " is a junction or a link; it stays as it is, and nothing it leads to is removed.\n";
    auto kind = [&link](const std::string& line) {
        for (int k = 0; k < 3; ++k) {
            if (line.rfind(kEnumerationLines[k], 0) == 0) return k;
        }
        if (line.size() > link.size() && line.compare(line.size() - link.size(), link.size(), link) == 0)
            return 0;
        return -1;
    };
    for (std::size_t i = 0; i < lines.size();) {
        const int k = kind(lines[i]);
        std::size_t j = i + 1;
        while (k >= 0 && j < lines.size() && kind(lines[j]) == k && lines[j].back() == '\n') ++j;
        if (k >= 0 && lines[i].back() == '\n') std::sort(lines.begin() + i, lines.begin() + j);
        i = j;
    }
    std::string out;
    for (const std::string& l : lines) out += l;
    return out;
}

std::string NormaliseText(const std::string& text) {
    std::string s;
    s.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        s += text[i];
    }
    // The installer's cache folder and the names it gives the cached packages
    // (the copies in the package folder keep those names).
    s = Replace(s, R"(C:\\windows\\Installer\\)", "C:\\<installer>\\");
    s = Replace(s, R"(([\\/])[^\\/\s":]+\.msi\b)", "$1<package>.msi");
    // The program's own path, where the continuation command line shows it.
    s = Replace(s, R"((^|[\s"=])[^\s"=]*[\\/]CorvantaUninstallTool(\.exe)?(?=[\s"]|$))", "$1<tool>");
    // The system's own wording of an error code.
    s = Replace(s, R"((Error message: )[^\n]*)", "$1<system text>");
    return SortEnumerationRuns(s);
}

std::vector<std::string> ParseRegExport(const std::string& bytes) {
    std::string text;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
            const unsigned code =
                static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
            text += code < 0x80 ? static_cast<char>(code) : '?';
        }
    } else {
        text = bytes;
    }
    // Logical lines: CR dropped, a trailing backslash continues the value on
    // the next line (whose indentation goes).
    std::vector<std::string> lines;
    std::string current;
    bool continued = false;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (continued) {
            const std::size_t start = line.find_first_not_of(" \t");
            current += start == std::string::npos ? std::string() : line.substr(start);
        } else {
            current = line;
        }
        continued = !current.empty() && current.back() == '\\' && current.front() != '[';
        if (continued) {
            current.pop_back();
            continue;
        }
        lines.push_back(current);
    }
    std::vector<std::string> entries;
    std::string key;
    for (const std::string& l : lines) {
        if (l.size() > 2 && l.front() == '[' && l.back() == ']') {
            key = "[" + Lower(l.substr(1, l.size() - 2)) + "]";
            entries.push_back(key);
        } else if (!key.empty() && !l.empty() && (l.front() == '"' || l.front() == '@')) {
            entries.push_back(key + " " + l);
        }
    }
    return entries;
}

}  // namespace winetest
