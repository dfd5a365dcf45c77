/*
 * Turns a signal or a call to Request into a flag to test and a byte in a pipe that wakes a poll.
 * The byte is left there, so later waits end at once too. When both came, Reason names the signal.
 */
#include "link/stop_signal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "../../common/poll_wait.h"
#include "link/wall_clock.h"

namespace host {
namespace {

StopSignal* g_signalTarget = nullptr;

}  // namespace

StopSignal::StopSignal() {
    if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        pipe_[0] = pipe_[1] = -1;
    }
}

StopSignal::~StopSignal() {
    // A signal that comes later then finds no target, not a destroyed object.
    if (g_signalTarget == this) g_signalTarget = nullptr;
    for (int fd : pipe_) {
        if (fd >= 0) close(fd);
    }
}

void StopSignal::InstallSignalHandlers() {
    g_signalTarget = this;
    struct sigaction sa {};
    sa.sa_handler = &StopSignal::OnSignal;
    sigemptyset(&sa.sa_mask);
    // The first signal asks for a clean stop; the handler is then reset so
    // that a second one ends a run that does not stop.
    sa.sa_flags = static_cast<int>(SA_RESETHAND);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

void StopSignal::OnSignal(int signo) {
    StopSignal* self = g_signalTarget;
    if (self == nullptr) return;
    // Stored before the flag's release, so a thread that sees the flag set here also sees the
    // number.
    self->signal_.store(signo);
    self->requested_.store(true, std::memory_order_release);
    const char byte = 's';
    // write may change errno under the code the signal interrupted.
    const int saved = errno;
    (void)!write(self->pipe_[1], &byte, 1);
    errno = saved;
}

void StopSignal::Request(const char* reason) {
    const char* expected = nullptr;
    // The first reason stays. Only the pointer is kept, so the text must outlive its use in
    // Reason.
    reason_.compare_exchange_strong(expected, reason);
    requested_.store(true, std::memory_order_release);
    const char byte = 's';
    (void)!write(pipe_[1], &byte, 1);
}

std::string StopSignal::Reason() const {
    if (const int signo = signal_.load()) return std::string("signal ") + strsignal(signo);
    const char* reason = reason_.load();
    return reason ? reason : "";
}

bool StopSignal::SleepFor(int64_t us) const {
    if (Requested()) return false;
    if (us <= 0) return true;
    pollfd pfd{pipe_[0], POLLIN, 0};
    // The end is fixed once, so an interrupted wait resumes with the rest: after 200 of 500 ms,
    // 300.
    const int64_t end = NowUs() + us;
    for (;;) {
        const int64_t left = end - NowUs();
        if (left <= 0) return !Requested();
        const timespec ts = tools::PollWaitUs(left);
        const int r = ppoll(&pfd, 1, &ts, nullptr);
        if (r > 0 || Requested()) return false;
    }
}

}  // namespace host
