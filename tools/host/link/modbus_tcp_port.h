// The driver's RTU frames as Modbus TCP, to an Ethernet PLC or a Modbus TCP
// to RTU gateway: each request goes out under a transaction id of its own,
// the station as unit id and no CRC; only an answer with the request's
// transaction id, protocol and unit is handed back, in the RTU form the
// driver checks (station, PDU, a CRC computed here). An answer to an
// earlier request, however late, is dropped and never taken for the
// current one, and an answer whose body comes after the time-out is dropped
// the same way when it comes, the connection staying up. A header whose
// length no Modbus ADU has drops the connection, which the line then reopens
// with back-off, as does an ADU still short of its length a whole wait
// after its request timed out.
#ifndef VEXOLAN_HOST_MODBUS_TCP_PORT_H
#define VEXOLAN_HOST_MODBUS_TCP_PORT_H

#include <cstdint>
#include <string>

#include "../../common/mbap.h"
#include "link/link_port.h"
#include "link/tcp_port.h"

namespace host {

class ModbusTcpPort : public LinkPort {
  public:
    // `charUs` is a character's time on the serial line behind a gateway:
    // the answer's time-out runs from when the request would have left it.
    // `host` and `port` as TcpPort takes them.
    ModbusTcpPort(std::string host, std::string port, double charUs, const StopSignal& stop)
        : transport_(std::move(host), std::move(port), 0, stop, "modbus-tcp"),
          stop_(stop),
          charUs_(charUs) {}

    bool Open(std::string* error) override;
    void Close() override { transport_.Close(); }
    bool isOpen() const override { return transport_.isOpen(); }
    const std::string& lastError() const override { return lastError_; }
    std::string Describe() const override { return transport_.Describe(); }
    std::string DroppedNote() const override;

    void DiscardInput() override;
    IoResult AwaitSilence(int64_t untilUs, const StopSignal& stop, int64_t* firstByteUs) override;
    IoResult Send(const QByteArray& bytes, const StopSignal& stop) override;
    int64_t transmitEndUs() const override { return transmitEndUs_; }
    // The ADU's length ends the answer; `complete` is not needed.
    IoResult Receive(int expected, int64_t firstByteUs, int64_t gapUs, QByteArray* out,
                     int64_t* lastByteUs, const StopSignal& stop,
                     const std::function<bool(const QByteArray&)>& complete) override;

  private:
    // Reads once into the stream buffer until `deadlineUs`.
    IoResult Take(int64_t deadlineUs, const StopSignal& stop);
    // Drops every whole ADU the buffer holds; Lost when the stream cannot be cut.
    IoResult DropWhole();
    void Dropped(const tools::mbap::Header& header);
    IoResult Malformed(const tools::mbap::Header& header);
    IoResult Drop(const std::string& why);
    IoResult Lost();

    TcpPort transport_;
    const StopSignal& stop_;
    double charUs_;
    std::string lastError_;
    // Bytes of the connection not yet cut into ADUs: at most a part of one
    // ADU and one read.
    QByteArray stream_;
    uint16_t nextTransaction_ = 1;
    // The transaction whose wait ended with an ADU begun and not whole; 0
    // none. (Transaction ids start at 1 and skip 0 when they wrap.)
    uint16_t shortSince_ = 0;
    bool awaiting_ = false;
    tools::mbap::Request request_;
    int64_t transmitEndUs_ = 0;
    // ADUs dropped while the last answer was awaited, and the last of them.
    int dropped_ = 0;
    tools::mbap::Header lastDropped_;
};

}  // namespace host

#endif  // VEXOLAN_HOST_MODBUS_TCP_PORT_H
