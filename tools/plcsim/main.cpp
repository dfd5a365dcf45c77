// vexolan-plcsim: a simulated PLC for the bench and for the tests. It
// listens on a serial line, a pseudo-terminal or a TCP port, cuts the incoming bytes into
// request frames at silences, answers Modbus RTU requests through libmodbus
// and private-link requests itself, and can lose, refuse, cut, corrupt and
// delay replies on purpose.
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../common/mbap.h"
#include "../common/poll_wait.h"
#include "device_identity.h"
#include "faults.h"
#include "frames.h"
#include "holes.h"
#include "memory.h"
#include "modbus_side.h"
#include "options.h"
#include "port.h"
#include "private_side.h"

namespace plcsim {
namespace {

using Clock = std::chrono::steady_clock;

// Frames longer than this are no request of ours; the rest is discarded
// until the next silence.
constexpr size_t kMaxFrame = 8192;

constexpr uint8_t kDiagnostics = 8;

std::string Hex(const std::vector<uint8_t>& b) {
    std::string s;
    char tmp[4];
    for (uint8_t x : b) {
        std::snprintf(tmp, sizeof tmp, " %02X", x);
        s += tmp;
    }
    return s;
}

// End of a frame: 3.5 characters of silence, but at least 1.75 ms, the
// fixed value Modbus uses above 19200 baud.
Clock::duration FrameGap(const Options& o) {
    if (o.gapMs > 0)
        return std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double, std::milli>(o.gapMs));
    const int baud = o.device.empty() ? o.paceBaud : o.baud;
    const auto floor = std::chrono::microseconds(1750);
    if (baud <= 0) return floor;
    const auto t = std::chrono::nanoseconds(static_cast<long long>(3.5 * 11 * 1e9 / baud));
    return std::max<Clock::duration>(t, floor);
}

class Simulator {
  public:
    Simulator(const Options& o, Memory& memory, Port& port, int signalFd)
        : o_(o),
          memory_(memory),
          port_(port),
          signalFd_(signalFd),
          faults_(o),
          holes_(o.holes),
          gap_(FrameGap(o)),
          pace_(o.paceBaud) {}

    // Returns the exit status.
    int Run();

  private:
    bool WaitUntil(Clock::time_point deadline);
    void DrainSignals();
    void DumpNow();
    void FaultsOff();
    void Unmute();
    void HandleFrame(const std::vector<uint8_t>& frame);
    void HandleModbusTcp(std::vector<uint8_t>& stream);
    void HandleModbus(const std::vector<uint8_t>& frame);
    void HandlePrivate(const std::vector<uint8_t>& frame);
    Station* Addressed(uint8_t station, FaultPlan* plan);
    // Whether the station lacks the Modbus function (--refuse-functions).
    bool Refuses(uint8_t function) const {
        return std::find(o_.refusedFunctions.begin(), o_.refusedFunctions.end(), function) !=
               o_.refusedFunctions.end();
    }
    void SendReply(const FaultPlan& plan, int station, std::vector<uint8_t> reply);
    void Log(const char* what, const std::vector<uint8_t>& bytes) const;

    const Options& o_;
    Memory& memory_;
    Port& port_;
    int signalFd_;
    Faults faults_;
    Holes holes_;
    ModbusSide modbus_;
    Clock::duration gap_;
    // A paced line delivers a request one character at a time: it is
    // complete only when its last byte would have come in.
    LinePace pace_;
    bool stop_ = false;
    bool unmuted_ = false;  // SIGWINCH: the muted stations answer, faults or not
    bool dumpFailed_ = false;
    // Over Modbus TCP: the transaction id of the request being served, which
    // its reply carries.
    uint16_t transaction_ = 0;

