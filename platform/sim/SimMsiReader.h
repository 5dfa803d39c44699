// The installation databases of the simulated installer are read in a
// helper process. The database library can crash on a damaged file where the
// system's installer would refuse it: the crash then costs the helper, not
// the program, and the file is refused like a damaged package. The helper is
// forked at the first read and serves every later one; it keeps the latest
// databases open, so a package is opened once however often its tables are
// read. When no helper can be started, the same work is done in this
// process.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace plat {
namespace simmsi {

// One field of a record: null, an integer or a string.
struct Field {
    enum class Kind { Null, Int, Str } kind = Kind::Null;
    int number = 0;
    std::string text;
};
using Row = std::vector<Field>;  // fields 1..n of a fetched row, at [0..n-1]

// A database file as it was when this process looked at it: its host path
// and what tells a changed file apart.
struct DatabaseFile {
    std::string hostPath;
    std::string stamp;
};

enum class ReadStatus {
    kOk,
    kNotADatabase,   // the file does not open as an installation database
    kBadQuery,       // the query cannot be made (syntax, a missing table or column)
    kExecuteFailed,  // the query was made but did not run
    kNoStream,       // no stream of that name
    kDamaged,        // the file brought the library down
};

// The parameter fields of a query's execution (fields 1..n of its record).
struct Parameters {
    bool given = false;  // a record was given at all
    std::vector<Field> fields;
};

class LibraryReader;  // the library's side, in the helper (SimMsiReader.cpp)

class MsiReader {
public:
    MsiReader();
    ~MsiReader();
    MsiReader(const MsiReader&) = delete;
    MsiReader& operator=(const MsiReader&) = delete;

    // The Property table: table tells whether there is one.
    ReadStatus ReadProperties(const DatabaseFile& file, bool& table,
                              std::map<std::string, std::string>& values);
    // Has the Property tables of these files read ahead, by helpers of their
    // own working side by side, for the ReadProperties calls to come: a
    // program that opens every installed product reads many packages at once.
    void ReadPropertiesAhead(const std::vector<DatabaseFile>& files);
    // The column types of a query ('s', 'i', 'v', ... per column), without running it.
    ReadStatus Prepare(const DatabaseFile& file, const std::string& query, std::vector<char>& types);
    // Runs a query and gives every row it yields.
    ReadStatus Run(const DatabaseFile& file, const std::string& query, const Parameters& parameters,
                   std::vector<Row>& rows);
    // The bytes of a stream of the database (an embedded cabinet, say).
    ReadStatus ReadStream(const DatabaseFile& file, const std::string& name, std::string& bytes);

private:
    struct Helper {
        pid_t pid = -1;
        int socket = -1;  // this process's end of the helper's socket pair
    };
    // A helper reading ahead: the files it was asked for, in order, and
    // those it is to be asked for once it answered some.
    struct AheadHelper {
        Helper helper;
        std::list<std::string> pending;  // file keys
        std::list<DatabaseFile> waiting;
    };
    static bool Start(Helper& helper);
    static void Stop(Helper& helper);
    // Sends waiting requests while few are in flight.
    void Refill(AheadHelper& ahead);
    // The answer read ahead for the file (its status, the rest in answer),
    // from those received or awaited from its helper. False when the file
    // was not asked for ahead, or its helper ended before answering.
    bool TakeAhead(const std::string& key, ReadStatus& status, std::string& answer);

    // Sends a request and gives its answer's status, the rest of the answer
    // in answer; kDamaged when the helper ended on it (asked once more of a
    // fresh helper first, so that a helper gone before the question does not
    // condemn the file).
    ReadStatus Ask(const std::string& request, std::string& answer);
    bool AskHelper(const std::string& request, std::string& answer);

    Helper helper_;
    std::unique_ptr<LibraryReader> local_;  // when no helper can be started
    std::vector<AheadHelper> ahead_;
    std::map<std::string, std::string> aheadAnswers_;  // received, not taken yet
};

}  // namespace simmsi
}  // namespace plat
