/*
 * Runs installation-database queries in forked helper processes, so that a file that crashes the
 * library ends a helper and not this process. Each request is one length-prefixed message, built
 * by Writer and read by Reader, that holds a kind byte, the file's path and stamp, and the fields
 * of that kind; each answer starts with a status byte. On the helper side, LibraryReader keeps
 * recently used databases open and lets files with equal content share one. MsiReader::Ask sends
 * to its main helper, starts a fresh one after a failure, reports kDamaged if that one fails too,
 * and answers in this process once no helper can be started. ReadPropertiesAhead queues property
 * requests on two further helpers, and TakeAhead collects their answers in order for
 * ReadProperties.
 */
#include "platform/sim/SimMsiReader.h"

#include <fcntl.h>
#include <libmsi.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <set>

namespace plat {
namespace simmsi {

namespace {

// Request kinds: Answer handles kProperties and kStream on their own, runs the query only for
// kRun, and for kPrepare or any other byte only prepares it for its column types.
constexpr char kProperties = 'p';
constexpr char kPrepare = 'v';
constexpr char kRun = 'q';
constexpr char kStream = 's';

// The most databases the library side keeps open at once, and the most
// files whose content it remembers.
constexpr std::size_t kOpenDatabases = 64;
// When contents_ reaches kKnownFiles it is emptied whole, so later files are hashed again.
constexpr std::size_t kKnownFiles = 8192;
// The largest message either side accepts.
constexpr std::uint32_t kMaxMessage = 1u << 30;

// ---- Messages: bytes, 32-bit numbers, texts and fields, in order ----

class Writer {
public:
    Writer& Byte(char c) {
        bytes_ += c;
        return *this;
    }
    // Numbers travel in this process's byte order, which both ends share, since the helper is a
    // fork of this process or, for local_, this process itself.
    Writer& U32(std::uint32_t n) {
        bytes_.append(reinterpret_cast<const char*>(&n), sizeof n);
        return *this;
    }
    Writer& Text(const std::string& text) {
        U32(static_cast<std::uint32_t>(text.size()));
        bytes_ += text;
        return *this;
    }
    // A field is a kind byte: 'i' and 32 bits, 's' and a text, or 'n' alone for a null.
    Writer& Put(const Field& field) {
        switch (field.kind) {
            case Field::Kind::Int:
                return Byte('i').U32(static_cast<std::uint32_t>(field.number));
            case Field::Kind::Str:
                return Byte('s').Text(field.text);
            case Field::Kind::Null:
                break;
        }
        return Byte('n');
    }
    const std::string& Bytes() const { return bytes_; }

private:
    std::string bytes_;
};

// Reads a message front to back and keeps a reference to it, so the string must outlive the
// Reader; every read returns false when the bytes run out.
class Reader {
public:
    explicit Reader(const std::string& bytes) : bytes_(bytes) {}
    bool Byte(char& c) {
        if (at_ + 1 > bytes_.size()) return false;
        c = bytes_[at_++];
        return true;
    }
    bool U32(std::uint32_t& n) {
        if (at_ + sizeof n > bytes_.size()) return false;
        std::memcpy(&n, bytes_.data() + at_, sizeof n);
        at_ += sizeof n;
        return true;
    }
    bool Text(std::string& text) {
        std::uint32_t length = 0;
        if (!U32(length) || at_ + length > bytes_.size()) return false;
        text.assign(bytes_, at_, length);
        at_ += length;
        return true;
    }
    // A kind byte other than 'i' or 's' leaves the field null and still succeeds, which is how 'n'
    // is read.
    bool Get(Field& field) {
        char kind = 0;
        if (!Byte(kind)) return false;
        field = Field();
        if (kind == 'i') {
            std::uint32_t n = 0;
            if (!U32(n)) return false;
            field.kind = Field::Kind::Int;
            // The cast back restores negative numbers that Put sent as unsigned.
            field.number = static_cast<int>(n);
        } else if (kind == 's') {
            field.kind = Field::Kind::Str;
            return Text(field.text);
        }
        return true;
    }

private:
    const std::string& bytes_;
    std::size_t at_ = 0;
};

// The status enum travels as its own value in one byte; StatusOf accepts only the values from kOk
// to kDamaged.
char StatusByte(ReadStatus status) {
    return static_cast<char>(status);
}

// ---- The library's side ----

void Unref(void* object) {
    if (object) g_object_unref(object);
}

// One letter per column, the lower-cased first character of its type, with 's' where the type is
// missing or empty; ToRow tests these letters for 'i' and 'v'.
std::vector<char> ColumnTypes(LibmsiQuery* query) {
    std::vector<char> types;
    GError* error = nullptr;
    LibmsiRecord* info = libmsi_query_get_column_info(query, LIBMSI_COL_INFO_TYPES, &error);
    if (error) g_error_free(error);
    if (!info) return types;
    const guint count = libmsi_record_get_field_count(info);
    for (guint i = 1; i <= count; ++i) {
        gchar* type = libmsi_record_get_string(info, i);
        types.push_back(type && *type ? static_cast<char>(std::tolower(static_cast<unsigned char>(type[0])))
                                      : 's');
        g_free(type);
    }
    g_object_unref(info);
    return types;
}

Row ToRow(LibmsiRecord* record, const std::vector<char>& types) {
    Row row;
    const guint count = libmsi_record_get_field_count(record);
    for (guint i = 1; i <= count; ++i) {
        Field field;
        // Columns past the end of types are read as text.
        const char type = i - 1 < types.size() ? types[i - 1] : 's';
        if (type == 'v' || libmsi_record_is_null(record, i)) {
            field.kind = Field::Kind::Null;  // streams are not read as fields
        } else if (type == 'i') {
            field.kind = Field::Kind::Int;
            field.number = libmsi_record_get_int(record, i);
        } else {
            gchar* text = libmsi_record_get_string(record, i);
            field.text = text ? text : "";
            g_free(text);
            // An empty string comes back as a null field, so the two cannot be told apart on the
            // other side.
            field.kind = field.text.empty() ? Field::Kind::Null : Field::Kind::Str;
        }
        row.push_back(std::move(field));
    }
    return row;
}

}  // namespace

// Answers the requests with the library, keeping the latest databases open.
class LibraryReader {
public:
    // Every database still held in the cache is released.
    ~LibraryReader() {
        for (auto& open : open_) Unref(open.db);
    }

