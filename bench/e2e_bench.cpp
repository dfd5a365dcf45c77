// End to end over a pty: vexolan-host against a small libmodbus RTU client,
// both polling the same 16 holding registers (wire address 40001, as the
// driver sends it) on the same pty set-up (115200 8E1, no inter-frame
// silence on either side), from two slaves in turn: the simulated PLC, and a
// bare libmodbus RTU slave on a plain pty pair, the anchor that shows what
// libmodbus does against libmodbus on this machine. Each client runs as a
// child process; its own start-up is taken out by running it twice, with
// few and with many transactions, and taking the difference.
#include <fcntl.h>
#include <modbus.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "report.h"

// Measures the cost of one Modbus transaction for two client programs, against two slaves in turn.
// The same executable plays three parts, chosen by its arguments: the measuring parent, the
// libmodbus client and the bare libmodbus slave. The parent starts a Slave, waits for its ready
// line, then uses Run to time each client with a short and a long count, and divides the
// difference by the extra transactions. Optional strace runs give system calls the same way.
// Everything meets at one symlink in a temporary directory, so only one slave may be up at a time.
extern char**
    environ;  // NOLINT(readability-redundant-declaration): not every libc header declares it

namespace {

constexpr int kWords = 16;
constexpr int kWireAddress = 40001;
// The difference covers 19500 transactions, over which the cost per transaction is averaged.
constexpr int kFew = 500;
constexpr int kMany = 20000;
constexpr int kRounds = 3;
// Smaller than kMany because strace slows down each system call; the time of these runs is not
// used.
constexpr int kStraceMany = 5000;

// The libmodbus side: N reads of the block, then the exit status says
// whether every one came back.
int ModbusClient(const char* device, int n) {
    modbus_t* ctx = modbus_new_rtu(device, 115200, 'E', 8, 1);
    if (ctx == nullptr) return 3;
    modbus_set_slave(ctx, 1);
    // 200 ms. A read that times out counts as failed and the loop goes on, so one lost answer
    // shows in the exit status without ending the run.
    modbus_set_response_timeout(ctx, 0, 200000);
    if (modbus_connect(ctx) != 0) {
        modbus_free(ctx);
        return 3;
    }
    uint16_t regs[kWords];
    int failed = 0;
    // The call returns the number of registers read, or -1, so anything but kWords is a failure.
    for (int i = 0; i < n; ++i)
        if (modbus_read_registers(ctx, kWireAddress, kWords, regs) != kWords) ++failed;
    modbus_close(ctx);
    modbus_free(ctx);
    return failed == 0 ? 0 : 1;
}

// The bare anchor: a libmodbus RTU slave (station 1, holding registers
// 40001 to 40016) on the master side of a fresh pty pair, whose slave side
// `link` names. It answers until it is killed.
int ModbusSlave(const char* link) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char slave[256];
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, slave, sizeof slave) != 0)
        return 3;
    // Held open, so the line stays up between one client and the next.
    const int held = open(slave, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    if (held < 0 || tcgetattr(held, &t) != 0) return 3;
    // Without raw mode the terminal layer could echo or translate bytes of the binary frames.
    cfmakeraw(&t);
    if (tcsetattr(held, TCSANOW, &t) != 0) return 3;
    // symlink fails if the name exists, and a slave that was killed leaves its link behind.
    unlink(link);
    if (symlink(slave, link) != 0) return 3;
    // The context only frames; the device it names is never opened.
    modbus_t* ctx = modbus_new_rtu("/dev/null", 115200, 'E', 8, 1);
    // Only holding registers are mapped; the counts of the other three tables are zero.
    modbus_mapping_t* map =
        modbus_mapping_new_start_address(0, 0, 0, 0, kWireAddress, kWords, 0, 0);
    if (ctx == nullptr || map == nullptr) return 3;
    // Index 0 of the table is wire address 40001. The last value is 0x1111 * 15 = 0xFFFF, which
    // just fits a register.
    for (int i = 0; i < kWords; ++i) map->tab_registers[i] = static_cast<uint16_t>(0x1111 * i);
    modbus_set_slave(ctx, 1);
    // Stands in for modbus_connect: the context reads and writes the pty master directly.
    modbus_set_socket(ctx, master);
    // Printed only once the link and the context are in place, since the parent starts clients as
    // soon as it reads this. The flush is needed because stdout is a pipe here and would be held
    // in the buffer.
    std::printf("ready\n");
    std::fflush(stdout);
    uint8_t request[MODBUS_RTU_MAX_ADU_LENGTH];
    for (;;) {
        const int n = modbus_receive(ctx, request);
        // A length of 0 is a request for another station and gets no answer.
        if (n > 0) modbus_reply(ctx, request, n, map);
        // Interruptions, timeouts and damaged frames leave the slave running for the next request;
        // other errors end it.
        if (n < 0 && errno != EINTR && errno != ETIMEDOUT && errno != EMBBADCRC &&
            errno != EMBBADDATA && errno != EMBBADSLAVE && errno != EMBUNKEXC)
            break;
    }
    modbus_mapping_free(map);
    modbus_set_socket(ctx, -1);
    modbus_free(ctx);
    unlink(link);
    return 1;
}

