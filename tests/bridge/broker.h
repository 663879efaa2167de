// A real mosquitto broker for the bridge's tests: started by the test on
// 127.0.0.1 and a free port, with a password file (user "bridge", password
// "s3cret pass") and optionally TLS with certificates the test makes with
// openssl; killed and started again on the same port for the fault tests.
// Also a gate in front of it (a TCP relay the test opens and closes) and a
// listener that accepts and never reads.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace bridgetest {

using Clock = std::chrono::steady_clock;

inline const char kUser[] = "bridge";
inline const char kPassword[] = "s3cret pass";

template <typename Condition>
bool eventually(Condition condition,
                std::chrono::milliseconds patience = std::chrono::seconds(30)) {
    const auto deadline = Clock::now() + patience;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A port nobody listens on at the moment (the kernel's choice).
inline int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Whether something accepts TCP connections on 127.0.0.1:port.
inline bool accepting(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// Runs a shell command line; true when it exited with 0.
inline bool shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// A scratch folder removed with the object.
struct Scratch {
    Scratch() {
        char pattern[] = "/tmp/quorvane-bridge-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~Scratch() { std::filesystem::remove_all(path); }
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

class Broker {
  public:
    // tls: the listener speaks TLS with a certificate for names (its
    // subjectAltName: 127.0.0.1 and localhost unless told), signed by a CA
    // whose certificate is caFile(). url() names the broker by its address,
    // so the certificate check does not depend on what localhost resolves
    // to first (::1 on some machines, where the broker does not listen).
    explicit Broker(bool tls = false, std::string names = "IP:127.0.0.1,DNS:localhost")
        : tls_(tls), names_(std::move(names)), port_(freePort()) {
        const std::string passwords = dir_.file("passwords");
        if (!shell("mosquitto_passwd -c -b " + passwords + " " + kUser + " '" + kPassword +
                   "' >/dev/null 2>&1"))
            throw std::runtime_error("mosquitto_passwd failed");
        std::ofstream conf(dir_.file("mosquitto.conf"));
        conf << "per_listener_settings false\n"
             << "allow_anonymous false\n"
             << "password_file " << passwords << "\n"
             << "persistence false\n"
             // Without it the broker's messages to a subscriber wait some
             // 30 ms for a delayed TCP acknowledgement after each of the
             // subscriber's keepalive pings (Nagle's algorithm).
             << "set_tcp_nodelay true\n"
             // Started as root, mosquitto would turn into the user
             // "mosquitto", who can't read the test's private folder.
             << "user " << userName() << "\n"
             << "log_dest file " << dir_.file("broker.log") << "\n"
             << "listener " << port_ << " 127.0.0.1\n";
        if (tls_) {
            makeCertificates();
            conf << "cafile " << caFile() << "\n"
                 << "certfile " << dir_.file("server.crt") << "\n"
                 << "keyfile " << dir_.file("server.key") << "\n";
        }
        conf.close();
        start();
    }
    ~Broker() { kill(); }
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    int port() const { return port_; }
    std::string url() const {
        return std::string(tls_ ? "mqtts://127.0.0.1:" : "mqtt://127.0.0.1:") +
               std::to_string(port_);
    }
    std::string caFile() const { return dir_.file("ca.crt"); }
    pid_t pid() const { return pid_; }

    // Starts the broker and waits until it accepts connections.
    void start() {
        pid_ = ::fork();
        if (pid_ == 0) {
            // A test or benchmark killed before its destructors run must not
            // leave a broker behind: it ends with the process that made it.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            // Its few lines before the log file is open (a warning when
            // run as root) go beside the log.
            const int out =
                ::open(dir_.file("broker.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (out >= 0) {
                ::dup2(out, 1);
                ::dup2(out, 2);
            }
            ::execlp("mosquitto", "mosquitto", "-c", dir_.file("mosquitto.conf").c_str(),
                     static_cast<char*>(nullptr));
            ::execl("/usr/sbin/mosquitto", "mosquitto", "-c", dir_.file("mosquitto.conf").c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (!eventually([&] { return accepting(port_) || exited(); }) || exited())
            throw std::runtime_error("mosquitto did not start on port " + std::to_string(port_));
    }
    // SIGKILL: no goodbye to anyone, no will of its own.
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    static std::string userName() {
        const passwd* p = ::getpwuid(::getuid());
        return p ? p->pw_name : "root";
    }
    bool exited() {
        int status;
        return ::waitpid(pid_, &status, WNOHANG) == pid_;
    }
    void makeCertificates() {
        const std::string d = dir_.path;
        const std::string ext = d + "/san.ext";
        std::ofstream(ext) << "subjectAltName=" << names_ << "\n";
        const std::string quiet = " >/dev/null 2>&1";
        if (!shell("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=test-ca -keyout " +
                   d + "/ca.key -out " + d + "/ca.crt" + quiet) ||
            !shell("openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout " + d +
                   "/server.key -out " + d + "/server.csr" + quiet) ||
            !shell("openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.crt -CAkey " + d +
                   "/ca.key -CAcreateserial -days 2 -extfile " + ext + " -out " + d +
                   "/server.crt" + quiet))
            throw std::runtime_error("openssl could not make the test certificates");
    }

    const bool tls_;
    const std::string names_;
    Scratch dir_;
    const int port_;
    pid_t pid_ = -1;
};

// A TCP listener on 127.0.0.1 that relays each connection to the broker's
// port while open; closed, it refuses connections and cuts the relayed
// ones. Lets a test hold the bridge off a restarted broker until the
// subscriber is back.
class Gate {
  public:
    explicit Gate(int target) : target_(target), port_(freePort()) { open(); }
    ~Gate() { close(); }
    int port() const { return port_; }

    void open() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = address(port_);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener_, 8) != 0)
            throw std::runtime_error("the gate can't listen");
        stop_ = false;
        thread_ = std::thread([this] { relay(); });
    }
    void close() {
        if (!thread_.joinable()) return;
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }

  private:
    static sockaddr_in address(int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }
    void relay() {
        std::vector<std::pair<int, int>> pairs;  // client, broker
        std::vector<pollfd> fds;
        while (!stop_) {
            fds.clear();
            fds.push_back({listener_, POLLIN, 0});
            for (const auto& [c, b] : pairs) {
                fds.push_back({c, POLLIN, 0});
                fds.push_back({b, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
            const std::size_t polled = pairs.size();  // a new pair was not polled yet
            if (fds[0].revents & POLLIN) {
                const int c = ::accept(listener_, nullptr, nullptr);
                const int b = ::socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in a = address(target_);
                if (c >= 0 && ::connect(b, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                    pairs.emplace_back(c, b);
                } else {
                    if (c >= 0) ::close(c);
                    ::close(b);
                }
            }
            std::vector<std::pair<int, int>> alive;
            for (std::size_t i = 0; i < pairs.size(); ++i) {
                bool ok = true;
                for (int side = 0; side < 2 && ok && i < polled; ++side) {
                    const pollfd& p = fds[1 + 2 * i + side];
                    if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
                    const int from = side == 0 ? pairs[i].first : pairs[i].second;
                    const int to = side == 0 ? pairs[i].second : pairs[i].first;
                    char buf[65536];
                    const ssize_t n = ::read(from, buf, sizeof buf);
                    ok = n > 0 && writeAll(to, buf, static_cast<std::size_t>(n));
                }
                if (ok) {
                    alive.push_back(pairs[i]);
                } else {
                    ::close(pairs[i].first);
                    ::close(pairs[i].second);
                }
            }
            pairs.swap(alive);
        }
        for (const auto& [c, b] : pairs) {
            ::close(c);
            ::close(b);
        }
    }
    static bool writeAll(int fd, const char* p, std::size_t n) {
        while (n > 0) {
            const ssize_t w = ::write(fd, p, n);
            if (w <= 0) return false;
            p += w;
            n -= static_cast<std::size_t>(w);
        }
        return true;
    }

    const int target_;
    const int port_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A broker that accepts connections and answers the CONNECT with a CONNACK,
// then never reads again: the bridge's writes fill the socket and stop.
class DeafBroker {
  public:
    DeafBroker() : port_(freePort()) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener_, 8) != 0)
            throw std::runtime_error("the deaf broker can't listen");
        thread_ = std::thread([this] { serve(); });
    }
    ~DeafBroker() {
        stop_ = true;
        thread_.join();
        for (const int fd : clients_) ::close(fd);
        ::close(listener_);
    }
    int port() const { return port_; }
    int connections() const { return connections_.load(); }

  private:
    void serve() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const int c = ::accept(listener_, nullptr, nullptr);
            if (c < 0) continue;
            // The CONNECT: a fixed header and its remaining length.
            unsigned char header[5];
            std::size_t got = 0, want = 2;
            while (got < want) {
                const ssize_t n = ::read(c, header + got, 1);
                if (n <= 0) break;
                ++got;
                if (got >= 2 && (header[got - 1] & 0x80) && got < 5) ++want;
            }
            std::size_t remaining = 0, mult = 1;
            for (std::size_t i = 1; i < got; ++i) {
                remaining += (header[i] & 0x7F) * mult;
                mult *= 128;
            }
            std::vector<char> body(remaining);
            std::size_t read = 0;
            while (read < remaining) {
                const ssize_t n = ::read(c, body.data() + read, remaining - read);
                if (n <= 0) break;
                read += static_cast<std::size_t>(n);
            }
            const unsigned char connack[4] = {0x20, 0x02, 0x00, 0x00};
            if (::write(c, connack, sizeof connack) != sizeof connack) {
                ::close(c);
                continue;
            }
            clients_.push_back(c);
            ++connections_;
        }
    }

    const int port_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::vector<int> clients_;  // the serving thread's until it ends
    std::thread thread_;
};

}  // namespace bridgetest