    // Serves one request. A head that cannot be read gives kBadQuery and a file that cannot be
    // opened gives kNotADatabase; a missing later field (stream name, query, parameter count) is
    // taken as empty or zero rather than refused.
    std::string Answer(const std::string& request) {
        Reader in(request);
        char kind = 0;
        DatabaseFile file;
        Writer out;
        if (!in.Byte(kind) || !in.Text(file.hostPath) || !in.Text(file.stamp)) {
            return out.Byte(StatusByte(ReadStatus::kBadQuery)).Bytes();
        }
        LibmsiDatabase* db = Open(file);
        if (!db) return out.Byte(StatusByte(ReadStatus::kNotADatabase)).Bytes();
        if (kind == kProperties) return Properties(db);
        if (kind == kStream) {
            std::string name;
            in.Text(name);
            return Stream(db, name);
        }
        std::string query;
        Parameters parameters;
        in.Text(query);
        if (kind == kRun) {
            char given = 0;
            std::uint32_t count = 0;
            in.Byte(given);
            in.U32(count);
            parameters.given = given != 0;
            // The count comes from the message, so at most 65536 fields are read, and reading
            // stops at the first field that is not there.
            for (std::uint32_t i = 0; i < count && i < 65536; ++i) {
                Field field;
                if (!in.Get(field)) break;
                parameters.fields.push_back(std::move(field));
            }
        }
        return Query(db, query, kind == kRun, parameters);
    }

private:
    struct OpenDatabase {
        std::string content;  // what the file held (ContentKey)
        LibmsiDatabase* db = nullptr;
    };