struct Child {
    double wallS = 0;
    double cpuS = 0;  // user + system of the child and what it waited for
    int status = -1;
};

// Runs argv to its end with stdout and stderr sent to files.
Child Run(const std::vector<std::string>& argv, const std::string& out, const std::string& err) {
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // posix_spawn wants char* without const. The pointers refer to the strings of the parameter,
    // which outlive the call.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Each run truncates the files, so they hold the output of the latest run only.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Child c;
    // The clock starts before the spawn, so process start-up is included; the short run takes it
    // out again.
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    // A failed spawn returns the initial status of -1, which callers treat like any non-zero exit.
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) return c;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    // wait4 gives the usage of this one child, where getrusage for children would add up all the
    // earlier ones too.
    if (wait4(pid, &status, 0, &usage) != pid) return c;
    c.wallS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    c.cpuS = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
             static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    // A child ended by a signal gets 128 plus its number, as in a shell: signal 9 gives 137.
    c.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return c;
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A slave process on a fresh pty (the simulated PLC or the bare libmodbus
// slave), up once it says "ready".
class Slave {
  public:
    // Blocks until the child writes a line or closes its output, so ready() is final once the
    // constructor returns.
    Slave(const std::vector<std::string>& argv, const std::string& err) {
        int fds[2];
        if (pipe(fds) != 0) return;
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent's copy of the write end has to go: with it open, a child that died before its
        // ready line would never cause end of file, and fgets would wait for ever.
        close(fds[1]);
        char line[16] = {};
        FILE* in = fdopen(fds[0], "r");
        ready_ = pid_ > 0 && in != nullptr && std::fgets(line, sizeof line, in) != nullptr &&
                 std::strncmp(line, "ready", 5) == 0;
        // With the read end closed, a slave that writes to stdout after its ready line gets
        // SIGPIPE.
        if (in != nullptr) std::fclose(in);
    }
    ~Slave() {
        // Guards the kill: a pid of -1 would signal every process the user may signal.
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        // Waiting makes sure the old slave is gone before the next one takes over the link.
        waitpid(pid_, nullptr, 0);
    }
    Slave(const Slave&) = delete;
    Slave& operator=(const Slave&) = delete;
    bool ready() const { return ready_; }

  private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

struct PerTransaction {
    double wallUs = 0, cpuUs = 0;
    bool ok = false;
};

// Takes a copy because it sorts. Three rounds give index 1, the middle one; an empty list gives 0,
// which the table code reads as no measurement.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Calls of each system call in an strace -c summary, and their total.
std::map<std::string, double> StraceCounts(const std::string& path) {
    std::map<std::string, double> calls;
    std::istringstream in(Slurp(path));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string x; fields >> x;) f.push_back(x);
        // % time, seconds, usecs/call, calls, [errors], syscall
        if (f.size() < 5 || f[0].find_first_not_of("0123456789.") != std::string::npos) continue;
        calls[f.back()] = std::atof(f[3].c_str());
    }
    return calls;
}

