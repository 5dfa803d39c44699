#include "platform/sim/SimMsiProbe.h"

#include <fcntl.h>
#include <libmsi.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>

namespace plat {
namespace simmsi {

namespace {

// The tables the tool and the installer read; a damaged table can crash
// libmsi when it is queried, after the open went well.
const char* const kTables[] = {"Property",          "File",
                               "Component",         "Directory",
                               "Registry",          "Feature",
                               "FeatureComponents", "Media",
                               "CustomAction",      "InstallExecuteSequence"};

void ReadTables(const std::string& hostPath, bool everyTable) {
    GError* error = nullptr;
    LibmsiDatabase* db = libmsi_database_new(hostPath.c_str(), LIBMSI_DB_FLAGS_READONLY, nullptr, &error);
    if (error) g_error_free(error);
    if (!db) return;
    for (const char* table : kTables) {
        if (!everyTable && std::string(table) != "Property") continue;
        const std::string sql = std::string("SELECT * FROM `") + table + "`";
        GError* queryError = nullptr;
        LibmsiQuery* query = libmsi_query_new(db, sql.c_str(), &queryError);
        if (queryError) g_error_free(queryError);
        if (!query) continue;
        queryError = nullptr;
        if (libmsi_query_execute(query, nullptr, &queryError)) {
            for (;;) {
                GError* fetchError = nullptr;
                LibmsiRecord* row = libmsi_query_fetch(query, &fetchError);
                if (fetchError) g_error_free(fetchError);
                if (!row) break;
                const guint fields = libmsi_record_get_field_count(row);
                for (guint i = 1; i <= fields; ++i) g_free(libmsi_record_get_string(row, i));
                g_object_unref(row);
            }
        }
        if (queryError) g_error_free(queryError);
        g_object_unref(query);
    }
    g_object_unref(db);
}

bool WriteAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ReadAll(int fd, void* data, std::size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::recv(fd, p, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The helper: one request is the depth, a 32-bit length and a path; the
// answer is one byte once the tables were read. It ends when this process
// closes its end.
[[noreturn]] void Serve(int fd) {
    for (;;) {
        char depth = 0;
        std::uint32_t length = 0;
        if (!ReadAll(fd, &depth, 1) || !ReadAll(fd, &length, sizeof length) || length > (1u << 20)) _exit(0);
        std::string path(length, '\0');
        if (!ReadAll(fd, &path[0], length)) _exit(0);
        ReadTables(path, depth == static_cast<char>(MsiCrashProbe::Depth::kEveryTable));
        const char done = 1;
        if (!WriteAll(fd, &done, 1)) _exit(0);
    }
}

// Moves fd to 3 or above, so that the standard descriptors can be replaced.
int AboveStandard(int fd) {
    if (fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

}  // namespace

MsiCrashProbe::~MsiCrashProbe() {
    Stop();
}

bool MsiCrashProbe::Start() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
    ends[0] = AboveStandard(ends[0]);
    ends[1] = AboveStandard(ends[1]);
    if (ends[0] < 0 || ends[1] < 0) {
        if (ends[0] >= 0) ::close(ends[0]);
        if (ends[1] >= 0) ::close(ends[1]);
        return false;
    }
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return false;
    }
    if (child == 0) {
        // Nothing of this process is held open by the helper: not the
        // machine's files and their locks, not the pipes a waiting parent
        // reads to their end.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) _exit(0);
        const int fd = ends[1];
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        if (fd > 3) ::close_range(3, static_cast<unsigned>(fd) - 1, 0);
        ::close_range(static_cast<unsigned>(fd) + 1, ~0u, 0);
        Serve(fd);
    }
    ::close(ends[1]);
    helper_ = child;
    socket_ = ends[0];
    return true;
}

void MsiCrashProbe::Stop() {
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
    if (helper_ > 0) {
        int status = 0;
        while (::waitpid(helper_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    helper_ = -1;
}

bool MsiCrashProbe::Ask(const std::string& hostPath, Depth depth) {
    const char depthByte = static_cast<char>(depth);
    const std::uint32_t length = static_cast<std::uint32_t>(hostPath.size());
    char answer = 0;
    const bool answered = WriteAll(socket_, &depthByte, 1) && WriteAll(socket_, &length, sizeof length) &&
                          WriteAll(socket_, hostPath.data(), hostPath.size()) && ReadAll(socket_, &answer, 1);
    if (!answered) Stop();
    return answered;
}

bool MsiCrashProbe::Survives(const std::string& hostPath, Depth depth) {
    if (socket_ >= 0 && Ask(hostPath, depth)) return true;
    // No helper yet, or it ended without an answer: asked again of a fresh
    // one, so that a helper that was gone before the question (ended from
    // outside) does not condemn the file.
    if (!Start()) return true;
    return Ask(hostPath, depth);
}

}  // namespace simmsi
}  // namespace plat
