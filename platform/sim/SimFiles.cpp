/*
 * Serves the simulated machine's file and folder calls on the host file system. Each call turns
 * its Windows path into a host path with SimPaths::ToHost, checks the case with stat or lstat,
 * acts with POSIX calls and returns a Win32 error code, 0 on success. Where the lookup hands back
 * a SimPaths::Seen, StatOf, SeenMissingError and SeenAttributes answer from what it saw, and ask
 * the host only when it saw nothing or saw a link. Windows file sharing is mimicked by
 * CheckNotInUse, a non-blocking flock probe against the locks other openers hold, taken after the
 * checks and before the change. Host errors left over go through ErrnoToWin32.
 */
#include "platform/sim/SimFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/sim/SimPaths.h"

namespace plat {
namespace {

// CreateDirectoryTree returns this for a path that neither starts with a drive letter, colon and
// backslash nor with a backslash.
constexpr std::uint32_t kErrorBadPathname = 161;
// CreateDirectory and CreateDirectoryTree compare the full Windows path against it: 247 characters
// pass, 248 give kErrorFilenameExcedRange.
constexpr std::size_t kMaxDirectoryPath = 247;  // CreateDirectoryA leaves room for an 8.3 name

// An owned host file descriptor.
class Fd {
public:
    // The descriptor is closed when the Fd goes out of scope, so every early return in Copy,
    // Delete and Move also drops any flock probe taken on it.
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Not copyable, so exactly one Fd closes a given descriptor.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

// Examples: "/a/b" gives "/a", "/a" gives "/" because the slash is at 0, and a path with no slash
// also gives "/".
std::string HostParent(const std::string& hostPath) {
    const std::size_t slash = hostPath.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return hostPath.substr(0, slash);
}

// stat follows links, so a link that leads to a folder counts as a folder here.
bool IsDirectory(const std::string& hostPath) {
    struct stat st;
    return ::stat(hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Loops over short writes and retries on EINTR; on false, errno still holds the error of the write
// that failed, which Copy reads.
bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A lock that tells whether some opener holds the file the way Windows
// sharing would forbid (see SimTextFiles.cpp: openers hold flock locks).
std::uint32_t CheckNotInUse(int fd, bool forWriting) {
    // Shared lock for reading, exclusive for writing, never waiting; EWOULDBLOCK means some other
    // opener holds a conflicting lock. A probe that succeeds stays held on fd until the Fd is
    // closed.
    if (::flock(fd, (forWriting ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        return errno == EWOULDBLOCK ? kErrorSharingViolation : ErrnoToWin32(errno);
    }
    return kErrorSuccess;
}

// Only the three-character form "X:\" counts; "C:" or "C:\x" do not.
bool IsDriveRoot(const std::string& full) {
    return full.size() == 3 && full[1] == ':' && full[2] == '\\';
}

}  // namespace

// errno values not listed, including EXDEV, fall through to kErrorInvalidParameter; EISDIR maps to
// access denied, as Windows reports opening a folder as a file.
std::uint32_t ErrnoToWin32(int error) {
    switch (error) {
        case 0:
            return kErrorSuccess;
        case ENOENT:
            return kErrorFileNotFound;
        case ENOTDIR:
            return kErrorPathNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
            return kErrorAccessDenied;
        case EEXIST:
            return kErrorAlreadyExists;
        case ENOTEMPTY:
            return kErrorDirNotEmpty;
        case ENOSPC:
        case EDQUOT:
            return kErrorDiskFull;
        case ENAMETOOLONG:
            return kErrorFilenameExcedRange;
        case EMFILE:
        case ENFILE:
            return kErrorTooManyOpenFiles;
        case ENOMEM:
            return kErrorNotEnoughMemory;
        case EWOULDBLOCK:
            return kErrorSharingViolation;
        case EBADF:
            return kErrorInvalidHandle;
        default:
            return kErrorInvalidParameter;
    }
}

// Example: for "/a/b/c", when "/a/b" is a folder the file itself is missing (2); when "/a/b" is
// missing or a file, the path is (3).
std::uint32_t MissingPathError(const std::string& hostPath) {
    return IsDirectory(HostParent(hostPath)) ? kErrorFileNotFound : kErrorPathNotFound;
}

namespace {

// stat() of a host path, taken from what its lookup saw when that was not a link.
bool StatOf(const std::string& hostPath, const SimPaths::Seen& seen, struct stat& st) {
    // A path the lookup saw missing is not asked about again; a link it saw is passed to stat, so
    // the answer describes what the link leads to.
    if (seen.missing) return false;
    if (seen.known && !S_ISLNK(seen.st.st_mode)) {
        st = seen.st;
        return true;
    }
    return ::stat(hostPath.c_str(), &st) == 0;
}

// MissingPathError, from what the lookup saw when it saw the path missing.
std::uint32_t SeenMissingError(const std::string& hostPath, const SimPaths::Seen& seen) {
    // folderMissing from the lookup decides between path-not-found and file-not-found without
    // another host call.
    if (seen.missing) return seen.folderMissing ? kErrorPathNotFound : kErrorFileNotFound;
    return MissingPathError(hostPath);
}

// HostAttributes with what the lookup of the path saw.
std::uint32_t SeenAttributes(const std::string& hostPath, std::uint64_t* size, const SimPaths::Seen& seen) {
    // Works from an lstat result so a link is seen as a link, not as its target.
    if (seen.missing) return kInvalidFileAttributes;
    struct stat own;
    if (seen.known) {
        own = seen.st;
    } else if (::lstat(hostPath.c_str(), &own) != 0) {
        return kInvalidFileAttributes;
    }
    if (S_ISLNK(own.st_mode)) {
        // A link shows its own attributes; one that leads to a folder (or led
        // to one: a dangling link is taken as a file link) is a folder link.
        if (size != nullptr) *size = 0;
        struct stat target;
        // stat follows the link: a target that is a folder adds the directory bit, a dangling link
        // fails stat and stays a file link.
        const bool folder = ::stat(hostPath.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
        return kFileAttributeReparsePoint | (folder ? kFileAttributeDirectory : 0u);
    }
    struct stat st;
    if (!StatOf(hostPath, seen, st)) return kInvalidFileAttributes;
    // Folders and links report size 0; a file reports its byte count.
    if (size != nullptr) *size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
    if (S_ISDIR(st.st_mode)) return kFileAttributeDirectory;
    std::uint32_t attributes = 0;
    // Only the owner write bit counts: mode 0444 gives read-only, 0644 has no attribute and so
    // shows FILE_ATTRIBUTE_NORMAL.
    if ((st.st_mode & S_IWUSR) == 0) attributes |= kFileAttributeReadonly;
    return attributes == 0 ? kFileAttributeNormal : attributes;
}

}  // namespace

// Gives SeenAttributes a default-made Seen, for a host path reached without a lookup, as Find does
// for each listed entry.
std::uint32_t HostAttributes(const std::string& hostPath, std::uint64_t* size) {
    return SeenAttributes(hostPath, size, SimPaths::Seen());
}

std::uint32_t SimFiles::Copy(const std::string& existing, const std::string& target, bool failIfExists,
                             bool cutShort) {
    std::string source, sourceFull, dest, destFull;
    std::uint32_t error = 0;
    SimPaths::Seen sourceSeen, destSeen;
    if (!paths_.ToHost(existing, source, sourceFull, error, &sourceSeen)) return error;
    if (!paths_.ToHost(target, dest, destFull, error, &destSeen)) return error;

    struct stat from;
    // A missing source reports 2 or 3 the way the lookup saw it; a folder as source is refused
    // with access denied.
    if (!StatOf(source, sourceSeen, from)) return SeenMissingError(source, sourceSeen);
    if (S_ISDIR(from.st_mode)) return kErrorAccessDenied;

    struct stat to;
    const bool targetExists = StatOf(dest, destSeen, to);
    if (targetExists) {
        if (S_ISDIR(to.st_mode)) return kErrorAccessDenied;
        if (failIfExists) return kErrorFileExists;
        // Same device and inode means source and target are one file, perhaps reached through a
        // link; copying it onto itself is refused as a sharing violation.
        if (to.st_dev == from.st_dev && to.st_ino == from.st_ino) return kErrorSharingViolation;
        if ((to.st_mode & S_IWUSR) == 0) return kErrorAccessDenied;
    } else if (destSeen.missing ? destSeen.folderMissing : !IsDirectory(HostParent(dest))) {
        return kErrorPathNotFound;
    }

    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return ErrnoToWin32(errno);
    // The source is probed with a shared lock, so only a writer holding it blocks the copy.
    if ((error = CheckNotInUse(in.get(), false)) != 0) return error;

    // Opened without O_TRUNC so an existing target keeps its bytes until its exclusive probe
    // succeeds; truncating first would empty a file another opener holds.
    Fd out(::open(dest.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    if (!out) return ErrnoToWin32(errno);
    if ((error = CheckNotInUse(out.get(), true)) != 0) return error;
    // Truncate only what has content: an empty new file needs none (and ext4
    // would flush a truncated file on every later close).
    struct stat opened;
    if (targetExists && ::fstat(out.get(), &opened) == 0 && opened.st_size > 0 &&
        ::ftruncate(out.get(), 0) != 0) {
        return ErrnoToWin32(errno);
    }

    char buffer[64 * 1024];
    // cutShort copies half the source, rounded down: a 1001-byte source gives 500 bytes. Otherwise
    // the limit is never reached and the loop ends at end of file.
    std::uint64_t left = cutShort ? static_cast<std::uint64_t>(from.st_size) / 2 : UINT64_MAX;
    while (left > 0) {
        const ssize_t n =
            ::read(in.get(), buffer, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, left)));
        if (n < 0 && errno == EINTR) continue;
        // A read returning 0 passes WriteAll with nothing to write and then ends the loop. On an
        // error a newly made target is removed; an existing one is left truncated or partly
        // written.
        if (n < 0 || !WriteAll(out.get(), buffer, static_cast<std::size_t>(n))) {
            error = ErrnoToWin32(errno);
            if (!targetExists) ::unlink(dest.c_str());
            return error;
        }
        if (n == 0) break;
        left -= static_cast<std::uint64_t>(n);
    }
    // A cut-short copy keeps the target's own mode and times.
    if (cutShort) return kErrorSuccess;
    // The copy gets the source's attributes and last-write time, as on Windows.
    ::fchmod(out.get(), from.st_mode & 07777);
    const struct timespec times[2] = {from.st_atim, from.st_mtim};
    ::futimens(out.get(), times);
    return kErrorSuccess;
}

std::uint32_t SimFiles::Delete(const std::string& path) {
    std::string host, full;
    std::uint32_t error = 0;
    SimPaths::Seen seen;
    if (!paths_.ToHost(path, host, full, error, &seen)) return error;
    struct stat st;
    // Folders and read-only files are refused before any host change, as Windows refuses both with
    // access denied.
    if (!StatOf(host, seen, st)) return SeenMissingError(host, seen);
    if (S_ISDIR(st.st_mode)) return kErrorAccessDenied;
    if ((st.st_mode & S_IWUSR) == 0) return kErrorAccessDenied;
    Fd fd(::open(host.c_str(), O_RDONLY | O_CLOEXEC));
    // The in-use probe is made only when the file could be opened; if open fails, the unlink is
    // still tried.
    if (fd && (error = CheckNotInUse(fd.get(), true)) != 0) return error;
    if (::unlink(host.c_str()) != 0) return ErrnoToWin32(errno);
    return kErrorSuccess;
}

std::uint32_t SimFiles::Move(const std::string& existing, const std::string& target, bool replace) {
    std::string source, sourceFull, dest, destFull;
    std::uint32_t error = 0;
    SimPaths::Seen sourceSeen, destSeen;
    if (!paths_.ToHost(existing, source, sourceFull, error, &sourceSeen)) return error;
    if (!paths_.ToHost(target, dest, destFull, error, &destSeen)) return error;
    struct stat from;
    if (!StatOf(source, sourceSeen, from)) return SeenMissingError(source, sourceSeen);
    // Only files are renamed here; a folder as source is refused.
    if (S_ISDIR(from.st_mode)) return kErrorAccessDenied;  // folders are not moved here
    struct stat to;
    if (StatOf(dest, destSeen, to)) {
        // An existing target is refused unless replace is set, and even then when it is a folder
        // or read-only.
        if (!replace) return kErrorAlreadyExists;
        if (S_ISDIR(to.st_mode) || (to.st_mode & S_IWUSR) == 0) return kErrorAccessDenied;
    } else if (destSeen.missing ? destSeen.folderMissing : !IsDirectory(HostParent(dest))) {
        return kErrorPathNotFound;
    }
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    // The source is probed exclusively: any reader or writer holding it blocks the rename.
    if (in && (error = CheckNotInUse(in.get(), true)) != 0) return error;
    if (::rename(source.c_str(), dest.c_str()) != 0) return ErrnoToWin32(errno);
    return kErrorSuccess;
}

std::uint32_t SimFiles::RemoveDirectory(const std::string& path) {
    std::string host, full;
    std::uint32_t error = 0;
    SimPaths::Seen seen;
    if (!paths_.ToHost(path, host, full, error, &seen)) return error;
    // Starts from what the lookup saw; when it saw nothing, lstat fills st so a link is examined
    // as a link, not followed.
    struct stat st = seen.st;
    if (seen.missing || (!seen.known && ::lstat(host.c_str(), &st) != 0)) return SeenMissingError(host, seen);
    if (S_ISLNK(st.st_mode)) {
        // A folder link goes, what it leads to stays (a junction's rule).
        if (!IsDirectory(host)) return kErrorDirectory;
        return ::unlink(host.c_str()) == 0 ? kErrorSuccess : ErrnoToWin32(errno);
    }
    if (!S_ISDIR(st.st_mode)) return kErrorDirectory;
    // A drive root is never removed, even when empty.
    if (IsDriveRoot(full)) return kErrorAccessDenied;
    if (::rmdir(host.c_str()) != 0) {
        // rmdir may report a non-empty folder as ENOTEMPTY or EEXIST; both give kErrorDirNotEmpty.
        return (errno == ENOTEMPTY || errno == EEXIST) ? kErrorDirNotEmpty : ErrnoToWin32(errno);
    }
    return kErrorSuccess;
}

std::uint32_t SimFiles::CreateDirectory(const std::string& path) {
    std::string host, full;
    std::uint32_t error = 0;
    if (!paths_.ToHost(path, host, full, error)) return error;
    if (full.size() > kMaxDirectoryPath) return kErrorFilenameExcedRange;
    struct stat st;
    // lstat, so any existing entry, even a dangling link, counts as already there.
    if (::lstat(host.c_str(), &st) == 0) return kErrorAlreadyExists;
    if (!IsDirectory(HostParent(host))) return kErrorPathNotFound;
    // ENOENT from mkdir means the parent vanished after the check above.
    if (::mkdir(host.c_str(), 0777) != 0) return errno == ENOENT ? kErrorPathNotFound : ErrnoToWin32(errno);
    return kErrorSuccess;
}

std::uint32_t SimFiles::CreateDirectoryTree(const std::string& path) {
    // The shell call wants a full path: "X:\..." or "\..." on the current drive.
    std::string given = path;
    // Forward slashes are accepted as separators; "\x" (root-relative) and "X:\x" pass, "x" and
    // "X:x" give kErrorBadPathname.
    std::replace(given.begin(), given.end(), '/', '\\');
    const bool full =
        (given.size() >= 3 && given[1] == ':' && given[2] == '\\') || (!given.empty() && given[0] == '\\');
    if (!full) return kErrorBadPathname;

    std::string normal;
    std::uint32_t error = 0;
    if (!paths_.Normalize(given, normal, error)) return error;
    if (normal.size() > kMaxDirectoryPath) return kErrorFilenameExcedRange;
    std::string host;
    if (!paths_.ToHost(normal, host, error)) return error;
    struct stat st;
    // stat follows links: an existing path of any kind, file or folder, gives kErrorAlreadyExists.
    if (::stat(host.c_str(), &st) == 0) return kErrorAlreadyExists;

    // Create each missing folder from the root down.
    std::size_t pos = 3;
    while (pos <= normal.size()) {
        std::size_t end = normal.find('\\', pos);
        if (end == std::string::npos) end = normal.size();
        const std::string step = normal.substr(0, end);
        pos = end + 1;
        std::string stepHost;
        if (!paths_.ToHost(step, stepHost, error)) return error;
        if (::stat(stepHost.c_str(), &st) == 0) {
            // A step that exists as a file blocks the rest of the path.
            if (!S_ISDIR(st.st_mode)) return kErrorPathNotFound;
            continue;
        }
        // EEXIST is tolerated because another process may create the same folder between the stat
        // and the mkdir.
        if (::mkdir(stepHost.c_str(), 0777) != 0 && errno != EEXIST) return ErrnoToWin32(errno);
    }
    return kErrorSuccess;
}

std::uint32_t SimFiles::GetAttributes(const std::string& path, std::uint32_t& attributes) {
    std::string host;
    std::uint32_t error = 0;
    // Set before the lookup so a failing call leaves the invalid value.
    attributes = kInvalidFileAttributes;
    std::string full;
    SimPaths::Seen seen;
    if (!paths_.ToHost(path, host, full, error, &seen)) return error;
    attributes = SeenAttributes(host, nullptr, seen);
    return attributes == kInvalidFileAttributes ? SeenMissingError(host, seen) : kErrorSuccess;
}

std::uint32_t SimFiles::SetAttributes(const std::string& path, std::uint32_t attributes) {
    std::string host;
    std::uint32_t error = 0;
    if (!paths_.ToHost(path, host, error)) return error;
    struct stat st;
    if (::stat(host.c_str(), &st) != 0) return MissingPathError(host);
    // Folders succeed without any change to their mode.
    if (S_ISDIR(st.st_mode)) return kErrorSuccess;  // a folder's read-only bit is not kept
    mode_t mode = st.st_mode & 07777;
    if ((attributes & kFileAttributeReadonly) != 0) {
        // Setting read-only clears all three write bits; clearing it restores only the owner's.
        // Example: 0664 becomes 0444, then 0644.
        mode &= static_cast<mode_t>(~(S_IWUSR | S_IWGRP | S_IWOTH));
    } else {
        mode |= S_IWUSR;
    }
    if (::chmod(host.c_str(), mode) != 0) return ErrnoToWin32(errno);
    return kErrorSuccess;
}

std::uint32_t SimFiles::Find(const std::string& pattern, std::vector<FindData>& entries) {
    entries.clear();
    std::string given = pattern;
    std::replace(given.begin(), given.end(), '/', '\\');
    std::string folder, name;
    const std::size_t slash = given.find_last_of('\\');
    // "C:\d\*.txt" splits into "C:\d\" and "*.txt"; "C:*.txt" into "C:" and "*.txt"; "*.txt"
    // searches ".".
    if (slash != std::string::npos) {
        folder = given.substr(0, slash + 1);
        name = given.substr(slash + 1);
    } else if (given.size() >= 2 && given[1] == ':') {
        folder = given.substr(0, 2);
        name = given.substr(2);
    } else {
        folder = ".";
        name = given;
    }
    // A pattern ending in a separator names no entry and finds nothing.
    if (name.empty()) return kErrorFileNotFound;
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        // Control characters and < > : " | in the name part make the whole pattern invalid.
        if (u < 32 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|') return kErrorInvalidName;
    }

    std::string host, full;
    std::uint32_t error = 0;
    // A name without wildcards (and without the trailing dot or blank that
    // the matching rules treat apart) names one entry: it is looked up, not
    // searched for in the whole folder.
    if (name.find_first_of("*?") == std::string::npos && name.back() != '.' && name.back() != ' ') {
        SimPaths::Seen seen;
        if (!paths_.ToHost(given, host, full, error, &seen)) return error;
        FindData d;
        d.attributes = SeenAttributes(host, &d.size, seen);
        if (d.attributes == kInvalidFileAttributes) return SeenMissingError(host, seen);
        // The name comes from the host path the lookup produced, not from the pattern as given.
        d.fileName = Utf8ToAnsi(host.substr(host.rfind('/') + 1));
        entries.push_back(d);
        return kErrorSuccess;
    }
    if (!paths_.ToHost(folder, host, full, error)) return error;
    if (!IsDirectory(host)) return kErrorPathNotFound;

    // closedir is the deleter, so every return below closes the listing.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(host.c_str()), ::closedir);
    if (!dir) return ErrnoToWin32(errno);
    std::vector<std::pair<std::string, std::string>> names;  // Windows name, host name
    while (dirent* e = ::readdir(dir.get())) {
        const std::string entry = e->d_name;
        if (entry == "." || entry == "..") continue;
        const std::string windowsName = Utf8ToAnsi(entry);
        // Names are matched in their ANSI form, and each is kept with its host name, which is
        // needed to build the host path later.
        if (FindPatternMatch(name, windowsName)) names.emplace_back(windowsName, entry);
    }
    std::sort(names.begin(), names.end(),
              [](const std::pair<std::string, std::string>& a, const std::pair<std::string, std::string>& b) {
                  return LessNoCase(a.first, b.first);
              });

    if (!IsDriveRoot(full)) {
        for (const char* dots : {".", ".."}) {
            // The dot entries are listed first, and only when the pattern matches them.
            if (FindPatternMatch(name, dots)) {
                FindData d;
                d.attributes = kFileAttributeDirectory;
                d.fileName = dots;
                entries.push_back(d);
            }
        }
    }
    // At host root the base is empty, so entries become "/name" rather than "//name".
    const std::string base = host == "/" ? "" : host;
    for (const auto& entry : names) {
        FindData d;
        d.attributes = HostAttributes(base + "/" + entry.second, &d.size);
        // An entry removed between readdir and this lookup is left out.
        if (d.attributes == kInvalidFileAttributes) continue;  // gone meanwhile
        d.fileName = entry.first;
        entries.push_back(d);
    }
    // A search where no entry matched gives kErrorFileNotFound.
    return entries.empty() ? kErrorFileNotFound : kErrorSuccess;
}

std::uint32_t SimFiles::FinalPath(const std::string& path, std::string& finalPath) {
    finalPath.clear();
    std::string host, full;
    std::uint32_t error = 0;
    SimPaths::Seen seen;
    if (!paths_.ToHost(path, host, full, error, &seen)) return error;
    // realpath resolves every link and returns a malloc'd buffer, which std::free releases after
    // conversion.
    char* real = ::realpath(host.c_str(), nullptr);
    if (real == nullptr) {
        // ENOENT and ENOTDIR become 2 or 3 by what the lookup saw; any other failure maps its
        // errno.
        return errno == ENOENT || errno == ENOTDIR ? SeenMissingError(host, seen) : ErrnoToWin32(errno);
    }
    finalPath = paths_.ToWindows(real);
    std::free(real);
    return kErrorSuccess;
}

}  // namespace plat