    // The file's database, from those kept open, or opened now (the least
    // recently used one closed to make room). Files with the same bytes share
    // one database: a saved copy of a package is read like the package.
    LibmsiDatabase* Open(const DatabaseFile& file) {
        // A path and stamp pair is hashed once and recognised by this key afterwards; FileKey
        // builds the same key on the other side.
        const std::string fileKey = file.hostPath + '\n' + file.stamp;
        auto known = contents_.find(fileKey);
        if (known == contents_.end()) {
            std::string content;
            if (!ContentKey(file.hostPath, content)) return nullptr;
            if (contents_.size() >= kKnownFiles) contents_.clear();
            known = contents_.emplace(fileKey, content).first;
        }
        // A linear search over at most kOpenDatabases entries; a hit moves to the front to mark it
        // the most recently used.
        for (auto it = open_.begin(); it != open_.end(); ++it) {
            if (it->content != known->second) continue;
            open_.splice(open_.begin(), open_, it);
            return open_.front().db;
        }
        GError* error = nullptr;
        LibmsiDatabase* db =
            libmsi_database_new(file.hostPath.c_str(), LIBMSI_DB_FLAGS_READONLY, nullptr, &error);
        if (error) g_error_free(error);
        if (!db) return nullptr;
        // The new database goes first, and when the list exceeds kOpenDatabases the last, least
        // recently used one is released.
        open_.push_front({known->second, db});
        if (open_.size() > kOpenDatabases) {
            Unref(open_.back().db);
            open_.pop_back();
        }
        return db;
    }

    // The size and a 64-bit FNV-1a hash of a file's bytes.
    static bool ContentKey(const std::string& hostPath, std::string& key) {
        const int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        std::uint64_t hash = 14695981039346656037ull;
        std::uint64_t size = 0;
        char buffer[65536];
        ssize_t n;
        // Interrupted reads are retried; the loop ends at the end of the file or at another error,
        // and such an error fails the key.
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
            for (ssize_t i = 0; i < n; ++i)
                hash = (hash ^ static_cast<unsigned char>(buffer[i])) * 1099511628211ull;
            size += static_cast<std::uint64_t>(n > 0 ? n : 0);
        }
        ::close(fd);
        if (n < 0) return false;
        key = std::to_string(size) + ":" + std::to_string(hash);
        return true;
    }

    std::map<std::string, std::string> contents_;  // file (path and stamp) -> content key

    // Answers kOk, a byte telling whether the Property query ran, a count, then name and value
    // texts, with integers written as decimal text. A file without a readable Property table still
    // answers kOk, with table 0 and no pairs. Rows with fewer than two fields are left out of both
    // the count and the pairs, so the two agree.
    static std::string Properties(LibmsiDatabase* db) {
        std::vector<Row> rows;
        const bool table = RunQuery(db, "SELECT `Property`, `Value` FROM `Property`", true, Parameters(),
                                    nullptr, &rows) == ReadStatus::kOk;
        Writer out;
        out.Byte(StatusByte(ReadStatus::kOk)).Byte(table ? 1 : 0);
        std::uint32_t count = 0;
        for (const Row& row : rows) count += row.size() >= 2 ? 1 : 0;
        out.U32(count);
        for (const Row& row : rows) {
            if (row.size() < 2) continue;
            out.Text(row[0].kind == Field::Kind::Int ? std::to_string(row[0].number) : row[0].text);
            out.Text(row[1].kind == Field::Kind::Int ? std::to_string(row[1].number) : row[1].text);
        }
        return out.Bytes();
    }

    // A failed query answers its status byte alone; otherwise the column letters as one text, the
    // row count, and for each row its field count and fields.
    static std::string Query(LibmsiDatabase* db, const std::string& query, bool run,
                             const Parameters& parameters) {
        std::vector<char> types;
        std::vector<Row> rows;
        const ReadStatus status = RunQuery(db, query, run, parameters, &types, &rows);
        Writer out;
        out.Byte(StatusByte(status));
        if (status != ReadStatus::kOk) return out.Bytes();
        out.Text(std::string(types.begin(), types.end()));
        out.U32(static_cast<std::uint32_t>(rows.size()));
        for (const Row& row : rows) {
            out.U32(static_cast<std::uint32_t>(row.size()));
            for (const Field& field : row) out.Put(field);
        }
        return out.Bytes();
    }