    unsigned long modbusRequests_ = 0, privateRequests_ = 0, broadcasts_ = 0;
    unsigned long otherStations_ = 0, malformed_ = 0, replies_ = 0, holeRefusals_ = 0;
    unsigned long functionRefusals_ = 0;
    unsigned long mutedRequests_ = 0;
};

void Simulator::Log(const char* what, const std::vector<uint8_t>& bytes) const {
    if (o_.verbose) std::fprintf(stderr, "vexolan-plcsim: %s%s\n", what, Hex(bytes).c_str());
}

void Simulator::DumpNow() {
    if (o_.dumpFile.empty()) return;
    memory_.RefreshLive(Clock::now());
    std::string error;
    if (!memory_.Dump(o_.dumpFile, error)) {
        std::fprintf(stderr, "vexolan-plcsim: --dump %s\n", error.c_str());
        dumpFailed_ = true;
        return;
    }
    std::fputs("dumped\n", stdout);
    std::fflush(stdout);
}

// A test lets a faulty line heal: the requests after this one are served
// cleanly, so the host can settle and compare memories.
void Simulator::FaultsOff() {
    faults_.Disable();
    std::fputs("faults off\n", stdout);
    std::fflush(stdout);
}

// A station that comes back is tested while the line stays faulty.
void Simulator::Unmute() {
    unmuted_ = true;
    std::fputs("unmuted\n", stdout);
    std::fflush(stdout);
}

void Simulator::DrainSignals() {
    signalfd_siginfo si;
    while (read(signalFd_, &si, sizeof si) == static_cast<ssize_t>(sizeof si)) {
        if (si.ssi_signo == SIGUSR1)
            DumpNow();
        else if (si.ssi_signo == SIGUSR2)
            FaultsOff();
        else if (si.ssi_signo == SIGWINCH)
            Unmute();
        else
            stop_ = true;
    }
}

// Sleeps without spinning, still serving dump requests and stop signals.
bool Simulator::WaitUntil(Clock::time_point deadline) {
    while (!stop_) {
        const auto now = Clock::now();
        if (now >= deadline) return true;
        pollfd pfd{signalFd_, POLLIN, 0};
        const timespec ts = tools::PollWait(deadline - now);
        if (ppoll(&pfd, 1, &ts, nullptr) > 0) DrainSignals();
    }
    return false;
}

void Simulator::SendReply(const FaultPlan& plan, int station, std::vector<uint8_t> reply) {
    if (reply.empty()) return;
    // Wrapped before it is held back, so a late reply keeps the transaction
    // id of its own request.
    if (o_.modbusTcp) reply = tools::mbap::FromRtu(transaction_, reply.data(), reply.size());
    faults_.Mangle(plan, reply);
    if (faults_.HoldLate(plan, station, reply, Clock::now())) return;
    if (o_.lateBusy == LateBusy::Queue && faults_.QueueBehind(station, reply)) return;
    if (const int ms = faults_.ReplyDelayMs(); ms > 0) {
        if (!WaitUntil(Clock::now() + std::chrono::milliseconds(ms))) return;
    }
    Log("tx", reply);
    ++replies_;
    port_.Send(reply, pace_, [this](Clock::time_point d) { return WaitUntil(d); });
}

void Simulator::HandleModbus(const std::vector<uint8_t>& f) {
    ++modbusRequests_;
    if (f[0] == 0) {
        ++broadcasts_;
        if (!Refuses(f[1])) modbus_.Broadcast(f.data(), f.size(), memory_, holes_);
        return;
    }
    FaultPlan plan;
    Station* s = Addressed(f[0], &plan);
    if (s == nullptr) return;
    if (plan.exception) {
        SendReply(plan, s->number(),
                  modbus_.Exception(f.data(), f.size(), faults_.exceptionCode()));
        return;
    }
    if (Refuses(f[1])) {
        ++functionRefusals_;
        SendReply(plan, s->number(),
                  modbus_.Exception(f.data(), f.size(), MODBUS_EXCEPTION_ILLEGAL_FUNCTION));
        return;
    }
    // Diagnostics, return query data: the request comes back as it is, as
    // every station that has function 8 answers it. Any other sub-function
    // is refused here, as libmodbus, which lacks the function, would refuse
    // it only after a pause of its own.
    if (f[1] == kDiagnostics && f.size() == 8) {
        SendReply(plan, s->number(),
                  f[2] == 0 && f[3] == 0
                      ? f
                      : modbus_.Exception(f.data(), f.size(), MODBUS_EXCEPTION_ILLEGAL_FUNCTION));
        return;
    }
    if (IsEncapsulated(f.data(), f.size())) {
        SendReply(plan, s->number(), DeviceIdentification(f.data(), f.size()));
        return;
    }
    if (holes_.Touches(s->number(), ModbusReach(f.data(), f.size()))) {
        ++holeRefusals_;
        SendReply(plan, s->number(),
                  modbus_.Exception(f.data(), f.size(), MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS));
        return;
    }
    SendReply(plan, s->number(), modbus_.Reply(f.data(), f.size(), *s));
}

// The station a request is for, or none when it is another station's or the
// fault plan drops it. Counts what it decides.
Station* Simulator::Addressed(uint8_t station, FaultPlan* plan) {
    Station* s = memory_.Find(station);
    if (s == nullptr) {
        ++otherStations_;
        return nullptr;
    }
    // A muted station is as silent as one switched off, until it is
    // switched on; turning the faults off leaves it off, so a line that heals
    // and a station that comes back can be tested apart. Its requests draw
    // no faults.
    if (!unmuted_ && std::find(o_.muted.begin(), o_.muted.end(), s->number()) != o_.muted.end()) {
        ++mutedRequests_;
        return nullptr;
    }
    // Busy with a request whose reply is late, the station misses this one.
    if (o_.lateBusy == LateBusy::Ignore && faults_.Busy(s->number())) {
        faults_.CountBusyIgnored();
        return nullptr;
    }
    *plan = faults_.Draw();
    if (plan->drop) {
        faults_.CountDrop();
        return nullptr;
    }
    if (plan->exception) faults_.CountException();
    return s;
}

void Simulator::HandlePrivate(const std::vector<uint8_t>& f) {
    ++privateRequests_;
    const PrivateRequest req = ParsePrivate(f.data(), f.size());
    if (req.station == 0) {
        ++broadcasts_;
        BroadcastPrivate(req, memory_, holes_);
        return;
    }
    FaultPlan plan;
    Station* s = Addressed(req.station, &plan);
    if (s == nullptr) return;
    // The private format has no exception reply: a refused request stays
    // unanswered.
    if (plan.exception) return;
    if (const std::optional<Reach> reach = PrivateReach(req);
        reach && holes_.Touches(s->number(), *reach)) {
        ++holeRefusals_;
        return;
    }
    SendReply(plan, s->number(), AnswerPrivate(req, *s));
}

void Simulator::HandleFrame(const std::vector<uint8_t>& frame) {
    Log("rx", frame);
    memory_.RefreshLive(Clock::now());
    switch (Classify(frame.data(), frame.size())) {
        case FrameKind::Modbus:
            HandleModbus(frame);
            break;
        case FrameKind::Private:
            HandlePrivate(frame);
            break;
        case FrameKind::Malformed:
            ++malformed_;
            break;
    }
}

// Serves every whole request at the front of a Modbus TCP stream, in its
// RTU form; a length no request has ends the connection, as nothing after
// it can be cut.
void Simulator::HandleModbusTcp(std::vector<uint8_t>& stream) {
    for (;;) {
        const tools::mbap::Front f = tools::mbap::CutFront(stream.data(), stream.size());
        if (f.cut == tools::mbap::Cut::Incomplete) return;
        if (f.cut == tools::mbap::Cut::Malformed) {
            ++malformed_;
            stream.clear();
            port_.Drop("sent a Modbus TCP header with a length no request has");
            return;
        }
        const std::vector<uint8_t> frame = tools::mbap::ToRtu(stream.data(), f);
        stream.erase(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(f.size));
        Log("rx", frame);
        memory_.RefreshLive(Clock::now());
        if (f.header.protocol != 0 || Classify(frame.data(), frame.size()) != FrameKind::Modbus) {
            ++malformed_;
            continue;
        }
        transaction_ = f.header.transaction;
        HandleModbus(frame);
    }
}

int Simulator::Run() {
    // A TCP port picked by the system is known only now; say where.
    if (!o_.listenTcp.empty()) std::printf("listening on %s\n", port_.name().c_str());
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    if (o_.verbose) std::fprintf(stderr, "vexolan-plcsim: listening on %s\n", port_.name().c_str());

    std::vector<uint8_t> frame;
    std::vector<uint8_t> stream;  // Modbus TCP: at most a part of one request and a read
    bool overlong = false;
    Clock::time_point lastByte{};
    uint8_t buf[4096];
    int status = 0;
    unsigned session = port_.session();
    while (!stop_) {
        pollfd pfds[2] = {{port_.fd(), POLLIN, 0}, {signalFd_, POLLIN, 0}};
        timespec ts{};
        const bool collecting = !frame.empty() || overlong;
        if (collecting) ts = tools::PollWait(lastByte + gap_ - Clock::now());
        Clock::time_point lateDue;
        const bool late = faults_.NextLateDue(&lateDue);
        if (late && (!collecting || lateDue < lastByte + gap_))
            ts = tools::PollWait(lateDue - Clock::now());
        const int ready = ppoll(pfds, 2, collecting || late ? &ts : nullptr, nullptr);
        if (ready < 0 && errno != EINTR) {
            std::fprintf(stderr, "vexolan-plcsim: poll: %s\n", std::strerror(errno));
            status = 1;
            break;
        }
        if (pfds[1].revents & POLLIN) DrainSignals();
        if (stop_) break;
        for (std::vector<uint8_t> reply; faults_.TakeLate(Clock::now(), &reply);) {
            Log("tx late ", reply);
            ++replies_;
            port_.Send(reply, pace_, [this](Clock::time_point d) { return WaitUntil(d); });
        }
        if (pfds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            std::string error;
            const long n = port_.Read(buf, sizeof buf, error);
            if (n < 0) {
                std::fprintf(stderr, "vexolan-plcsim: %s\n", error.c_str());
                status = 1;
                break;
            }
            if (port_.session() != session) {
                session = port_.session();
                frame.clear();
                stream.clear();
                overlong = false;
            }
            if (n > 0 && o_.modbusTcp) {
                // An ADU's header says where it ends: no silence is waited for.
                stream.insert(stream.end(), buf, buf + n);
                HandleModbusTcp(stream);
                continue;
            }
            if (n > 0) {
                lastByte = pace_.Arrived(Clock::now(), static_cast<size_t>(n));
                if (frame.size() + static_cast<size_t>(n) > kMaxFrame) {
                    overlong = true;
                    frame.clear();
                }
                if (!overlong) frame.insert(frame.end(), buf, buf + n);
            }
            continue;
        }
        if (collecting && Clock::now() >= lastByte + gap_) {
            if (overlong)
                ++malformed_;
            else
                HandleFrame(frame);
            frame.clear();
            overlong = false;
        }
    }

    DumpNow();
    std::fprintf(stderr,
                 "vexolan-plcsim: requests %lu (modbus %lu, private %lu, broadcast %lu), "
                 "other stations %lu, muted %lu, malformed %lu, refused for holes %lu, refused "
                 "functions %lu, replies %lu; %s\n",
                 modbusRequests_ + privateRequests_, modbusRequests_, privateRequests_, broadcasts_,
                 otherStations_, mutedRequests_, malformed_, holeRefusals_, functionRefusals_,
                 replies_, faults_.Summary().c_str());
    if (status == 0 && dumpFailed_) status = 1;
    return status;
}

}  // namespace
}  // namespace plcsim

