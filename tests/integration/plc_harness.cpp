/*
 * Starts programs with fork and execv, gathers their stdout and stderr through pipes, and turns
 * that text into values a test can compare. Child is the core: WaitForOutput and Wait both read
 * through Pump, which appends to the two buffers, and both give up at a deadline on the steady
 * clock. SimulatedPlc owns one Child, steers it with signals and takes the text it prints as the
 * reply. StopAndDump has to let that process exit before it reads the dump file. The JSON helpers
 * work on captured text alone, so they also serve for a host that is still running.
 */
#include "plc_harness.h"

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace harness {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative time-out as "wait for ever".
int MsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
    return remove(path);
}

std::vector<std::string> SimArgs(const char* carrier, const std::string& link,
                                 const std::string& dump, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {VEXOLAN_PLCSIM_PATH, carrier, link, "--dump", dump,
                                     "--no-live"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

}  // namespace

ScratchDir::ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    // mkdtemp fills in the X's in place, so it needs a writable buffer. If it fails, path_ stays
    // empty and the destructor removes nothing.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vexolan-it-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

ScratchDir::~ScratchDir() {
    // FTW_DEPTH visits a directory after its contents, so remove finds it empty. FTW_PHYS keeps
    // the walk from following symbolic links: the link goes, its target stays.
    if (!path_.empty()) nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string ScratchDir::File(const std::string& name, const std::string& content) const {
    std::string file = path_ + "/" + name;
    // The temporary stream closes at the end of this statement, so the content is written out
    // before a caller hands the path to another process.
    std::ofstream(file) << content;
    return file;
}

Child::Child(const std::vector<std::string>& argv) {
    int out[2];
    int err[2];
    // Close-on-exec keeps these descriptors out of every program started later; a stray copy of a
    // write end would hold back end of file. The copies dup2 makes below do not carry the flag.
    if (pipe2(out, O_CLOEXEC) != 0) return;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        const int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        execv(args[0], args.data());
        // _exit skips the exit handlers and stdio buffers copied from the parent. A program that
        // cannot be started thus shows up as exit code 127.
        _exit(127);
    }
    // The parent must drop its write ends, or its reads would never see end of file.
    close(out[1]);
    close(err[1]);
    outFd_ = out[0];
    errFd_ = err[0];
}

Child::~Child() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (outFd_ >= 0) close(outFd_);
    if (errFd_ >= 0) close(errFd_);
}

// Does one round of poll and read. A time-out also returns true, so callers must check their own
// deadline. poll skips a negative descriptor, so a closed pipe drops out while the other is still
// read.
bool Child::Pump(int limitMs) {
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    if (outFd_ < 0 && errFd_ < 0) return false;
    if (poll(fds, 2, limitMs) <= 0) return true;
    char buf[4096];
    int* fdSlots[2] = {&outFd_, &errFd_};
    std::string* sinks[2] = {&out_, &err_};
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        const ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
            sinks[i]->append(buf, static_cast<size_t>(n));
        } else {
            close(*fdSlots[i]);
            *fdSlots[i] = -1;
        }
    }
    return outFd_ >= 0 || errFd_ >= 0;
}

bool Child::WaitForOutput(const std::string& needle, int limitMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        // The search starts after the previous match, so a second wait for the same text needs a
        // new occurrence.
        const size_t at = out_.find(needle, matched_);
        if (at != std::string::npos) {
            matched_ = at + needle.size();
            return true;
        }
        if (MsLeft(deadline) == 0 || !Pump(MsLeft(deadline))) {
            return out_.find(needle, matched_) != std::string::npos;
        }
    }
}

void Child::Signal(int signo) {
    if (pid_ > 0) kill(pid_, signo);
}

