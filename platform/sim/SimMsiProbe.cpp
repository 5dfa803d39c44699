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

constexpr char kReadProperties = 'p';
constexpr char kReadEveryTable = 'a';

// Reads every row of a query, every field as text; each row's first two
// fields go to rows when it is given. False when the query cannot be made.
bool ReadQuery(LibmsiDatabase* db, const std::string& sql, std::map<std::string, std::string>* rows) {
    GError* queryError = nullptr;
    LibmsiQuery* query = libmsi_query_new(db, sql.c_str(), &queryError);
    if (queryError) g_error_free(queryError);
    if (!query) return false;
    queryError = nullptr;
    const bool executed = libmsi_query_execute(query, nullptr, &queryError);
    if (executed) {
        for (;;) {
            GError* fetchError = nullptr;
            LibmsiRecord* row = libmsi_query_fetch(query, &fetchError);
            if (fetchError) g_error_free(fetchError);
            if (!row) break;
            const guint fields = libmsi_record_get_field_count(row);
            std::string first, second;
            for (guint i = 1; i <= fields; ++i) {
                gchar* text = libmsi_record_get_string(row, i);
                if (text && i == 1) first = text;
                if (text && i == 2) second = text;
                g_free(text);
            }
            if (rows && fields >= 2) (*rows)[first] = second;
            g_object_unref(row);
        }
    }
    if (queryError) g_error_free(queryError);
    g_object_unref(query);
    return executed;
}

// The helper's work for one request, and its answer.
std::string Answer(char request, const std::string& hostPath) {
    GError* error = nullptr;
    LibmsiDatabase* db = libmsi_database_new(hostPath.c_str(), LIBMSI_DB_FLAGS_READONLY, nullptr, &error);
    if (error) g_error_free(error);
    std::map<std::string, std::string> properties;
    bool table = false;
    if (db && request == kReadProperties) {
        table = ReadQuery(db, "SELECT `Property`, `Value` FROM `Property`", &properties);
    } else if (db) {
        for (const char* name : kTables) ReadQuery(db, std::string("SELECT * FROM `") + name + "`", nullptr);
    }
    if (db) g_object_unref(db);
    std::string answer(1, db ? 1 : 0);
    answer += static_cast<char>(table ? 1 : 0);
    const auto put = [&answer](const std::string& text) {
        const std::uint32_t length = static_cast<std::uint32_t>(text.size());
        answer.append(reinterpret_cast<const char*>(&length), sizeof length);
        answer += text;
    };
    const std::uint32_t count = static_cast<std::uint32_t>(properties.size());
    answer.append(reinterpret_cast<const char*>(&count), sizeof count);
    for (const auto& [name, value] : properties) {
        put(name);
        put(value);
    }
    return answer;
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

// Reads a text written by Answer's put().
bool ReadText(int fd, std::string& text) {
    std::uint32_t length = 0;
    if (!ReadAll(fd, &length, sizeof length) || length > (64u << 20)) return false;
    text.assign(length, '\0');
    return length == 0 || ReadAll(fd, &text[0], length);
}

// The helper: a request is its kind, a 32-bit length and a path; the answer
// tells whether the file opened and whether it has a Property table, then
// the properties found (none for kReadEveryTable). It ends when this
// process closes its end.
[[noreturn]] void Serve(int fd) {
    for (;;) {
        char request = 0;
        std::uint32_t length = 0;
        if (!ReadAll(fd, &request, 1) || !ReadAll(fd, &length, sizeof length) || length > (1u << 20))
            _exit(0);
        std::string path(length, '\0');
        if (!ReadAll(fd, &path[0], length)) _exit(0);
        const std::string answer = Answer(request, path);
        if (!WriteAll(fd, answer.data(), answer.size())) _exit(0);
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

bool MsiCrashProbe::Ask(char request, const std::string& hostPath, Properties* properties) {
    const std::uint32_t length = static_cast<std::uint32_t>(hostPath.size());
    char flags[2] = {0, 0};
    std::uint32_t count = 0;
    bool answered = WriteAll(socket_, &request, 1) && WriteAll(socket_, &length, sizeof length) &&
                    WriteAll(socket_, hostPath.data(), hostPath.size()) && ReadAll(socket_, flags, 2) &&
                    ReadAll(socket_, &count, sizeof count);
    Properties found;
    found.database = flags[0] != 0;
    found.table = flags[1] != 0;
    for (; answered && count > 0; --count) {
        std::string name, value;
        answered = ReadText(socket_, name) && ReadText(socket_, value);
        found.values[name] = value;
    }
    if (!answered) {
        Stop();
        return false;
    }
    if (properties != nullptr) *properties = std::move(found);
    return true;
}

MsiCrashProbe::Answer MsiCrashProbe::AskAnyHelper(char request, const std::string& hostPath,
                                                  Properties* properties) {
    if (socket_ >= 0 && Ask(request, hostPath, properties)) return Answer::kAnswered;
    // No helper yet, or it ended without an answer: asked again of a fresh
    // one, so that a helper that was gone before the question (ended from
    // outside) does not condemn the file.
    if (!Start()) return Answer::kNoHelper;
    return Ask(request, hostPath, properties) ? Answer::kAnswered : Answer::kDamaged;
}

MsiCrashProbe::Answer MsiCrashProbe::ReadProperties(const std::string& hostPath, Properties& properties) {
    return AskAnyHelper(kReadProperties, hostPath, &properties);
}

MsiCrashProbe::Answer MsiCrashProbe::ReadEveryTable(const std::string& hostPath) {
    return AskAnyHelper(kReadEveryTable, hostPath, nullptr);
}

}  // namespace simmsi
}  // namespace plat
