// The link the host talks over, whatever carries it: a serial line, or the
// same RTU frames over a TCP connection to a device server. The link loop
// sees only this, so reconnecting, time-outs and the silent interval work the
// same on every carrier.
#ifndef VEXOLAN_HOST_LINK_PORT_H
#define VEXOLAN_HOST_LINK_PORT_H

#include <QtCore/QByteArray>
#include <cstdint>
#include <functional>
#include <string>

namespace host {

class StopSignal;

enum class IoResult {
    Ok,
    Lost,     // the device failed or went away; the port is closed
    Stopped,  // a stop was requested
};

class LinkPort {
  public:
    LinkPort() = default;
    virtual ~LinkPort() = default;
    LinkPort(const LinkPort&) = delete;
    LinkPort& operator=(const LinkPort&) = delete;

    // Opens (or reopens) the link; on failure `error` says why in one line.
    virtual bool Open(std::string* error) = 0;
    virtual void Close() = 0;
    virtual bool isOpen() const = 0;
    // Why the link was lost, after Send or Receive returned Lost.
    virtual const std::string& lastError() const = 0;
    // What the link is, for status lines: the device path, or tcp HOST:PORT.
    virtual std::string Describe() const = 0;
    // What the link threw away while the last answer was awaited, for the
    // trace: answers it can tell are another request's (Modbus TCP); "" when none.
    virtual std::string DroppedNote() const { return ""; }

    // Throws away whatever arrived since the last answer.
    virtual void DiscardInput() = 0;

    // Waits until `untilUs`, the end of the silent interval before the next
    // frame, throwing away whatever arrives meanwhile or is left of an
    // earlier answer. `firstByteUs`, when given, gets when the first byte
    // came during the wait, or -1 when none did.
    virtual IoResult AwaitSilence(int64_t untilUs, const StopSignal& stop,
                                  int64_t* firstByteUs) = 0;

    // Writes all bytes. The line takes a while to carry them: Receive's
    // time-out runs from the end of transmission, which transmitEndUs gives.
    virtual IoResult Send(const QByteArray& bytes, const StopSignal& stop) = 0;
    virtual int64_t transmitEndUs() const = 0;

    // Collects up to `expected` bytes into `out`: the first must come within
    // `firstByteUs` of the end of transmission, each further one within `gapUs` of the one before.
    // `complete`, when given, may end the answer early (a short exception
    // reply). Time-outs are Ok with fewer bytes; `lastByteUs` is when the
    // last byte came (unchanged when none did).
    virtual IoResult Receive(int expected, int64_t firstByteUs, int64_t gapUs, QByteArray* out,
                             int64_t* lastByteUs, const StopSignal& stop,
                             const std::function<bool(const QByteArray&)>& complete) = 0;
};

}  // namespace host

#endif  // VEXOLAN_HOST_LINK_PORT_H
