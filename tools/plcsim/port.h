// The line the simulated PLC listens on: a serial device, a pseudo-terminal
// whose slave side is published through a symlink for the host to open, or
// a TCP port that takes one master at a time, as a serial device server does.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "line_pace.h"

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
    // HOST:PORT ([IPv6]:PORT); port 0 takes a free one, which name() shows.
    // `option` names the address in messages.
    static std::unique_ptr<Port> ListenTcp(const std::string& address,
                                           const std::string& option = "--listen-tcp");
    ~Port();
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    // What to poll: the line, or while no master is connected the TCP
    // listener.
    int fd() const { return fd_ >= 0 ? fd_ : listenFd_; }
    const std::string& name() const { return name_; }
    // Changes whenever a TCP master connects or goes: bytes of one
    // connection never make a frame with those of another.
    unsigned session() const { return session_; }

    // Reads what has arrived, without blocking: the byte count, 0 when
    // nothing is waiting, -1 when the line is gone (`error` says why). On
    // TCP it takes a waiting master and lets a departed one go, and reads 0.
    long Read(uint8_t* buf, size_t cap, std::string& error);

    // Sends a reply. On a paced line each byte leaves when the line would
    // have carried it. Returns false when `wait` asked to stop midway.
    bool Send(const std::vector<uint8_t>& bytes, LinePace& pace, const Waiter& wait);

    // Lets the TCP master go, whose bytes cannot be cut into requests.
    void Drop(const char* why) {
        if (fd_ >= 0 && listenFd_ >= 0) Hangup(why);
    }

  private:
    Port() = default;
    void WriteAll(const uint8_t* p, size_t n);

    void Accept();
    void Hangup(const char* why);

    int fd_ = -1;
    int listenFd_ = -1;
    unsigned session_ = 0;
    int ptySlave_ = -1;  // held open so the master never sees a hang-up
    std::string link_;
    std::string slavePath_;
    std::string name_;
};

}  // namespace plcsim
