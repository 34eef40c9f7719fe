#pragma once
// Starts a program of the build as a process of its own, for tests and benches: with its arguments and
// the caller's environment, changed by the entries given (which win over the caller's) and without the
// variables named for removal. Its standard streams are whatever the spawn actions given set up.

#include <spawn.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

// The process id; -1 when it could not be started. `extraEnvironment` holds "NAME=value" entries,
// `removedVariables` names ("NAME") of the caller's variables the program must not see.
inline pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& arguments,
                          const std::vector<std::string>& extraEnvironment,
                          const posix_spawn_file_actions_t* actions,
                          const std::vector<std::string>& removedVariables = {}) {
    std::vector<std::string> argumentTexts{program};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& text : argumentTexts) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);

    const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> environmentTexts = extraEnvironment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = nameOf(text);
        bool replaced = false;
        for (const auto& removed : removedVariables) {
            replaced = replaced || removed == name;
        }
        for (const auto& extra : extraEnvironment) {
            replaced = replaced || nameOf(extra) == name;
        }
        if (!replaced) {
            environmentTexts.push_back(text);
        }
    }
    std::vector<char*> envp;
    for (auto& text : environmentTexts) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);

    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), actions, nullptr, argv.data(), envp.data()) != 0) {
        return -1;
    }
    return pid;
}

}  // namespace testsupport
