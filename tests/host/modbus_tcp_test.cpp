// Modbus TCP under the host: a request's RTU frame in its header, an answer
// taken only when it carries the request's transaction id, protocol and
// unit, and a stream that cannot be cut dropped; then the port itself over
// a loopback connection to a peer this test plays.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "../../tools/common/mbap.h"
#include "link/modbus_tcp_port.h"
#include "link/stop_signal.h"

namespace {

using Bytes = std::vector<uint8_t>;
using tools::mbap::Verdict;

// Read two holding registers at 40001 from station 1, and its answer
// (1234, 255); CRCs low byte first.
const Bytes kRtuRequest = {0x01, 0x03, 0x9C, 0x41, 0x00, 0x02, 0xBA, 0x4F};
const Bytes kRtuAnswer = {0x01, 0x03, 0x04, 0x04, 0xD2, 0x00, 0xFF, 0x1B, 0x7A};

Bytes Adu(uint16_t transaction, uint16_t protocol, uint16_t length, const Bytes& unitAndPdu) {
    Bytes b = {static_cast<uint8_t>(transaction >> 8), static_cast<uint8_t>(transaction),
               static_cast<uint8_t>(protocol >> 8),    static_cast<uint8_t>(protocol),
               static_cast<uint8_t>(length >> 8),      static_cast<uint8_t>(length)};
    b.insert(b.end(), unitAndPdu.begin(), unitAndPdu.end());
    return b;
}

// The answer's unit id and PDU: the RTU answer without its CRC.
const Bytes kAnswerPdu(kRtuAnswer.begin(), kRtuAnswer.end() - 2);

TEST(ModbusTcpFrames, RequestGoesOutUnderItsTransactionWithoutTheCrc) {
    EXPECT_EQ(tools::mbap::FromRtu(0x1234, kRtuRequest.data(), kRtuRequest.size()),
              (Bytes{0x12, 0x34, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x9C, 0x41, 0x00, 0x02}));
    // No function code, or a PDU no RTU frame can hold: no ADU.
    EXPECT_TRUE(tools::mbap::FromRtu(1, kRtuRequest.data(), 3).empty());
    const Bytes tooLong(257, 0x01);
    EXPECT_TRUE(tools::mbap::FromRtu(1, tooLong.data(), tooLong.size()).empty());
}

TEST(ModbusTcpFrames, OnlyTheAnswerToTheRequestIsTaken) {
    const tools::mbap::Request request{7, 1};
    struct Case {
        const char* name;
        Bytes stream;
        Verdict verdict;
        size_t consumed;
    };
    const Bytes answer = Adu(7, 0, 7, kAnswerPdu);
    Bytes twoAnswers = Adu(6, 0, 7, kAnswerPdu);
    twoAnswers.insert(twoAnswers.end(), answer.begin(), answer.end());
    Bytes otherUnit = kAnswerPdu;
    otherUnit[0] = 2;
    const Case cases[] = {
        {"the answer", answer, Verdict::Answer, answer.size()},
        {"a late answer, first of two", twoAnswers, Verdict::Other, answer.size()},
        {"another protocol", Adu(7, 1, 7, kAnswerPdu), Verdict::Other, answer.size()},
        {"another unit", Adu(7, 0, 7, otherUnit), Verdict::Other, answer.size()},
        {"half a header", Bytes(answer.begin(), answer.begin() + 5), Verdict::Incomplete, 0},
        {"a header without its PDU", Bytes(answer.begin(), answer.end() - 1), Verdict::Incomplete,
         0},
        {"length 1: no function code", Adu(7, 0, 1, {0x01}), Verdict::Malformed, 0},
        {"length 255: a PDU past 253 bytes", Adu(7, 0, 255, {}), Verdict::Malformed, 0},
        {"length 0xFFFF", Adu(7, 0, 0xFFFF, {}), Verdict::Malformed, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const tools::mbap::Reading r =
            tools::mbap::ReadAnswer(request, c.stream.data(), c.stream.size());
        EXPECT_EQ(r.verdict, c.verdict);
        EXPECT_EQ(r.consumed, c.consumed);
        EXPECT_EQ(r.rtu, c.verdict == Verdict::Answer ? kRtuAnswer : Bytes{});
    }
}

// A peer on the loopback that the port connects to; the test writes its
// bytes and reads the port's.
class Peer {
  public:
    Peer() {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listen_, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(listen_, 2) != 0 ||
            getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            ADD_FAILURE() << "no loopback listener";
        }
        port_ = std::to_string(ntohs(a.sin_port));
    }
    ~Peer() {
        if (conn_ >= 0) close(conn_);
        close(listen_);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    const std::string& port() const { return port_; }
    void Accept() {
        if (conn_ >= 0) close(conn_);
        conn_ = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    Bytes Read(size_t n) {
        Bytes b(n);
        size_t got = 0;
        while (got < n) {
            const ssize_t r = read(conn_, b.data() + got, n - got);
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
        b.resize(got);
        return b;
    }
    void Write(const Bytes& b) { ASSERT_EQ(write(conn_, b.data(), b.size()), ssize_t(b.size())); }

  private:
    int listen_ = -1;
    int conn_ = -1;
    std::string port_;
};

QByteArray Q(const Bytes& b) {
    return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<int>(b.size()));
}

// Generous: the peer has written everything before the port reads.
constexpr int64_t kTimeoutUs = 5000000;

host::IoResult Receive(host::ModbusTcpPort& port, QByteArray* out, const host::StopSignal& stop) {
    int64_t last = 0;
    return port.Receive(static_cast<int>(kRtuAnswer.size()), kTimeoutUs, kTimeoutUs, out, &last,
                        stop, nullptr);
}

TEST(ModbusTcpPort, DropsLateAnswersAndAStreamThatCannotBeCut) {
    Peer peer;
    host::StopSignal stop;
    host::ModbusTcpPort port("127.0.0.1", peer.port(), 0, stop);
    std::string error;
    ASSERT_TRUE(port.Open(&error)) << error;
    peer.Accept();

    // The first request; its answer is late and comes after the second
    // request went out, ahead of the second's own answer.
    ASSERT_EQ(port.Send(Q(kRtuRequest), stop), host::IoResult::Ok);
    const Bytes first = peer.Read(12);
    ASSERT_EQ(port.Send(Q(kRtuRequest), stop), host::IoResult::Ok);
    const Bytes second = peer.Read(12);
    const uint16_t firstId = static_cast<uint16_t>(first[0] << 8 | first[1]);
    const uint16_t secondId = static_cast<uint16_t>(second[0] << 8 | second[1]);
    ASSERT_NE(firstId, secondId);
    Bytes late = Adu(firstId, 0, 7, {0x01, 0x03, 0x04, 0x00, 0x07, 0x00, 0x07});
    const Bytes own = Adu(secondId, 0, 7, kAnswerPdu);
    late.insert(late.end(), own.begin(), own.end());
    peer.Write(late);
    QByteArray answer;
    ASSERT_EQ(Receive(port, &answer, stop), host::IoResult::Ok);
    EXPECT_EQ(answer, Q(kRtuAnswer));
    // The trace names what was dropped.
    EXPECT_NE(port.DroppedNote().find("transaction " + std::to_string(firstId)), std::string::npos)
        << port.DroppedNote();

    // A length no Modbus ADU has: the connection goes, and the line reopens it.
    ASSERT_EQ(port.Send(Q(kRtuRequest), stop), host::IoResult::Ok);
    const Bytes third = peer.Read(12);
    peer.Write(Adu(static_cast<uint16_t>(third[0] << 8 | third[1]), 0, 300, {0x01}));
    EXPECT_EQ(Receive(port, &answer, stop), host::IoResult::Lost);
    EXPECT_TRUE(answer.isEmpty());
    EXPECT_FALSE(port.isOpen());
    EXPECT_NE(port.lastError().find("length 300"), std::string::npos) << port.lastError();

    ASSERT_TRUE(port.Open(&error)) << error;
    peer.Accept();
    ASSERT_EQ(port.Send(Q(kRtuRequest), stop), host::IoResult::Ok);
    const Bytes fourth = peer.Read(12);
    peer.Write(Adu(static_cast<uint16_t>(fourth[0] << 8 | fourth[1]), 0, 7, kAnswerPdu));
    ASSERT_EQ(Receive(port, &answer, stop), host::IoResult::Ok);
    EXPECT_EQ(answer, Q(kRtuAnswer));
}

// An answer whose body comes after the request timed out (a gateway's slow
// line behind it): the request has no answer, the connection stays, and the
// body is thrown away by its transaction id once it comes. An ADU still short
// after a further whole wait is not going to be finished: the stream cannot
// be cut any more, and the connection goes.
TEST(ModbusTcpPort, ALateBodyIsDroppedByItsIdAndTheConnectionStays) {
    Peer peer;
    host::StopSignal stop;
    host::ModbusTcpPort port("127.0.0.1", peer.port(), 0, stop);
    std::string error;
    ASSERT_TRUE(port.Open(&error)) << error;
    peer.Accept();
    // Short waits: each ends with the bytes the peer wrote before it began.
    const auto receive = [&](QByteArray* out) {
        int64_t last = 0;
        return port.Receive(static_cast<int>(kRtuAnswer.size()), 50000, 50000, out, &last, stop,
                            nullptr);
    };

    ASSERT_EQ(port.Send(Q(kRtuRequest), stop), host::IoResult::Ok);
    const Bytes first = peer.Read(12);
    const Bytes late = Adu(static_cast<uint16_t>(first[0] << 8 | first[1]), 0, 7, kAnswerPdu);
    peer.Write(Bytes(late.begin(), late.begin() + 7));  // the header and the unit
    QByteArray answer;
    EXPECT_EQ(receive(&answer), host::IoResult::Ok);
    EXPECT_TRUE(answer.isEmpty());
    EXPECT_TRUE(port.isOpen());

    ASSERT_EQ(port.Send(Q(kRtuRequest), stop), host::IoResult::Ok);
    const Bytes second = peer.Read(12);
    Bytes rest(late.begin() + 7, late.end());
    const Bytes own = Adu(static_cast<uint16_t>(second[0] << 8 | second[1]), 0, 7, kAnswerPdu);
    rest.insert(rest.end(), own.begin(), own.end());
    peer.Write(rest);
    ASSERT_EQ(receive(&answer), host::IoResult::Ok);
    EXPECT_EQ(answer, Q(kRtuAnswer));
    EXPECT_NE(port.DroppedNote().find("transaction " + std::to_string(first[0] << 8 | first[1])),
              std::string::npos)
        << port.DroppedNote();

    // A body that never comes: one wait ends without an answer, the next
    // one drops the connection.
    ASSERT_EQ(port.Send(Q(kRtuRequest), stop), host::IoResult::Ok);
    const Bytes third = peer.Read(12);
    const Bytes cut = Adu(static_cast<uint16_t>(third[0] << 8 | third[1]), 0, 7, kAnswerPdu);
    peer.Write(Bytes(cut.begin(), cut.begin() + 8));
    EXPECT_EQ(receive(&answer), host::IoResult::Ok);
    EXPECT_TRUE(port.isOpen());
    ASSERT_EQ(port.Send(Q(kRtuRequest), stop), host::IoResult::Ok);
    peer.Read(12);
    EXPECT_EQ(receive(&answer), host::IoResult::Lost);
    EXPECT_FALSE(port.isOpen());
    EXPECT_NE(port.lastError().find("stopped short"), std::string::npos) << port.lastError();
}

}  // namespace