// An empty result means there is no strace, and the system call columns then show "-".
std::string FindStrace() {
    for (const char* p : {"/usr/bin/strace", "/bin/strace"})
        if (access(p, X_OK) == 0) return p;
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    // The child roles come first, because the parent starts this same program with these
    // arguments.
    if (argc == 4 && std::strcmp(argv[1], "--modbus-client") == 0)
        return ModbusClient(argv[2], std::atoi(argv[3]));
    if (argc == 3 && std::strcmp(argv[1], "--modbus-slave") == 0) return ModbusSlave(argv[2]);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s HOST PLCSIM\n", argv[0]);
        return 2;
    }
    const std::string host = argv[1], plcsim = argv[2];
    char self[4096];
    // The real path lets the program start itself again from any directory. readlink adds no
    // terminator, hence the spare byte and the line that sets it.
    const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    if (len <= 0) return 1;
    self[len] = '\0';

    // mkdtemp writes the final name into this array, so it cannot be a string literal.
    char dirTemplate[] = "/tmp/vexolan-bench-XXXXXX";
    if (mkdtemp(dirTemplate) == nullptr) return 1;
    const std::string dir = dirTemplate;
    const std::string link = dir + "/plc";
    {
        std::ofstream vars(dir + "/vars");
        vars << "block 4 0 " << kWords << "\n";  // holding registers 40001..40016
    }
    // Everything made in `dir` goes when the run ends.
    const auto cleanUp = [&dir] {
        for (const char* f : {"/vars", "/out", "/err", "/strace", "/slave.err", "/plc"})
            unlink((dir + f).c_str());
        rmdir(dir.c_str());
    };

    // vexolan-host counts passes over the cyclic list; with one block a pass
    // is one transaction.
    const auto hostArgs = [&](int n) {
        return std::vector<std::string>{host,
                                        "--device",
                                        link,
                                        "--baud",
                                        "115200",
                                        "--parity",
                                        "E",
                                        "--silence",
                                        "0",
                                        "--vars",
                                        dir + "/vars",
                                        "--block-size",
                                        std::to_string(kWords),
                                        "--cycles",
                                        std::to_string(n),
                                        "--refresh",
                                        "0",
                                        "--format",
                                        "csv"};
    };
    const auto modbusArgs = [&](int n) {
        return std::vector<std::string>{self, "--modbus-client", link, std::to_string(n)};
    };
    struct Client {
        const char* name;
        std::function<std::vector<std::string>(int)> args;
    };
    // The names are also the keys of the measurements and are compared as text further down, so a
    // rename has to be made in all those places.
    const Client clients[] = {{"vexolan-host", hostArgs}, {"libmodbus client", modbusArgs}};
    struct SlaveKind {
        const char* name;
        std::vector<std::string> argv;
    };
    const SlaveKind slaves[] = {
        {"vexolan-plcsim", {plcsim, "--pty", link, "--gap", "0.01", "--no-live"}},
        {"libmodbus slave, bare pty", {self, "--modbus-slave", link}},
    };

    bench::Table t(
        "3. End to end over a pty (115200 8E1, no inter-frame silence): 16 holding "
        "registers polled from vexolan-plcsim and from a bare libmodbus RTU slave",
        {"slave", "client", "txn/s", "wall us/txn", "CPU us/txn", "syscalls/txn",
         "top system calls per txn", "vs libmodbus (txn/s)", "libmodbus CPU / ours", "goal"});
    t.Note("per transaction = (run of " + std::to_string(kMany) + " - run of " +
           std::to_string(kFew) + " transactions) / " + std::to_string(kMany - kFew) +
           ", median of " + std::to_string(kRounds) +
           " rounds; CPU = user + system time of the client process (getrusage), the slave "
           "not counted;");
    t.Note("system calls counted with strace -f -c in separate runs (" +
           std::to_string(kStraceMany) + " - " + std::to_string(kFew) +
           " transactions). Goals for vexolan-host: at least the libmodbus client's rate, at");
    t.Note("least 1.3x less CPU than it, at most 3 system calls per transaction.");
    const std::string strace = FindStrace();
    bool failed = false;
    for (const SlaveKind& slave : slaves) {
        // Lives for one pass of the loop; its destructor stops the process on every way out,
        // including continue.
        Slave running(slave.argv, dir + "/slave.err");
        if (!running.ready()) {
            std::fprintf(stderr, "%s did not come up:\n%s\n", slave.name,
                         Slurp(dir + "/slave.err").c_str());
            failed = true;
            continue;
        }
        std::map<std::string, std::vector<double>> wall, cpu;
        for (int round = 0; round < kRounds; ++round) {
            // Both clients run in each round, so a slow change in machine load touches both alike.
            for (const Client& c : clients) {
                const Child few = Run(c.args(kFew), dir + "/out", dir + "/err");
                const Child many = Run(c.args(kMany), dir + "/out", dir + "/err");
                // A failed pair is left out of the medians and makes the program exit with 1, but
                // the other rounds still count.
                if (few.status != 0 || many.status != 0) {
                    std::fprintf(stderr, "%s against %s failed (exit %d / %d):\n%s\n", c.name,
                                 slave.name, few.status, many.status, Slurp(dir + "/err").c_str());
                    failed = true;
                    continue;
                }
                // For example, 0.6 s for the short run and 20.1 s for the long one give 19.5 s /
                // 19500 = 1000 us per transaction.
                wall[c.name].push_back((many.wallS - few.wallS) / (kMany - kFew) * 1e6);
                cpu[c.name].push_back((many.cpuS - few.cpuS) / (kMany - kFew) * 1e6);
            }
        }

        // System calls per transaction, the same difference under strace.
        std::map<std::string, std::map<std::string, double>> syscalls;
        if (!strace.empty()) {
            for (const Client& c : clients) {
                std::map<std::string, double> counts[2];
                const int ns[2] = {kFew, kStraceMany};
                bool ok = true;
                for (int k = 0; k < 2; ++k) {
                    // The summary goes to its own file, apart from the client's stderr. strace
                    // passes on the client's exit status, so the check below still sees a failed
                    // client.
                    std::vector<std::string> a = {strace, "-f", "-c", "-qq", "-o", dir + "/strace"};
                    for (const std::string& x : c.args(ns[k])) a.push_back(x);
                    ok = ok && Run(a, dir + "/out", dir + "/err").status == 0;
                    counts[k] = StraceCounts(dir + "/strace");
                }
                if (!ok) continue;
                // Start-up calls cancel out: 510 reads in the short run and 5010 in the long one
                // give 4500 / 4500 = 1. A call absent from the short run counts as 0 there.
                for (const auto& [name, n] : counts[1])
                    syscalls[c.name][name] = (n - counts[0][name]) / (ns[1] - ns[0]);
            }
        }

        const double modbusWall = Median(wall["libmodbus client"]);
        const double modbusCpu = Median(cpu["libmodbus client"]);
        for (const Client& c : clients) {
            // No good round means no row, and keeps the empty median of 0 from being a divisor.
            if (wall[c.name].empty()) continue;
            const double w = Median(wall[c.name]), u = Median(cpu[c.name]);
            std::string top = "-", calls = "-";
            auto& sc = syscalls[c.name];
            if (!sc.empty()) {
                // strace's closing row is named "total" and was parsed like any other call.
                calls = bench::Fixed(sc["total"], 1);
                std::vector<std::pair<double, std::string>> order;
                // Counts are stored negated, so that the ascending sort puts the most frequent
                // call first and orders ties by name; the sign is turned back when printed.
                for (const auto& [name, n] : sc)
                    if (name != "total" && n >= 0.05) order.emplace_back(-n, name);
                std::sort(order.begin(), order.end());
                top.clear();
                for (size_t i = 0; i < order.size() && i < 5; ++i)
                    top +=
                        (i ? ", " : "") + order[i].second + " " + bench::Fixed(-order[i].first, 1);
            }
            std::string goal = "-";
            if (std::strcmp(c.name, "vexolan-host") == 0 && modbusWall > 0) {
                // Rate is the inverse of time, so the libmodbus time goes on top: 1000 us against
                // 800 us is a rate ratio of 1.25. The CPU ratio reads the same way, above 1 when
                // the host uses less.
                goal = "rate " + bench::AtLeast(modbusWall / w, 1.0) + "; CPU " +
                       bench::AtLeast(modbusCpu / u, 1.3);
                if (!sc.empty()) goal += "; syscalls " + bench::AtMost(sc["total"], 3);
            }
            t.Row({slave.name, c.name, bench::Fixed(1e6 / w, 0), bench::Fixed(w, 1),
                   bench::Fixed(u, 1), calls, top,
                   modbusWall > 0 ? bench::Ratio(modbusWall / w) : "-",
                   modbusCpu > 0 && u > 0 ? bench::Ratio(modbusCpu / u) : "-", goal});
        }
    }
    // Printed even after a failure, with the rows that could be measured; the exit status tells
    // the caller.
    t.Print();
    std::printf("\n");
    cleanUp();
    return failed ? 1 : 0;
}
