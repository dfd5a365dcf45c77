#include "sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace plcsim_test {
namespace {

using Clock = std::chrono::steady_clock;

pid_t Spawn(const std::vector<std::string>& args, int stdoutFd, const std::string& stderrPath) {
    std::vector<char*> argv;
    std::string path = PLCSIM_PATH;
    argv.push_back(path.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int err = open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(stdoutFd >= 0 ? stdoutFd : devnull, 1);
        dup2(err, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Waits for the child to end until the deadline; its status or -1.
bool WaitExit(pid_t pid, Clock::time_point deadline, int& status) {
    while (true) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return true;
        if (r < 0 || Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

SimProcess::SimProcess() {
    char tmpl[] = "/tmp/plcsim-test-XXXXXX";
    if (mkdtemp(tmpl) != nullptr) dir_ = tmpl;
    link_ = dir_ + "/link";
    dump_ = dir_ + "/dump.txt";
    stderr_ = dir_ + "/stderr.txt";
}

SimProcess::~SimProcess() {
    if (running()) Stop();
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

bool SimProcess::Start(const std::vector<std::string>& args) {
    if (dir_.empty() || running()) return false;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    std::vector<std::string> all{"--pty", link_, "--dump", dump_};
    all.insert(all.end(), args.begin(), args.end());
    pid_ = Spawn(all, fds[1], stderr_);
    close(fds[1]);
    out_ = fds[0];
    pending_.clear();
    if (pid_ < 0) {
        close(out_);
        out_ = -1;
        return false;
    }
    if (!WaitForLine("ready")) {
        Stop();
        return false;
    }
    return true;
}

int SimProcess::Stop() {
    if (!running()) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    int result = -1;
    if (WaitExit(pid_, Clock::now() + kWait, status)) {
        if (WIFEXITED(status)) result = WEXITSTATUS(status);
    } else {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        // A killed simulator cannot remove its link.
        unlink(link_.c_str());
    }
    pid_ = -1;
    if (out_ >= 0) close(out_);
    out_ = -1;
    return result;
}

bool SimProcess::WaitForLine(const std::string& line) {
    const auto deadline = Clock::now() + kWait;
    while (true) {
        const size_t pos = pending_.find(line + "\n");
        if (pos != std::string::npos) {
            pending_.erase(0, pos + line.size() + 1);
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd pfd{out_, POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return false;
        char buf[256];
        const ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0) return false;
        pending_.append(buf, static_cast<size_t>(n));
    }
}

bool SimProcess::RequestDump() {
    if (!running()) return false;
    kill(pid_, SIGUSR1);
    return WaitForLine("dumped");
}

bool SimProcess::FaultsOff() {
    if (!running()) return false;
    kill(pid_, SIGUSR2);
    return WaitForLine("faults off");
}

bool SimProcess::Unmute() {
    if (!running()) return false;
    kill(pid_, SIGWINCH);
    return WaitForLine("unmuted");
}

std::vector<std::string> SimProcess::DumpLines() const {
    std::vector<std::string> lines;
    std::ifstream in(dump_);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

std::string SimProcess::Stderr() const {
    return ReadFile(stderr_);
}

int RunToExit(const std::vector<std::string>& args, std::string& err) {
    char tmpl[] = "/tmp/plcsim-test-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return -1;
    const std::string dir = tmpl;
    const std::string errPath = dir + "/stderr.txt";
    std::vector<std::string> withLink = args;
    for (std::string& a : withLink)
        if (a == "{link}") a = dir + "/link";
    const pid_t pid = Spawn(withLink, -1, errPath);
    int status = 0;
    int result = -1;
    if (pid > 0) {
        if (WaitExit(pid, Clock::now() + SimProcess::kWait, status)) {
            if (WIFEXITED(status)) result = WEXITSTATUS(status);
        } else {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    }
    err = ReadFile(errPath);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return result;
}

}  // namespace plcsim_test
