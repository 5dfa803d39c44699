// The installation database library can crash on a damaged file where the
// system's installer would refuse it. Before this process opens a file, a
// helper process opens it and reads its Property table; before this process
// reads any other table of it, the helper reads every table the tool and the
// installer read, row by row. A helper that does not answer marks the file
// as damaged. The helper is forked once and serves every later file, so a run
// that opens hundreds of packages pays one fork, not one per package, and a
// package whose properties alone are asked for is read in full by nobody.
#pragma once

#include <sys/types.h>

#include <string>

namespace plat {
namespace simmsi {

class MsiCrashProbe {
public:
    MsiCrashProbe() = default;
    ~MsiCrashProbe();
    MsiCrashProbe(const MsiCrashProbe&) = delete;
    MsiCrashProbe& operator=(const MsiCrashProbe&) = delete;

    enum class Depth : char {
        kProperties = 'p',  // the open and the Property table
        kEveryTable = 'a',  // the open and every table read anywhere
    };
    // False when the file brought the helper down; true otherwise, also when
    // no helper could be started (the file is then opened directly).
    bool Survives(const std::string& hostPath, Depth depth);

private:
    bool Start();
    void Stop();
    // Sends the path and waits for the answer; false (and the helper
    // stopped) when the helper ended first.
    bool Ask(const std::string& hostPath, Depth depth);

    pid_t helper_ = -1;
    int socket_ = -1;  // this process's end of the helper's socket pair
};

}  // namespace simmsi
}  // namespace plat
