// The end of a run: SIGINT, SIGTERM, or a bound reached. Every wait of the
// host polls the stop descriptor beside its own, so a stop ends any wait at
// once and nothing waits by spinning.
#ifndef VEXOLAN_HOST_STOP_SIGNAL_H
#define VEXOLAN_HOST_STOP_SIGNAL_H

#include <atomic>
#include <cstdint>
#include <string>

namespace host {

class StopSignal {
  public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // Routes SIGINT and SIGTERM here; a second signal ends the process.
    void InstallSignalHandlers();

    void Request(const char* reason);
    bool Requested() const { return requested_.load(std::memory_order_acquire); }
    std::string Reason() const;

    // Readable from the moment a stop is requested; never drained.
    int fd() const { return pipe_[0]; }

    // Sleeps `us` microseconds; false when a stop is requested first.
    bool SleepFor(int64_t us) const;

  private:
    static void OnSignal(int signo);

    int pipe_[2] = {-1, -1};
    std::atomic<bool> requested_{false};
    std::atomic<int> signal_{0};
    std::atomic<const char*> reason_{nullptr};
};

}  // namespace host

#endif  // VEXOLAN_HOST_STOP_SIGNAL_H