    // Makes the query, and runs it when run is set, with the record
    // Windows would pass: the given fields, a null parameter field as an
    // empty string.
    static ReadStatus RunQuery(LibmsiDatabase* db, const std::string& query, bool run,
                               const Parameters& parameters, std::vector<char>* types,
                               std::vector<Row>* rows) {
        // Without run nothing is executed: only the prepared query's column types are returned,
        // which is all a kPrepare request gets.
        GError* error = nullptr;
        LibmsiQuery* q = libmsi_query_new(db, query.c_str(), &error);
        if (error) g_error_free(error);
        if (!q) return ReadStatus::kBadQuery;
        if (!run) {
            if (types) *types = ColumnTypes(q);
            g_object_unref(q);
            return ReadStatus::kOk;
        }
        LibmsiRecord* record = nullptr;
        // Without given parameters the query executes with no record at all; a null parameter
        // field is left unset in the record.
        if (parameters.given) {
            record = libmsi_record_new(static_cast<guint>(parameters.fields.size()));
            for (guint i = 1; i <= parameters.fields.size(); ++i) {
                const Field& f = parameters.fields[i - 1];
                if (f.kind == Field::Kind::Int) libmsi_record_set_int(record, i, f.number);
                if (f.kind == Field::Kind::Str) libmsi_record_set_string(record, i, f.text.c_str());
            }
        }
        error = nullptr;
        const bool executed = libmsi_query_execute(q, record, &error);
        if (error) g_error_free(error);
        Unref(record);
        if (!executed) {
            g_object_unref(q);
            return ReadStatus::kExecuteFailed;
        }
        const std::vector<char> columns = ColumnTypes(q);
        for (;;) {
            error = nullptr;
            LibmsiRecord* fetched = libmsi_query_fetch(q, &error);
            if (error) g_error_free(error);
            if (!fetched) break;
            if (rows) rows->push_back(ToRow(fetched, columns));
            g_object_unref(fetched);
        }
        libmsi_query_close(q, nullptr);
        g_object_unref(q);
        if (types) *types = columns;
        return ReadStatus::kOk;
    }

    // Reads the named stream in full through the _Streams table. A failed query, a missing row or
    // a row without a stream answers kNoStream; otherwise the answer is kOk and the bytes as one
    // text.
    static std::string Stream(LibmsiDatabase* db, const std::string& name) {
        Writer out;
        GError* error = nullptr;
        LibmsiQuery* q = libmsi_query_new(db, "SELECT `Data` FROM `_Streams` WHERE `Name` = ?", &error);
        if (error) g_error_free(error);
        if (!q) return out.Byte(StatusByte(ReadStatus::kNoStream)).Bytes();
        LibmsiRecord* param = libmsi_record_new(1);
        libmsi_record_set_string(param, 1, name.c_str());
        error = nullptr;
        const bool executed = libmsi_query_execute(q, param, &error);
        g_object_unref(param);
        if (error) g_error_free(error);
        LibmsiRecord* row = nullptr;
        if (executed) {
            error = nullptr;
            row = libmsi_query_fetch(q, &error);
            if (error) g_error_free(error);
        }
        GInputStream* stream = row ? libmsi_record_get_stream(row, 1) : nullptr;
        std::string bytes;
        if (stream) {
            char chunk[8192];
            for (;;) {
                // Reading stops at the end of the stream or at the first error, and what was read
                // is kept.
                const gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
                if (n <= 0) break;
                bytes.append(chunk, static_cast<std::size_t>(n));
            }
            g_object_unref(stream);
        }
        Unref(row);
        if (executed) libmsi_query_close(q, nullptr);
        g_object_unref(q);
        if (!stream) return out.Byte(StatusByte(ReadStatus::kNoStream)).Bytes();
        return out.Byte(StatusByte(ReadStatus::kOk)).Text(bytes).Bytes();
    }

