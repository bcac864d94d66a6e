// What the benchmarks that measure in fresh child processes share: running this program again
// in a child mode and reading the numbers it prints, and the peak resident memory of a step.
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

// A /proc/self/status value in bytes (VmHWM, VmRSS).
inline size_t BenchStatusBytes(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(status, line))
        if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':')
            return std::strtoull(line.c_str() + n + 1, nullptr, 10) * 1024;
    return 0;
}

// Starts a new peak: the peak resident memory becomes the resident memory of now. Returns the
// resident memory of now.
inline size_t BenchResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
    return BenchStatusBytes("VmRSS");
}

// The growth of the peak resident memory since BenchResetPeak() returned before.
inline size_t BenchPeakGrowth(size_t before) {
    const size_t peak = BenchStatusBytes("VmHWM");
    return peak > before ? peak - before : 0;
}

// This program's own path.
inline std::string BenchSelf() {
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) std::exit(2);
    return self;
}

// Runs this program (or another one) with args in a child process and returns the numbers it
// printed; a child that fails ends the benchmark.
inline std::vector<double> BenchRunChild(const std::vector<std::string>& args, const std::string& program = BenchSelf()) {
    const std::string& self = program;
    std::vector<char*> argv{const_cast<char*>(self.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0) std::exit(2);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ) != 0) std::exit(2);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char chunk[256];
    for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::vector<double> numbers;
    std::istringstream in(text);
    for (double d; in >> d;) numbers.push_back(d);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || numbers.empty()) {
        std::string all;
        for (const auto& a : args) all += " " + a;
        std::fprintf(stderr, "child%s failed: %s\n", all.c_str(), text.c_str());
        std::exit(2);
    }
    return numbers;
}

// Starts a program (found on PATH when args[0] has no "/") with args and the environment of this
// process, its standard output and error into the file output (created anew); returns its
// process id, or -1 when it cannot be started.
inline pid_t BenchSpawn(const std::vector<std::string>& args, const char* output = "/dev/null") {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}