Outcome Child::Wait(int limitMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    // Reading comes before reaping: a child blocked on a full pipe would never exit.
    while (MsLeft(deadline) > 0 && Pump(MsLeft(deadline))) {
    }
    Outcome result;
    int status = 0;
    // Closed pipes do not mean the process has ended, so it is checked every 10 ms until the
    // deadline. A further call after the child is reaped skips this loop and returns exit code -1
    // with the same output.
    while (pid_ > 0) {
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            // Forgetting the pid keeps Signal and the destructor from hitting a process that has
            // since been given the same number.
            pid_ = -1;
        } else if (MsLeft(deadline) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    result.out = out_;
    result.err = err_;
    return result;
}

std::vector<std::string> HostCommand(std::vector<std::string> settings,
                                     const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {VEXOLAN_HOST_PATH, "--library", VEXOLAN_LIBRARY_PATH};
    argv.insert(argv.end(), settings.begin(), settings.end());
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
}

Outcome RunToEnd(const std::vector<std::string>& argv, int limitMs) {
    Child child(argv);
    return child.Wait(limitMs);
}

// link_ and dumpFile_ must stay declared before child_, whose arguments are built from them.
SimulatedPlc::SimulatedPlc(const ScratchDir& dir, const std::vector<std::string>& args,
                           const std::string& name)
    : link_(dir.path() + "/" + name + ".pty"),
      dumpFile_(dir.path() + "/" + name + ".dump"),
      child_(SimArgs("--pty", link_, dumpFile_, args)) {
    ready_ = child_.WaitForOutput("ready\n", 10000);
}

SimulatedPlc::SimulatedPlc(const ScratchDir& dir, const OverTcp& tcp,
                           const std::vector<std::string>& args, const std::string& name)
    : dumpFile_(dir.path() + "/" + name + ".dump"),
      child_(SimArgs(tcp.modbusTcp ? "--listen-modbus-tcp" : "--listen-tcp", tcp.listen, dumpFile_,
                     args)) {
    const std::string lead = "listening on tcp ";
    if (!child_.WaitForOutput(lead, 10000) || !child_.WaitForOutput("\n", 10000)) return;
    const std::string& out = child_.output();
    const size_t at = out.find(lead) + lead.size();
    link_ = out.substr(at, out.find('\n', at) - at);
    ready_ = child_.WaitForOutput("ready\n", 10000);
}

SimulatedPlc::~SimulatedPlc() {
    if (!stopped_) {
        child_.Signal(SIGTERM);
        child_.Wait(10000);
    }
}

bool SimulatedPlc::FaultsOff() {
    child_.Signal(SIGUSR2);
    return child_.WaitForOutput("faults off\n", 10000);
}

bool SimulatedPlc::Unmute() {
    child_.Signal(SIGWINCH);
    return child_.WaitForOutput("unmuted\n", 10000);
}

Dump SimulatedPlc::StopAndDump() {
    child_.Signal(SIGTERM);
    child_.Wait(10000);
    stopped_ = true;
    Dump dump;
    // A row "1 hr 40051 7" becomes dump[{1, "hr", 40051}] = 7. Reading stops at the first row that
    // does not fit, and a file that cannot be opened gives an empty map.
    std::ifstream in(dumpFile_);
    int station = 0;
    std::string table;
    int address = 0;
    int value = 0;
    while (in >> station >> table >> address >> value) dump[{station, table, address}] = value;
    return dump;
}

std::vector<QJsonObject> JsonLines(const std::string& out) {
    std::vector<QJsonObject> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line));
        // Lines that are not a JSON object are skipped, among them a last line only half received.
        if (doc.isObject()) lines.push_back(doc.object());
    }
    return lines;
}

std::vector<QJsonObject> OfType(const std::string& out, const char* type) {
    std::vector<QJsonObject> matching;
    for (const QJsonObject& o : JsonLines(out)) {
        if (o["type"].toString() == type) matching.push_back(o);
    }
    return matching;
}

std::map<std::string, std::vector<int>> FinalValues(const std::string& out) {
    std::map<std::string, std::vector<int>> values;
    for (const QJsonObject& final : OfType(out, "final")) {
        const QJsonArray vars = final["vars"].toArray();
        for (int i = 0; i < vars.size(); ++i) {
            const QJsonObject v = vars[i].toObject();
            // Values are appended, so a name found in two "final" objects holds both lists in
            // order. A variable without values still gets an empty entry.
            std::vector<int>& slot = values[v["name"].toString().toStdString()];
            const QJsonArray list = v["values"].toArray();
            for (int k = 0; k < list.size(); ++k) slot.push_back(list[k].toInt());
        }
    }
    return values;
}

std::string Describe(const Outcome& run) {
    return "exit " + std::to_string(run.exitCode) + "\n--- stdout\n" + run.out + "--- stderr\n" +
           run.err;
}

}  // namespace harness