    std::list<OpenDatabase> open_;  // most recently used first
};

namespace {

bool SendAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to an ended helper into an error return instead of a SIGPIPE.
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ReceiveAll(int fd, void* data, std::size_t size) {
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

// A message on the socket: its length, then its bytes.
bool SendMessage(int fd, const std::string& message) {
    const std::uint32_t length = static_cast<std::uint32_t>(message.size());
    // The length and the message go into one buffer, so one SendAll writes the whole frame.
    std::string framed(reinterpret_cast<const char*>(&length), sizeof length);
    framed += message;
    return SendAll(fd, framed.data(), framed.size());
}

bool ReceiveMessage(int fd, std::string& message) {
    std::uint32_t length = 0;
    // A length above kMaxMessage is refused before anything is allocated for it.
    if (!ReceiveAll(fd, &length, sizeof length) || length > kMaxMessage) return false;
    message.assign(length, '\0');
    return length == 0 || ReceiveAll(fd, &message[0], length);
}

// The helper: answers requests until this process closes its end.
[[noreturn]] void Serve(int fd) {
    // One reader serves the helper's whole life, so its open databases and content keys carry over
    // from request to request.
    LibraryReader reader;
    std::string request;
    while (ReceiveMessage(fd, request)) {
        if (!SendMessage(fd, reader.Answer(request))) break;
    }
    _exit(0);
}

// Moves fd to 3 or above, so that the standard descriptors can be replaced.
int AboveStandard(int fd) {
    // The child replaces descriptors 0 to 2 with /dev/null, so a socket end there would be lost;
    // it is duplicated to 3 or above, close-on-exec, and the low descriptor closed.
    if (fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

// Every request starts with its kind, the host path and the stamp, in the order Answer reads them.
Writer RequestHead(char kind, const DatabaseFile& file) {
    Writer request;
    request.Byte(kind).Text(file.hostPath).Text(file.stamp);
    return request;
}

// The status byte of an answer, kBadQuery for an answer that makes no sense.
ReadStatus StatusOf(Reader& in) {
    // An empty answer or a byte outside the status range counts as kBadQuery.
    char status = 0;
    if (!in.Byte(status) || status < StatusByte(ReadStatus::kOk) || status > StatusByte(ReadStatus::kDamaged))
        return ReadStatus::kBadQuery;
    return static_cast<ReadStatus>(status);
}

}  // namespace

MsiReader::MsiReader() = default;

// The look-ahead helpers are stopped first, then the main one; each Stop waits for its helper to
// exit.
MsiReader::~MsiReader() {
    for (AheadHelper& ahead : ahead_) Stop(ahead.helper);
    Stop(helper_);
}

// Forks a helper that serves one end of a socket pair; the parent keeps the other end and the
// child's pid in helper.
bool MsiReader::Start(Helper& helper) {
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
        // If the parent ended before the death signal was set, the helper has already been
        // reparented and exits at once.
        if (::getppid() != parent) _exit(0);
        const int fd = ends[1];
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        // Every descriptor other than 0 to 2 and the socket end is closed, including the sockets
        // of this process's other helpers.
        if (fd > 3) ::close_range(3, static_cast<unsigned>(fd) - 1, 0);
        ::close_range(static_cast<unsigned>(fd) + 1, ~0u, 0);
        // Serve never returns, so the child never reaches the parent's code below.
        Serve(fd);
    }
    ::close(ends[1]);
    helper.pid = child;
    helper.socket = ends[0];
    return true;
}

// The socket is closed before waiting: the helper blocks on its next request and exits only when
// that read fails, so waiting first would hang.
void MsiReader::Stop(Helper& helper) {
    if (helper.socket >= 0) ::close(helper.socket);
    helper.socket = -1;
    if (helper.pid > 0) {
        int status = 0;
        while (::waitpid(helper.pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    helper.pid = -1;
}

// A failed exchange stops the helper and leaves its socket at -1, so Ask starts a new one.
bool MsiReader::AskHelper(const std::string& request, std::string& answer) {
    if (SendMessage(helper_.socket, request) && ReceiveMessage(helper_.socket, answer)) return true;
    Stop(helper_);
    return false;
}

// Returns the answer's status and leaves the rest of the answer in answer. A helper that fails is
// replaced once; if the replacement fails too, the request is taken to have brought it down and
// kDamaged is returned. Once no helper can be started, this request and every later one are
// answered in this process.
ReadStatus MsiReader::Ask(const std::string& request, std::string& answer) {
    bool answered = true;
    if (local_) {
        answer = local_->Answer(request);
    } else if (helper_.socket < 0 || !AskHelper(request, answer)) {
        if (Start(helper_)) {
            answered = AskHelper(request, answer);
        } else {
            local_ = std::make_unique<LibraryReader>();
            answer = local_->Answer(request);
        }
    }
    if (!answered) return ReadStatus::kDamaged;
    // The answer's first byte is its status; the rest is left for the caller.
    Reader in(answer);
    const ReadStatus status = StatusOf(in);
    // The status byte is removed so that callers read the body from its start.
    answer.erase(0, 1);
    return status;
}

namespace {

// The same key LibraryReader::Open builds: path, newline, stamp.
std::string FileKey(const DatabaseFile& file) {
    return file.hostPath + '\n' + file.stamp;
}

}  // namespace

void MsiReader::ReadPropertiesAhead(const std::vector<DatabaseFile>& files) {
    // Two helpers, for the two sides a machine of two cores has.
    constexpr std::size_t kHelpers = 2;
    // With local_ set no helper can be started, so properties are read one file at a time when
    // they are asked for.
    if (local_) return;
    while (ahead_.size() < kHelpers) {
        AheadHelper ahead;
        if (!Start(ahead.helper)) break;
        ahead_.push_back(std::move(ahead));
    }
    if (ahead_.empty()) return;
    // Files already queued or in flight on a helper, so that none is asked for twice.
    std::set<std::string> known;
    for (const AheadHelper& ahead : ahead_) {
        for (const auto& waiting : ahead.waiting) known.insert(FileKey(waiting));
        known.insert(ahead.pending.begin(), ahead.pending.end());
    }
    std::size_t next = 0;
    for (const DatabaseFile& file : files) {
        // Files already answered or already queued are skipped; the rest go round-robin, so A, B
        // and C with two helpers go to helpers 0, 1 and 0.
        if (aheadAnswers_.count(FileKey(file)) != 0 || !known.insert(FileKey(file)).second) continue;
        ahead_[next++ % ahead_.size()].waiting.push_back(file);
    }
    for (AheadHelper& ahead : ahead_) Refill(ahead);
}

// Moves files from waiting to pending by sending their requests, keeping at most kInFlight in
// flight.
void MsiReader::Refill(AheadHelper& ahead) {
    // A few requests in flight keep a helper busy; no more, so that neither
    // side's writes fill the socket while the other side writes too.
    constexpr std::size_t kInFlight = 8;
    while (ahead.pending.size() < kInFlight && !ahead.waiting.empty()) {
        // A stopped helper is started again; if that fails its queued files are dropped, and
        // ReadProperties asks for them later through Ask.
        if (ahead.helper.socket < 0 && !Start(ahead.helper)) {
            ahead.waiting.clear();
            return;
        }
        const DatabaseFile file = ahead.waiting.front();
        ahead.waiting.pop_front();
        // On a failed send the helper is stopped and its in-flight files are dropped along with
        // the file just taken; the next pass restarts the helper for the rest.
        if (!SendMessage(ahead.helper.socket, RequestHead(kProperties, file).Bytes())) {
            Stop(ahead.helper);
            ahead.pending.clear();
            continue;
        }
        ahead.pending.push_back(FileKey(file));
    }
}

// Hands out the look-ahead answer for key if a helper owes it, reading that helper's answers in
// order until key's arrives and keeping the others for their own files. Example: with A, B and C
// pending and key B, A's answer is stored, then B's, and reading stops. Returns false when no
// answer for key is held or can be had.
bool MsiReader::TakeAhead(const std::string& key, ReadStatus& status, std::string& answer) {
    for (AheadHelper& ahead : ahead_) {
        // A helper that holds key neither in flight nor queued is not read from, so asking for one
        // file never waits on a helper that does not owe it.
        const bool owed = std::find(ahead.pending.begin(), ahead.pending.end(), key) != ahead.pending.end() ||
                          std::any_of(ahead.waiting.begin(), ahead.waiting.end(),
                                      [&key](const DatabaseFile& file) { return FileKey(file) == key; });
        // Its answers come in the order they were asked for.
        while (owed && aheadAnswers_.count(key) == 0 && !ahead.pending.empty()) {
            const std::string front = ahead.pending.front();
            ahead.pending.pop_front();
            std::string reply;
            if (!ReceiveMessage(ahead.helper.socket, reply)) {
                // The helper ended (a damaged file, most likely the one at
                // the front): every file it still owed is read when it is
                // asked for, by the reader's own helper.
                Stop(ahead.helper);
                ahead.pending.clear();
                ahead.waiting.clear();
                break;
            }
            aheadAnswers_[front] = std::move(reply);
            // Each answer read frees a slot, so another queued file is sent at once.
            Refill(ahead);
        }
        // A helper with nothing more to answer is let go.
        if (ahead.pending.empty() && ahead.waiting.empty()) Stop(ahead.helper);
    }
    // An answer is taken only once; a second request for the same file goes through Ask.
    auto received = aheadAnswers_.find(key);
    if (received == aheadAnswers_.end()) return false;
    answer = std::move(received->second);
    aheadAnswers_.erase(received);
    Reader in(answer);
    status = StatusOf(in);
    answer.erase(0, 1);
    return true;
}

// The answer comes from the look-ahead helpers when they hold it and is asked for now otherwise;
// its body is the table byte, a count and that many name and value pairs.
ReadStatus MsiReader::ReadProperties(const DatabaseFile& file, bool& table,
                                     std::map<std::string, std::string>& values) {
    std::string answer;
    ReadStatus status = ReadStatus::kOk;
    if (!TakeAhead(FileKey(file), status, answer))
        status = Ask(RequestHead(kProperties, file).Bytes(), answer);
    if (status != ReadStatus::kOk) return status;
    Reader in(answer);
    char hasTable = 0;
    std::uint32_t count = 0;
    // A body too short for its header or for the pairs it promises counts as kBadQuery.
    if (!in.Byte(hasTable) || !in.U32(count)) return ReadStatus::kBadQuery;
    table = hasTable != 0;
    values.clear();
    for (; count > 0; --count) {
        std::string name, value;
        if (!in.Text(name) || !in.Text(value)) return ReadStatus::kBadQuery;
        values[name] = value;
    }
    return ReadStatus::kOk;
}

// Prepares the query in the helper without running it and returns its column type letters.
ReadStatus MsiReader::Prepare(const DatabaseFile& file, const std::string& query, std::vector<char>& types) {
    std::string answer;
    const ReadStatus status = Ask(RequestHead(kPrepare, file).Text(query).Bytes(), answer);
    if (status != ReadStatus::kOk) return status;
    Reader in(answer);
    std::string letters;
    if (!in.Text(letters)) return ReadStatus::kBadQuery;
    types.assign(letters.begin(), letters.end());
    return ReadStatus::kOk;
}

// Runs the query with its parameters and returns every fetched row; the column letters that come
// first are read and not kept.
ReadStatus MsiReader::Run(const DatabaseFile& file, const std::string& query, const Parameters& parameters,
                          std::vector<Row>& rows) {
    Writer request = RequestHead(kRun, file);
    request.Text(query)
        .Byte(parameters.given ? 1 : 0)
        .U32(static_cast<std::uint32_t>(parameters.fields.size()));
    for (const Field& field : parameters.fields) request.Put(field);
    std::string answer;
    const ReadStatus status = Ask(request.Bytes(), answer);
    if (status != ReadStatus::kOk) return status;
    Reader in(answer);
    std::string letters;
    std::uint32_t count = 0;
    if (!in.Text(letters) || !in.U32(count)) return ReadStatus::kBadQuery;
    rows.clear();
    for (; count > 0; --count) {
        std::uint32_t fields = 0;
        if (!in.U32(fields)) return ReadStatus::kBadQuery;
        // A field count above 65536 is refused before a row of that size is allocated.
        if (fields > 65536) return ReadStatus::kBadQuery;
        Row row(fields);
        for (Field& field : row)
            if (!in.Get(field)) return ReadStatus::kBadQuery;
        rows.push_back(std::move(row));
    }
    return ReadStatus::kOk;
}

// The stream's bytes arrive as one text after the status byte.
ReadStatus MsiReader::ReadStream(const DatabaseFile& file, const std::string& name, std::string& bytes) {
    std::string answer;
    const ReadStatus status = Ask(RequestHead(kStream, file).Text(name).Bytes(), answer);
    if (status != ReadStatus::kOk) return status;
    Reader in(answer);
    return in.Text(bytes) ? ReadStatus::kOk : ReadStatus::kBadQuery;
}

}  // namespace simmsi
}  // namespace plat
