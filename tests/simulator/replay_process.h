// tracker_sim as a child process: its device path (the first line of its
// output), its messages and its exit status.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace simtest {

struct SimExit {
    std::string out, err;
    int exitCode = -1;  // -1: killed for taking too long, or by a signal
};

class SimProcess {
  public:
    explicit SimProcess(const std::vector<std::string>& args) {
        strings_.push_back(TRACKER_SIM_PATH);
        strings_.insert(strings_.end(), args.begin(), args.end());
        // Made before fork: after it only async-signal-safe calls, since
        // the test's threads may run.
        std::vector<char*> argv;
        for (std::string& s : strings_) argv.push_back(s.data());
        argv.push_back(nullptr);
        if (::pipe2(out_, O_CLOEXEC) != 0 || ::pipe2(err_, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives a killed test
            ::dup2(out_[1], 1);
            ::dup2(err_[1], 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out_[1]);
        ::close(err_[1]);
    }
    ~SimProcess() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_[0]);
        ::close(err_[0]);
    }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // The first line of output (the device path), empty when the program
    // ended or said nothing within the patience.
    std::string devicePath(std::chrono::seconds patience = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (run_.out.find('\n') == std::string::npos &&
               std::chrono::steady_clock::now() < deadline && collect(100)) {
        }
        const auto end = run_.out.find('\n');
        return end == std::string::npos ? std::string() : run_.out.substr(0, end);
    }

    // Asks the program to end (SIGTERM) and collects the rest.
    SimExit stop() {
        ::kill(pid_, SIGTERM);
        return wait();
    }

    // Collects the output until the program ends, at most `patience`; then
    // it is killed (exitCode -1).
    SimExit wait(std::chrono::seconds patience = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while ((outOpen_ || errOpen_) && std::chrono::steady_clock::now() < deadline) collect(100);
        int status = 0;
        if (outOpen_ || errOpen_) ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        reaped_ = true;
        if (!outOpen_ && !errOpen_ && WIFEXITED(status)) run_.exitCode = WEXITSTATUS(status);
        return run_;
    }

  private:
    // Reads what is there within timeoutMs; false once both pipes closed.
    bool collect(int timeoutMs) {
        pollfd fds[2] = {{outOpen_ ? out_[0] : -1, POLLIN, 0},
                         {errOpen_ ? err_[0] : -1, POLLIN, 0}};
        if (::poll(fds, 2, timeoutMs) > 0) {
            for (int i = 0; i < 2; ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
                char buffer[4096];
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0)
                    (i == 0 ? run_.out : run_.err).append(buffer, static_cast<std::size_t>(n));
                else
                    (i == 0 ? outOpen_ : errOpen_) = false;
            }
        }
        return outOpen_ || errOpen_;
    }

    std::vector<std::string> strings_;
    int out_[2] = {-1, -1}, err_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool reaped_ = false;
    bool outOpen_ = true, errOpen_ = true;
    SimExit run_;
};

}  // namespace simtest
