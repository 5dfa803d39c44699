/*
 * Supports the preservation tests on a simulated machine. SetUp starts a tool machine, adds a
 * second drive folder, installs a simulated platform over its prefix and opens the tool log;
 * TearDown undoes these steps in reverse. Products builds the product object once per test over
 * that log. The seeding helpers write files through host paths. Tree, TreeOf, Files and LogText
 * turn results into lower-case, backslash-separated, sorted forms that can be compared directly.
 */
#include "tests/preserve/PreserveFixture.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace preserve_test {

// Windows path of the tool log; RawLog reads it back through HostPath.
const char kLogPath[] = "C:\\preserve.log";

// Casts to unsigned char so that bytes above 127 reach std::tolower as valid values.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Builds the expected counterpart of Tree. For example, files {\A\b.txt} and dirs {\C\D} give a\,
// a\b.txt, c\, c\d\. Every parent folder is added with a trailing backslash, and sort plus unique
// drops parents that several paths share.
std::vector<std::string> TreeOf(const std::vector<std::string>& files, const std::vector<std::string>& dirs) {
    std::vector<std::string> entries;
    auto addParents = [&entries](const std::string& path) {
        for (std::string::size_type at = path.find('\\'); at != std::string::npos;
             at = path.find('\\', at + 1)) {
            entries.push_back(path.substr(0, at + 1));
        }
    };
    auto relative = [](std::string path) {
        while (!path.empty() && path.front() == '\\') path.erase(0, 1);
        return Lower(path);
    };
    for (const std::string& file : files) {
        const std::string rel = relative(file);
        addParents(rel);
        entries.push_back(rel);
    }
    for (const std::string& dir : dirs) {
        std::string rel = relative(dir);
        // A dir made only of backslashes names the root itself and adds nothing.
        if (rel.empty()) continue;
        if (rel.back() != '\\') rel += '\\';
        addParents(rel);
    }
    std::sort(entries.begin(), entries.end());
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    return entries;
}

void PreserveTest::SetUp() {
    tool_ = std::make_unique<toolrun::ToolMachine>();
    ASSERT_TRUE(tool_->Ready());
    prefix_ = tool_->Prefix();
    // A second drive, for preserve folders and project lists elsewhere.
    fs::create_directories(prefix_ + "/drive_d");
    machine_ = std::make_unique<plat::SimPlatform>(prefix_);
    // Keeps the previous platform so TearDown can restore it.
    previous_ = plat::SetPlatform(machine_.get());
    log_ = std::make_unique<ToolLog>();
    ASSERT_TRUE(log_->Open(kLogPath));
}

void PreserveTest::TearDown() {
    // Products go first, since they were built over *log_. The platform is restored before the
    // simulated machine is destroyed.
    products_.reset();
    if (log_) log_->Close();
    log_.reset();
    if (machine_) plat::SetPlatform(previous_);
    machine_.reset();
    tool_.reset();
}

CCorvantaProducts& PreserveTest::Products(const RunOptions& options, const Found& found,
                                          const std::string& installLocation) {
    // Built only on the first call. Later calls return the same object whatever options, found or
    // installLocation they pass.
    if (!products_) {
        products_ = std::make_unique<CCorvantaProducts>(*log_, kLogPath, options.clean, false, options.debug,
                                                        options.pd);
        if (options.pd) products_->SetPreservePath(options.pdPath);
        products_->installLocation = installLocation;
        products_->hasTracklight = found.tracklight;
        products_->hasVaultline = found.vaultline;
        products_->hasOverlook = found.overlook;
        products_->hasSpecwright = found.specwright;
        products_->hasQualvane = found.qualvane;
        products_->hasPilotron = found.pilotron;
    }
    return *products_;
}

std::string PreserveTest::HostPath(const std::string& windowsPath) {
    std::string host;
    std::uint32_t error = 0;
    // Uses EXPECT rather than ASSERT, so a failed mapping lets the test go on with whatever host
    // holds.
    EXPECT_TRUE(machine_->ToHostPath(windowsPath, host, error)) << windowsPath << " error " << error;
    return host;
}

void PreserveTest::Seed(const std::string& windowsPath, const std::string& content) {
    const fs::path host = HostPath(windowsPath);
    fs::create_directories(host.parent_path());
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.good()) << windowsPath;
}

void PreserveTest::SeedDir(const std::string& windowsPath) {
    fs::create_directories(HostPath(windowsPath));
}

void PreserveTest::SeedInstall(const std::vector<std::string>& relativePaths, const std::string& install) {
    // Each file holds src: followed by its relative path, so a copy shows where it came from. For
    // example, \Vaultline\var\db\store.dat holds src:\Vaultline\var\db\store.dat.
    for (const std::string& rel : relativePaths) Seed(install + rel, "src:" + rel);
}

bool PreserveTest::IsFile(const std::string& windowsPath) {
    std::error_code ec;
    return fs::is_regular_file(HostPath(windowsPath), ec);
}

bool PreserveTest::IsDir(const std::string& windowsPath) {
    std::error_code ec;
    return fs::is_directory(HostPath(windowsPath), ec);
}

std::string PreserveTest::Read(const std::string& windowsPath) {
    std::ifstream in(HostPath(windowsPath), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> PreserveTest::Tree(const std::string& windowsDir) {
    std::vector<std::string> entries;
    const fs::path root = HostPath(windowsDir);
    std::error_code ec;
    // A missing folder gives an empty list rather than a failure.
    if (!fs::is_directory(root, ec)) return entries;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::string rel = fs::relative(it->path(), root).generic_string();
        std::replace(rel.begin(), rel.end(), '/', '\\');
        if (it->is_directory()) rel += "\\";
        entries.push_back(Lower(rel));
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::map<std::string, std::string> PreserveTest::Files(const std::string& windowsDir) {
    std::map<std::string, std::string> files;
    for (const std::string& rel : Tree(windowsDir)) {
        // Skips folder entries, which end in a backslash. Keys keep Tree's lower-case form.
        if (rel.back() != '\\') files[rel] = Read(windowsDir + "\\" + rel);
    }
    return files;
}

std::string PreserveTest::RawLog() {
    // Closing the log first makes the text written so far readable from the file.
    if (log_) log_->Close();
    std::ifstream in(HostPath(kLogPath), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string PreserveTest::LogText() {
    const std::string raw = RawLog();
    std::string text;
    for (std::string::size_type i = 0; i < raw.size(); ++i) {
        // Drops a CR only when an LF follows it; a lone CR stays.
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
        text += raw[i];
    }
    return text;
}

}  // namespace preserve_test
