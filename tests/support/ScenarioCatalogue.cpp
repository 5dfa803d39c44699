/*
 * Gathers the setups of the five areas into one list, built on first use and kept for the process,
 * in area order. It looks setups up by exact name or by name prefix, and looks up options in a
 * setup's tool arguments.
 */
#include <algorithm>

#include "tests/support/ScenarioSetup.h"

namespace scenarios {

const std::vector<Setup>& Catalogue() {
    static const std::vector<Setup> all = [] {
        std::vector<Setup> list;
        for (auto area :
             {AppSetups, FileCleanupSetups, PreserveSetups, RegistryCleanupSetups, EndToEndSetups}) {
            // Each area function returns a fresh vector, so its setups are moved into the list
            // rather than copied.
            for (Setup& setup : area()) list.push_back(std::move(setup));
        }
        return list;
    }();
    return all;
}

const Setup& Named(const std::string& name) {
    static const Setup none;
    for (const Setup& setup : Catalogue()) {
        if (setup.name == name) return setup;
    }
    return none;
}

std::vector<Setup> NamedLike(const std::string& prefix) {
    std::vector<Setup> found;
    for (const Setup& setup : Catalogue()) {
        if (setup.name.compare(0, prefix.size(), prefix) == 0) found.push_back(setup);
    }
    return found;
}

std::optional<std::string> OptionValue(const Setup& setup, const std::string& option) {
    const std::vector<std::string>& args = setup.toolArgs;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // An option given last, with nothing after it, yields an empty string rather than nullopt;
        // for example {"-pd"} asked for "-pd" gives "".
        if (args[i] == option) return i + 1 < args.size() ? args[i + 1] : std::string();
    }
    return std::nullopt;
}

bool HasOption(const Setup& setup, const std::string& option) {
    return std::find(setup.toolArgs.begin(), setup.toolArgs.end(), option) != setup.toolArgs.end();
}

}  // namespace scenarios
