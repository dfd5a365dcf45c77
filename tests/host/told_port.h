// A port for the line's and the scan's tests: always open, it keeps what is
// sent and when the last request went out; what it hears is each test's own
// (AwaitSilence and Receive).
#ifndef VEXOLAN_TESTS_HOST_TOLD_PORT_H
#define VEXOLAN_TESTS_HOST_TOLD_PORT_H

#include <QtCore/QByteArray>
#include <string>
#include <utility>
#include <vector>

#include "link/link_port.h"
#include "link/wall_clock.h"

namespace host_test {

class ToldPort : public host::LinkPort {
  public:
    explicit ToldPort(std::string name) : name_(std::move(name)) {}

    bool Open(std::string*) override { return true; }
    void Close() override {}
    bool isOpen() const override { return true; }
    const std::string& lastError() const override { return error_; }
    std::string Describe() const override { return name_; }
    void DiscardInput() override {}
    host::IoResult Send(const QByteArray& bytes, const host::StopSignal&) override {
        sent.push_back(bytes);
        transmitEndUs_ = host::NowUs();
        return host::IoResult::Ok;
    }
    int64_t transmitEndUs() const override { return transmitEndUs_; }

    std::vector<QByteArray> sent;

  private:
    std::string name_;
    std::string error_;
    int64_t transmitEndUs_ = 0;
};

}  // namespace host_test

#endif  // VEXOLAN_TESTS_HOST_TOLD_PORT_H