int main(int argc, char** argv) {
    using namespace plcsim;
    Options o;
    try {
        o = ParseOptions(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "vexolan-plcsim: %s\nTry 'vexolan-plcsim --help'.\n", e.what());
        return 2;
    }
    if (o.help) {
        std::fputs(HelpText().c_str(), stdout);
        return 0;
    }
    // A paced line keeps time to the microsecond; the kernel's default
    // slack of 50 us on every timed wait would stretch each frame.
    if (o.paceBaud > 0) prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    if (o.version) {
        std::printf("vexolan-plcsim %s\n", VEXOLAN_VERSION);
        return 0;
    }

    // Signals arrive through a descriptor, so every wait in the simulator
    // is a poll that also notices them.
    sigset_t mask;
    sigemptyset(&mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGWINCH}) sigaddset(&mask, sig);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    const int signalFd = signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signalFd < 0) {
        std::fprintf(stderr, "vexolan-plcsim: signalfd: %s\n", std::strerror(errno));
        return 1;
    }

    try {
        Memory memory(o.stations);
        for (const Seed& s : o.seeds) {
            for (Station& st : memory.stations())
                if (!s.station || *s.station == st.number()) st.Set(s.table, s.address, s.value);
        }
        if (o.live) memory.EnableLive(std::chrono::steady_clock::now());

        std::unique_ptr<Port> port =
            !o.device.empty()    ? Port::OpenSerial(o.device, o.baud, o.parity, o.stopBits)
            : !o.ptyLink.empty() ? Port::OpenPty(o.ptyLink)
                                 : Port::ListenTcp(o.listenTcp, o.modbusTcp ? "--listen-modbus-tcp"
                                                                            : "--listen-tcp");
        Simulator sim(o, memory, *port, signalFd);
        return sim.Run();
    } catch (const UsageError& e) {
        std::fprintf(stderr, "vexolan-plcsim: %s\nTry 'vexolan-plcsim --help'.\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vexolan-plcsim: %s\n", e.what());
        return 1;
    }
}
