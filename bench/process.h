// Whole processes for the benchmarks: a program started with its output sent to a file
// (thrown away by default), timed from its start to its end.
#pragma once

#include <chrono>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace bench {

struct Ran {
    int status = -1;        // the exit status, or -1 when it did not end by itself
    double seconds = 0;     // wall time, its start included
    double cpuSeconds = 0;  // its processor time, the system's part included: on a shared
                            // machine the figure that others' load moves least
};

// Runs the program (looked up on PATH) with the arguments and, before the environment,
// the settings in `env` ("NAME=value"). Its output goes to `output`: grep, for one,
// stops at the first match when its output is /dev/null. Its input is the file `input`.
inline Ran runProcess(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {}, const std::string& output = "/dev/null",
                      const std::string& input = "/dev/null")
{
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> settings(env);
    std::vector<char*> envp;
    for (auto& setting : settings)
        envp.push_back(setting.data());
    for (char** e = environ; *e; ++e)
        envp.push_back(*e);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Ran ran;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const bool started = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!started)
        return ran;
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    ran.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    ran.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

} // namespace bench
