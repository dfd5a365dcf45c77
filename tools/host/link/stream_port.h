// The byte stream under a link, a tty or a TCP connection alike: frames are
// written whole, answers read with a response time-out and an inter-character
// gap, and the line's silence and wire time kept without asking the kernel.
// A transaction costs one write, one poll and one read where the answer comes
// in one piece; the stale-input flush runs only when something may be stale.
#ifndef VEXOLAN_HOST_STREAM_PORT_H
#define VEXOLAN_HOST_STREAM_PORT_H

#include <cstddef>

#include "link/link_port.h"

namespace host {

class StreamPort : public LinkPort {
  public:
    // `charUs` is the time one character takes on the line the frames
    // cross, which also paces a device server's serial side.
    explicit StreamPort(double charUs) : charUs_(charUs) {}
    ~StreamPort() override;

    bool Open(std::string* error) final;
    void Close() final;
    bool isOpen() const final { return fd_ >= 0; }
    const std::string& lastError() const final { return lastError_; }

    void DiscardInput() final;
    IoResult AwaitSilence(int64_t untilUs, const StopSignal& stop, int64_t* firstByteUs) final;
    IoResult Send(const QByteArray& bytes, const StopSignal& stop) final;
    int64_t transmitEndUs() const final { return transmitEndUs_; }
    IoResult Receive(int expected, int64_t firstByteUs, int64_t gapUs, QByteArray* out,
                     int64_t* lastByteUs, const StopSignal& stop,
                     const std::function<bool(const QByteArray&)>& complete) final;

    // Waits until `deadlineUs` for bytes and appends what one read gives to
    // `out` (nothing at the deadline), keeping every byte: for a carrier
    // that cuts the stream into frames by itself.
    IoResult ReadSome(int64_t deadlineUs, QByteArray* out, const StopSignal& stop);

  protected:
    // Opens the descriptor, non-blocking, with its input flushed; -1 with
    // `error` set when it cannot be opened.
    virtual int OpenDescriptor(std::string* error) = 0;
    // Undoes what OpenDescriptor set on the device, just before it is closed.
    virtual void BeforeClose(int fd) { (void)fd; }
    // Throws away what is waiting in the kernel, in one call where it can.
    virtual void FlushInput(int fd);
    // One write; a socket must not raise SIGPIPE when the peer has gone.
    virtual long WriteSome(int fd, const char* bytes, size_t n);
    // What a read of nothing after a readable poll means.
    virtual const char* HungUp() const { return "device hung up"; }

  private:
    IoResult Fail(const std::string& what);

    double charUs_;
    int fd_ = -1;
    std::string lastError_;
    int64_t transmitEndUs_ = 0;
    // Something may still arrive that no answer asked for: the last answer
    // was cut short or never came, or more bytes came than it had.
    bool mayBeStale_ = false;
};

}  // namespace host

#endif  // VEXOLAN_HOST_STREAM_PORT_H
