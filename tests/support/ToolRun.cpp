/*
 * Runs host programs with their output captured, and wraps a temporary winsim prefix for scenario
 * tests. RunProcessUntil forks, sends standard output and error into temporary files and standard
 * input to /dev/null, applies the environment assignments in the child and execs the program. The
 * parent then waits, polling a stop callback if one is given. ToolMachine owns the prefix and an
 * in-process SimMachine; its Winsim and RunTool start separate processes on the prefix and
 * afterwards ask the SimMachine whether the power was cut.
 */
#include "tests/support/ToolRun.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/Paths.h"

namespace fs = std::filesystem;

namespace toolrun {

namespace {

std::string ReadHostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A file that cannot be opened reads as an empty string.
    text << in.rdbuf();
    return text.str();
}

}  // namespace

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& environment) {
    bool killed = false;
    return RunProcessUntil(program, args, environment, nullptr, killed);
}

ProcessResult RunProcessUntil(const std::string& program, const std::vector<std::string>& args,
                              const std::vector<std::string>& environment, const std::function<bool()>& stop,
                              bool& killed) {
    killed = false;
    ProcessResult result;
    // mkstemp replaces the XXXXXX in place, so the arrays must be writable; they then hold the
    // names used for unlinking.
    char outName[] = "/tmp/toolrun-out-XXXXXX";
    char errName[] = "/tmp/toolrun-err-XXXXXX";
    const int outFd = mkstemp(outName);
    const int errFd = mkstemp(errName);
    if (outFd < 0 || errFd < 0) {
        if (outFd >= 0) close(outFd), unlink(outName);
        if (errFd >= 0) close(errFd), unlink(errName);
        // When a temporary file cannot be made, the program is not started and exitCode stays -1.
        return result;
    }
    std::vector<std::string> argvText;
    argvText.push_back(program);
    argvText.insert(argvText.end(), args.begin(), args.end());

    const pid_t child = fork();
    if (child == 0) {
        dup2(outFd, STDOUT_FILENO);
        dup2(errFd, STDERR_FILENO);
        const int nullFd = open("/dev/null", O_RDONLY);
        if (nullFd >= 0) dup2(nullFd, STDIN_FILENO);
        for (const std::string& assignment : environment) {
            const std::size_t eq = assignment.find('=');
            if (eq != std::string::npos) {
                // This replaces an inherited variable of the same name. Text after the first '='
                // is the value, so "A=b=c" sets A to "b=c"; an assignment without '=' is skipped.
                setenv(assignment.substr(0, eq).c_str(), assignment.substr(eq + 1).c_str(), 1);
            }
        }
        std::vector<char*> argv;
        // argv points into argvText's buffers, which stay alive until execv replaces the process.
        for (std::string& arg : argvText) argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // This is reached only when execv fails; 127 is the exit code shells use for a program
        // that cannot be run, and _exit skips the copied parent's exit handlers.
        _exit(127);
    }
    // The parent's copies are closed; the child writes to the files, which are read back by name
    // once it ends.
    close(outFd);
    close(errFd);
    if (child > 0) {
        int status = 0;
        pid_t ended = 0;
        if (stop) {
            // Looked at every few milliseconds until the program ends or is stopped.
            while ((ended = waitpid(child, &status, WNOHANG)) == 0) {
                if (stop()) {
                    kill(child, SIGKILL);
                    killed = true;
                    // A blocking wait after SIGKILL reaps the child, so status records the kill
                    // signal.
                    ended = waitpid(child, &status, 0);
                    break;
                }
                usleep(2000);
            }
        } else {
            ended = waitpid(child, &status, 0);
        }
        // If fork or waitpid failed, exitCode stays -1 and signal 0, but the output files are
        // still read and removed.
        if (ended == child) {
            if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
            if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
        }
    }
    result.out = ReadHostFile(outName);
    result.err = ReadHostFile(errName);
    unlink(outName);
    unlink(errName);
    return result;
}

ToolMachine::ToolMachine() {
    char name[] = "/tmp/toolrun-prefix-XXXXXX";
    if (mkdtemp(name) == nullptr) return;
    prefix_ = name;
    sim_ = std::make_unique<plat::SimMachine>(prefix_);
    // ready_ is true only when the folder was made and Init succeeded.
    ready_ = sim_->Init();
}

ToolMachine::~ToolMachine() {
    // An empty prefix means mkdtemp failed. WINSIM_KEEP set to any value keeps the folder.
    if (prefix_.empty() || std::getenv("WINSIM_KEEP") != nullptr) return;
    std::error_code ec;
    fs::remove_all(prefix_, ec);
}

ProcessResult ToolMachine::Winsim(const std::vector<std::string>& args) const {
    ProcessResult result = RunProcess(testing_paths::WinsimPath(), args, {"WINSIM_PREFIX=" + prefix_});
    // This is read after the process has ended, from the machine state the run left in the prefix.
    result.powerCut = sim_->PowerWasCut();
    return result;
}

bool ToolMachine::Install(const std::string& packageName) const {
    return Winsim({"msiexec", "/i", "Z:" + testing_paths::PackagePath(packageName), "/qn"}).exitCode == 0;
}

bool ToolMachine::Uninstall(const std::string& packageName) const {
    return Winsim({"msiexec", "/x", "Z:" + testing_paths::PackagePath(packageName), "/qn"}).exitCode == 0;
}

ProcessResult ToolMachine::RunTool(const std::vector<std::string>& args,
                                   const std::vector<std::string>& assignments) const {
    // Without assignments the tool starts directly with WINSIM_PREFIX. With them, winsim gets the
    // assignments, then the tool path and its arguments.
    if (assignments.empty()) {
        ProcessResult result = RunProcess(testing_paths::ToolPath(), args, {"WINSIM_PREFIX=" + prefix_});
        result.powerCut = sim_->PowerWasCut();
        return result;
    }
    std::vector<std::string> winsimArgs = assignments;
    winsimArgs.push_back(testing_paths::ToolPath());
    winsimArgs.insert(winsimArgs.end(), args.begin(), args.end());
    return Winsim(winsimArgs);
}

ProcessResult ToolMachine::Reboot() const {
    return Winsim({"reboot"});
}

bool ToolMachine::AddFault(const std::string& operation, const std::string& pattern, std::uint32_t code,
                           int times) const {
    // Zero or a negative times both mean every call, passed on as -1.
    return sim_->AddFault(operation, pattern, code, times > 0 ? times : -1);
}

std::string ToolMachine::HostPath(const std::string& windowsPath) const {
    return sim_->HostPath(windowsPath);
}

bool ToolMachine::ReadFile(const std::string& windowsPath, std::string& bytes) const {
    return sim_->ReadFile(windowsPath, bytes);
}

bool ToolMachine::WriteFile(const std::string& windowsPath, const std::string& bytes) const {
    return sim_->WriteFile(windowsPath, bytes);
}

bool ToolMachine::FileExists(const std::string& windowsPath) const {
    return sim_->Exists(windowsPath);
}

}  // namespace toolrun
