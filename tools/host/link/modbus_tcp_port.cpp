#include "link/modbus_tcp_port.h"

#include <algorithm>
#include <cmath>

#include "link/stop_signal.h"
#include "link/wall_clock.h"

namespace host {
namespace {

const uint8_t* Bytes(const QByteArray& a) {
    return reinterpret_cast<const uint8_t*>(a.constData());
}

}  // namespace

bool ModbusTcpPort::Open(std::string* error) {
    stream_.clear();
    shortSince_ = 0;
    awaiting_ = false;
    transmitEndUs_ = 0;
    return transport_.Open(error);
}

IoResult ModbusTcpPort::Lost() {
    lastError_ = transport_.lastError();
    return IoResult::Lost;
}

IoResult ModbusTcpPort::Drop(const std::string& why) {
    lastError_ = Describe() + ": " + why + "; the connection is dropped";
    transport_.Close();
    stream_.clear();
    awaiting_ = false;
    return IoResult::Lost;
}

IoResult ModbusTcpPort::Malformed(const tools::mbap::Header& header) {
    return Drop("a Modbus TCP header with length " + std::to_string(header.length) + ", not " +
                std::to_string(tools::mbap::kMinLength) + ".." +
                std::to_string(tools::mbap::kMaxLength));
}

IoResult ModbusTcpPort::Take(int64_t deadlineUs, const StopSignal& stop) {
    const IoResult io = transport_.ReadSome(deadlineUs, &stream_, stop);
    return io == IoResult::Lost ? Lost() : io;
}

void ModbusTcpPort::Dropped(const tools::mbap::Header& header) {
    ++dropped_;
    lastDropped_ = header;
}

std::string ModbusTcpPort::DroppedNote() const {
    if (dropped_ == 0) return "";
    const tools::mbap::Header& h = lastDropped_;
    return "dropped " + std::to_string(dropped_) + " answer" + (dropped_ > 1 ? "s" : "") +
           " to another request (last: transaction " + std::to_string(h.transaction) +
           (h.protocol != 0 ? ", protocol " + std::to_string(h.protocol) : std::string()) +
           ", unit " + std::to_string(h.unit) + "; awaited: transaction " +
           std::to_string(request_.transaction) + ", unit " + std::to_string(request_.unit) + ")";
}

IoResult ModbusTcpPort::DropWhole() {
    for (;;) {
        const tools::mbap::Front f =
            tools::mbap::CutFront(Bytes(stream_), static_cast<size_t>(stream_.size()));
        if (f.cut == tools::mbap::Cut::Malformed) return Malformed(f.header);
        if (f.cut == tools::mbap::Cut::Incomplete) return IoResult::Ok;
        shortSince_ = 0;
        Dropped(f.header);
        stream_.remove(0, static_cast<int>(f.size));
    }
}

void ModbusTcpPort::DiscardInput() {
    // What is waiting now answers nothing; a part of an ADU stays, so that
    // the stream is still cut where its ADUs begin.
    if (isOpen() && Take(NowUs(), stop_) == IoResult::Ok) DropWhole();
}

IoResult ModbusTcpPort::AwaitSilence(int64_t untilUs, const StopSignal& stop,
                                     int64_t* firstByteUs) {
    // A late answer is told by its transaction id and dropped here; there is
    // no lateness to learn from.
    if (firstByteUs != nullptr) *firstByteUs = -1;
    if (stop.Requested()) return IoResult::Stopped;
    if (!isOpen()) return IoResult::Lost;
    // Nothing is asked for now: whatever comes is a late answer.
    while (NowUs() < untilUs) {
        const IoResult io = Take(untilUs, stop);
        if (io != IoResult::Ok) return io;
        if (DropWhole() != IoResult::Ok) return IoResult::Lost;
    }
    return IoResult::Ok;
}

IoResult ModbusTcpPort::Send(const QByteArray& bytes, const StopSignal& stop) {
    if (!isOpen()) return IoResult::Lost;
    dropped_ = 0;
    const uint16_t transaction = nextTransaction_++;
    if (nextTransaction_ == 0) nextTransaction_ = 1;
    const std::vector<uint8_t> adu =
        tools::mbap::FromRtu(transaction, Bytes(bytes), static_cast<size_t>(bytes.size()));
    awaiting_ = !adu.empty();
    transmitEndUs_ = NowUs();
    // A frame with no Modbus TCP form (none the driver builds) goes
    // nowhere, and so draws no answer.
    if (!awaiting_) return IoResult::Ok;
    request_ = {transaction, static_cast<uint8_t>(bytes[0])};
    const IoResult io = transport_.Send(
        QByteArray(reinterpret_cast<const char*>(adu.data()), static_cast<int>(adu.size())), stop);
    if (io == IoResult::Lost) return Lost();
    transmitEndUs_ =
        transport_.transmitEndUs() +
        static_cast<int64_t>(std::llround(static_cast<double>(bytes.size()) * charUs_));
    return io;
}

IoResult ModbusTcpPort::Receive(int expected, int64_t firstByteUs, int64_t gapUs, QByteArray* out,
                                int64_t* lastByteUs, const StopSignal& stop,
                                const std::function<bool(const QByteArray&)>& complete) {
    (void)complete;
    out->clear();
    if (!isOpen()) return IoResult::Lost;
    const int64_t answerBy = std::max(NowUs(), transmitEndUs_) + firstByteUs;
    int64_t lastReadUs = 0;
    while (awaiting_) {
        const tools::mbap::Reading r =
            tools::mbap::ReadAnswer(request_, Bytes(stream_), static_cast<size_t>(stream_.size()));
        if (r.verdict == tools::mbap::Verdict::Malformed) return Malformed(r.header);
        if (r.verdict != tools::mbap::Verdict::Incomplete) {
            stream_.remove(0, static_cast<int>(r.consumed));
            shortSince_ = 0;
            if (r.verdict == tools::mbap::Verdict::Other) {
                Dropped(r.header);
                continue;
            }
            awaiting_ = false;
            const size_t keep = std::min(r.rtu.size(), static_cast<size_t>(std::max(expected, 0)));
            out->append(reinterpret_cast<const char*>(r.rtu.data()), static_cast<int>(keep));
            *lastByteUs = lastReadUs > 0 ? lastReadUs : NowUs();
            return IoResult::Ok;
        }
        // An ADU begun keeps the answer open for the gap after its last part.
        const int64_t deadline =
            stream_.isEmpty() ? answerBy : std::max(answerBy, lastReadUs + gapUs);
        if (NowUs() >= deadline) {
            // An ADU begun whose rest is late, a gateway's slow line behind
            // it: the request times out, and the rest is cut and thrown
            // away by its transaction id when it comes. One still short
            // after a whole further wait will not be finished; what follows
            // could not be cut.
            if (!stream_.isEmpty()) {
                if (shortSince_ != 0 && shortSince_ != request_.transaction)
                    return Drop("an ADU stopped short of its length");
                shortSince_ = request_.transaction;
            }
            break;
        }
        const int before = stream_.size();
        const IoResult io = Take(deadline, stop);
        if (io != IoResult::Ok) return io;
        if (stream_.size() > before) lastReadUs = NowUs();
    }
    return IoResult::Ok;
}

}  // namespace host
