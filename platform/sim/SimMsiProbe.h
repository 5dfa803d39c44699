// The installation database library can crash on a damaged file where the
// system's installer would refuse it. Before this process opens a file, a
// helper process opens it and reads its Property table, and hands the
// properties over: a package whose properties alone are asked for is never
// opened here. Before this process reads any other table of a file, the
// helper reads every table the tool and the installer read, row by row. A
// helper that does not answer marks the file as damaged. The helper is
// forked once and serves every later file, so a run that opens hundreds of
// packages pays one fork, not one per package.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

namespace plat {
namespace simmsi {

class MsiCrashProbe {
public:
    MsiCrashProbe() = default;
    ~MsiCrashProbe();
    MsiCrashProbe(const MsiCrashProbe&) = delete;
    MsiCrashProbe& operator=(const MsiCrashProbe&) = delete;

    enum class Answer {
        kAnswered,  // the helper read the file (whatever it found)
        kDamaged,   // the file brought the helper down
        kNoHelper,  // no helper could be started: the file is read here
    };
    // What the helper found of a file's Property table.
    struct Properties {
        bool database = false;  // the file opened as an installation database
        bool table = false;     // it has a Property table
        std::map<std::string, std::string> values;
    };
    Answer ReadProperties(const std::string& hostPath, Properties& properties);
    Answer ReadEveryTable(const std::string& hostPath);

private:
    bool Start();
    void Stop();
    // Sends a request and reads its answer; false (and the helper stopped)
    // when the helper ended first.
    bool Ask(char request, const std::string& hostPath, Properties* properties);
    Answer AskAnyHelper(char request, const std::string& hostPath, Properties* properties);

    pid_t helper_ = -1;
    int socket_ = -1;  // this process's end of the helper's socket pair
};

}  // namespace simmsi
}  // namespace plat
