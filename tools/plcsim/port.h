// The line the simulated PLC listens on: a serial device, or a
// pseudo-terminal whose slave side is published through a symlink for the
// host to open.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plcsim {

// Waits until the deadline; returns false when the simulator must stop.
using Waiter = std::function<bool(std::chrono::steady_clock::time_point deadline)>;

class Port {
  public:
    // Both throw UsageError for settings the line cannot take and
    // std::runtime_error when the line cannot be opened.
    static std::unique_ptr<Port> OpenSerial(const std::string& path, int baud, char parity,
                                            int stopBits);
    static std::unique_ptr<Port> OpenPty(const std::string& link);
    ~Port();
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    int fd() const { return fd_; }
    const std::string& name() const { return name_; }

    // Reads what has arrived, without blocking: the byte count, 0 when
    // nothing is waiting, -1 when the line is gone (`error` says why).
    long Read(uint8_t* buf, size_t cap, std::string& error);

    // Sends a reply. With `paceBaud` each byte leaves when a line at that
    // speed would have carried it (11 bits per character). Returns false
    // when `wait` asked to stop midway.
    bool Send(const std::vector<uint8_t>& bytes, int paceBaud, const Waiter& wait);

  private:
    Port() = default;
    void WriteAll(const uint8_t* p, size_t n);

    int fd_ = -1;
    int ptySlave_ = -1;  // held open so the master never sees a hang-up
    std::string link_;
    std::string slavePath_;
    std::string name_;
};

}  // namespace plcsim
