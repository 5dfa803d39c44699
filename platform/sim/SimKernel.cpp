/*
 * Keeps the process's environment, starts machine programs and tracks kernel objects by handle.
 * Environment() returns either a private block, taken from the launcher or made by the first
 * SetVariable/UnsetVariable, or a machine block rebuilt from the registry whenever its change
 * stamp moves. StartProcess feeds that environment to SimChild and keeps a weak reference to each
 * child until ReleaseStartedPrograms releases them.
 */
#include "platform/sim/SimKernel.h"

#include <algorithm>
#include <cstdlib>

#include "platform/sim/SimMachineProcesses.h"
#include "platform/sim/SimPlatform.h"
#include "platform/sim/SimProcess.h"
#include "platform/sim/SimRegistry.h"
#include "platform/sim/SimTextFiles.h"

namespace plat {

SimKernel::SimKernel(SimPlatform& machine, const std::string& prefixHostPath)
    : machine_(machine),
      paths_(prefixHostPath),
      files_(paths_),
      faults_(prefixHostPath),
      power_(prefixHostPath) {
    // A program started by the launcher or by CreateProcessA inherits its block.
    const char* inherited = std::getenv(kEnvironmentVariable);
    SimEnvironment block;
    // A missing or unparsable inherited block leaves environment_ empty, so Environment() falls
    // back to the registry's values.
    if (inherited != nullptr && SimEnvironment::Parse(inherited, block)) environment_ = block;
}

SimKernel::~SimKernel() = default;

const SimEnvironment& SimKernel::Environment() {
    if (environment_) return *environment_;
    SimRegistry& registry = machine_.Registry();
    const std::uint64_t stamp = registry.ChangeStamp();
    // The cached machine block is reused until any registry change bumps the stamp, so registry
    // edits show up on the next call.
    if (!machineEnvironment_ || machineEnvironmentStamp_ != stamp) {
        machineEnvironment_ = SimEnvironment::FromRegistry(registry);
        machineEnvironmentStamp_ = stamp;
    }
    return *machineEnvironment_;
}

void SimKernel::SetVariable(const std::string& name, const std::string& value) {
    // The first change copies the machine block. From then on Environment() returns this copy and
    // no longer follows the registry, until UseMachineEnvironment drops it.
    if (!environment_) environment_ = SimEnvironment::FromRegistry(machine_.Registry());
    environment_->Set(name, value);
}

void SimKernel::UnsetVariable(const std::string& name) {
    if (!environment_) environment_ = SimEnvironment::FromRegistry(machine_.Registry());
    environment_->Unset(name);
}

void SimKernel::UseMachineEnvironment() {
    environment_.reset();
}

std::uint32_t SimKernel::StartProcess(const std::string& commandLine, std::shared_ptr<SimChild>& child) {
    const SimEnvironment environment = Environment();
    SimProgram program;
    std::uint32_t error = FindProgram(paths_, environment, commandLine, program);
    if (error != kErrorSuccess) return error;
    // For example, a builtin "cmd" with arguments "/c x" gives {hostPath, "cmd", "/c", "x"}.
    std::vector<std::string> argv = {program.hostPath};
    if (!program.builtin.empty()) argv.push_back(program.builtin);
    for (auto& a : SplitArguments(program.arguments)) argv.push_back(a);
    auto started = std::make_shared<SimChild>();
    error = started->Start(argv, machine_.Prefix(), environment, LauncherPath());
    if (error != kErrorSuccess) return error;
    child = started;
    // A program started by a program of the machine is one too, whatever it
    // is (it enters itself as well when it is one of the machine's own).
    // Ignoring errors on purpose: see SimPlatform::JoinMachine.
    if (power_.Joined()) SimMachineProcesses(machine_.Prefix()).Enter(started->Pid());
    // Children already freed are pruned before each new entry, so the list does not grow with
    // every start.
    starting_.erase(std::remove_if(starting_.begin(), starting_.end(),
                                   [](const std::weak_ptr<SimChild>& c) { return c.expired(); }),
                    starting_.end());
    starting_.push_back(started);
    return kErrorSuccess;
}

void SimKernel::ReleaseStartedPrograms() {
    // Only children still alive are released; the list is emptied either way.
    for (const std::weak_ptr<SimChild>& waiting : starting_) {
        if (std::shared_ptr<SimChild> child = waiting.lock()) child->Release();
    }
    starting_.clear();
}

std::uint32_t SimKernel::RunProcess(const std::string& commandLine, std::uint32_t& exitCode) {
    std::shared_ptr<SimChild> child;
    const std::uint32_t error = StartProcess(commandLine, child);
    if (error != kErrorSuccess) return error;
    if (child->Wait(kInfinite) != kWaitObject0) return kErrorInvalidHandle;
    exitCode = child->ExitCode();
    return kErrorSuccess;
}

Handle SimKernel::Add(std::unique_ptr<SimKernelObject> object) {
    const Handle handle = nextHandle_;
    // Handles are spaced by 4, so each Add gives a new key until the counter wraps.
    nextHandle_ += 4;
    objects_[handle] = std::move(object);
    return handle;
}

bool SimKernel::Remove(Handle handle) {
    return objects_.erase(handle) == 1;
}

}  // namespace plat
