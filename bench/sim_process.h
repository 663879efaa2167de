// What the benchmarks that measure a process's own CPU share: simulators run
// as separate processes (so their work is not counted), started from the
// benchmark's own folder, and the process's CPU time so far.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

extern char** environ;

namespace bench {

// The folder of the running program ("." when it can't be told).
inline std::string ownDirectory() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    path[n] = '\0';
    std::string s(path);
    return s.substr(0, s.rfind('/'));
}

// A tracker_sim process started from this program's folder; its first line
// of output is the terminal's path (empty when it did not start). Blocks in
// the constructor until that line; ended with SIGTERM by the destructor.
class SimProcess {
  public:
    explicit SimProcess(const std::string& id) {
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string program = ownDirectory() + "/tracker_sim";
        std::string idArg = id;
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--id"), idArg.data(),
                        nullptr};
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        output_ = fdopen(out[0], "r");
        char line[512];
        if (pid_ > 0 && output_ && std::fgets(line, sizeof line, output_)) {
            path_ = line;
            while (!path_.empty() && (path_.back() == '\n' || path_.back() == '\r'))
                path_.pop_back();
        }
    }
    ~SimProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (output_) std::fclose(output_);  // kept open so that it never writes to a closed pipe
    }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;
    const std::string& path() const { return path_; }

  private:
    pid_t pid_ = -1;
    FILE* output_ = nullptr;
    std::string path_;
};

// User and system CPU seconds of this process so far.
inline double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

}  // namespace bench
