// tracker_record as a child process: its arguments, its environment (the
// simulated trackers' ports, an empty device tree), its output and exit.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace Quorvane::testing {

struct RecordRun {
    std::string out, err;
    int exitCode = -1;  // -1: killed for taking too long
};

class RecordProcess {
  public:
    // Runs `prefix... TRACKER_RECORD_PATH args...` with the variables of env
    // ("NAME=value") added to this process's environment; with terminal, its
    // standard error is a pseudo-terminal (as a user's is) instead of a pipe.
    RecordProcess(const std::vector<std::string>& args, const std::vector<std::string>& env,
                  const std::vector<std::string>& prefix = {}, bool terminal = false) {
        std::vector<std::string> command = prefix;
        command.push_back(TRACKER_RECORD_PATH);
        command.insert(command.end(), args.begin(), args.end());
        strings_ = command;
        for (char** e = environ; *e; ++e) environment_.push_back(*e);
        environment_.insert(environment_.end(), env.begin(), env.end());
        // Everything the child needs is made before fork: after it only
        // async-signal-safe calls, since simulator threads run here.
        std::vector<char*> argv, envp;
        for (std::string& s : strings_) argv.push_back(s.data());
        argv.push_back(nullptr);
        for (std::string& s : environment_) envp.push_back(s.data());
        envp.push_back(nullptr);
        if (pipe2(out_, O_CLOEXEC) != 0) return;
        if (terminal) {
            err_[0] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (err_[0] < 0 || grantpt(err_[0]) != 0 || unlockpt(err_[0]) != 0) return;
            err_[1] = open(ptsname(err_[0]), O_RDWR | O_NOCTTY | O_CLOEXEC);
        } else if (pipe2(err_, O_CLOEXEC) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives a killed test
            dup2(out_[1], 1);
            dup2(err_[1], 2);
            // execvp's search of PATH: setpriv is found like in a shell.
            execvpe(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(out_[1]);
        close(err_[1]);
    }
    ~RecordProcess() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_[0]);
        close(err_[0]);
    }
    RecordProcess(const RecordProcess&) = delete;
    RecordProcess& operator=(const RecordProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Reads what standard error shows until `seen` holds for it, at most
    // patience; then wait() goes on from there. The text seen so far stays
    // in the result of wait().
    template <typename Seen>
    bool readErrorUntil(Seen seen, std::chrono::seconds patience = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (!seen(err_text_)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            pollfd fd = {err_[0], POLLIN, 0};
            if (poll(&fd, 1, 100) <= 0) continue;
            char buf[4096];
            const ssize_t n = read(err_[0], buf, sizeof buf);
            if (n <= 0) return false;
            err_text_.append(buf, static_cast<size_t>(n));
        }
        return true;
    }
    void signal(int sig) const { kill(pid_, sig); }

    // Collects the output until the program ends, at most `patience`; then
    // it is killed (exitCode -1).
    RecordRun wait(std::chrono::seconds patience = std::chrono::seconds(90)) {
        RecordRun run;
        run.err = err_text_;
        const auto deadline = std::chrono::steady_clock::now() + patience;
        bool outOpen = true, errOpen = true;
        while ((outOpen || errOpen) && std::chrono::steady_clock::now() < deadline) {
            pollfd fds[2] = {{out_[0], POLLIN, 0}, {err_[0], POLLIN, 0}};
            if (poll(fds, 2, 100) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
                char buf[4096];
                const ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n > 0)
                    (i == 0 ? run.out : run.err).append(buf, static_cast<size_t>(n));
                else  // the end of a pipe, or EIO on a terminal nobody holds
                    (i == 0 ? outOpen : errOpen) = false;
            }
        }
        int status = 0;
        if (outOpen || errOpen) kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        reaped_ = true;
        if (!outOpen && !errOpen && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
        return run;
    }

  private:
    std::vector<std::string> strings_, environment_;
    std::string err_text_;  // read by readErrorUntil
    int out_[2] = {-1, -1}, err_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// Runs tracker_record to its end.
inline RecordRun runRecord(const std::vector<std::string>& args,
                           const std::vector<std::string>& env,
                           const std::vector<std::string>& prefix = {}) {
    RecordProcess p(args, env, prefix);
    return p.wait();
}

}  // namespace Quorvane::testing
