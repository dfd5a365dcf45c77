// What a station scan reads from the bytes it hears, with no line: where an
// answer ends and whose it is, a device's identity from its answers (the
// device's bytes are not trusted: lengths that run past the frame, texts
// with control codes), and the one rule that credits a late answer.
#include <gtest/gtest.h>

#include <string>

#include "drive/scan_tally.h"
#include "link/answer_frames.h"
#include "link/device_identity.h"

namespace host {
namespace {

// Takes ints so that bytes from 0x80 up can be written plainly; a list of char would reject them
// as narrowing.
QByteArray Bytes(std::initializer_list<int> bytes) {
    QByteArray out;
    for (const int b : bytes) out.append(static_cast<char>(b));
    return out;
}

// The check comes from the link code's own WithCheck, so frames built here cannot reveal an error
// in its calculation. The request bytes written out in RequestsAsTheWireCarriesThem can.
QByteArray Closed(const QByteArray& frame) {
    return WithCheck(frame);
}

// An identification answer with the given objects (id, text).
QByteArray Identification(int station, const std::vector<std::pair<int, std::string>>& objects) {
    // The last of these eight bytes is the object count. Each object then follows as id, length
    // and text, so the frame's length is known only once the length byte of its last object is in.
    QByteArray frame = Bytes({station, 43, 14, 1, 0x81, 0, 0, static_cast<int>(objects.size())});
    for (const auto& [id, text] : objects) {
        frame.append(static_cast<char>(id));
        frame.append(static_cast<char>(text.size()));
        frame.append(text.c_str(), static_cast<int>(text.size()));
    }
    return Closed(frame);
}

TEST(AnswerFrames, LengthAsTheFirstBytesDeclareIt) {
    // The whole frame is 8 + (2 + 4) + (2 + 3) + 2 check bytes = 21. Cut at 8 it has no object
    // yet, and cut at 11 it ends after the first letter of Acme.
    const QByteArray identity = Identification(3, {{0, "Acme"}, {1, "X-1"}});
    struct Case {
        const char* name;
        QByteArray bytes;
        bool modbus;
        int length;
    };
    // A length of 0 asks for more bytes, and -1 says that these can never become an answer.
    // Lengths include the two check bytes: a read of one word is 3 + 2 + 2 = 7. A count of 255
    // would make 260, past the 256 bytes of a serial frame.
    const Case cases[] = {
        {"one byte tells nothing", Bytes({1}), true, 0},
        {"a read before its count", Bytes({1, 3}), true, 0},
        {"a read of one word", Bytes({1, 3, 2}), true, 7},
        {"a bit read", Bytes({1, 2, 1}), true, 6},
        {"an exception reply", Bytes({1, 0x83}), true, 5},
        {"a write's echo", Bytes({1, 16}), true, 8},
        {"a mask write", Bytes({1, 22}), true, 10},
        {"report server id", Bytes({1, 17, 10}), true, 15},
        {"identification before its objects", identity.left(8), true, 0},
        {"identification inside an object", identity.left(11), true, 0},
        {"identification whole", identity.left(identity.size() - 2), true, identity.size()},
        {"another MEI type", Bytes({1, 43, 13}), true, -1},
        {"an unknown function", Bytes({1, 9}), true, -1},
        {"a count past a serial frame", Bytes({1, 3, 255}), true, -1},
        {"private read", Bytes({1, 0x41, 2}), false, 7},
        {"private write", Bytes({1, 0x42}), false, 8},
        {"a Modbus function in private", Bytes({1, 3, 2}), false, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AnswerLength(c.bytes, c.modbus), c.length) << c.name;
    }
    // An identification whose objects run past a serial frame.
    QByteArray huge = Bytes({1, 43, 14, 1, 0x81, 0, 0, 2, 0, 200});
    huge.append(200, 'a');
    // The header of the second object is enough: 8 + 202 + 202 already passes 256, so the length
    // is refused without waiting for text that may never come.
    huge.append(Bytes({1, 200}));
    EXPECT_EQ(AnswerLength(huge, true), -1);
}

TEST(AnswerFrames, StationOfAWholeAnswerOnly) {
    const QByteArray read = Closed(Bytes({7, 3, 2, 0x12, 0x34}));
    EXPECT_EQ(AnswerStation(read, true), 7);
    EXPECT_EQ(AnswerStation(Closed(Bytes({9, 0x83, 2})), true), 9);
    // Changes a data byte, not the count, so the declared length still fits and only the check can
    // refuse the frame. Writing to the copy leaves read as it was for the cases below.
    QByteArray flipped = read;
    flipped[3] = static_cast<char>(flipped[3] ^ 0x01);
    EXPECT_EQ(AnswerStation(flipped, true), -1) << "check fails";
    EXPECT_EQ(AnswerStation(read.left(6), true), -1) << "cut";
    EXPECT_EQ(AnswerStation(read + Bytes({0}), true), -1) << "longer than declared";
    EXPECT_EQ(AnswerStation(QByteArray(), true), -1);
    EXPECT_EQ(AnswerStation(Closed(Bytes({4, 0x41, 2, 0, 1})), false), 4);
}

TEST(DeviceIdentity, RequestsAsTheWireCarriesThem) {
    EXPECT_EQ(DeviceIdentificationRequest(1), Bytes({0x01, 0x2B, 0x0E, 0x01, 0x00, 0x70, 0x77}));
    EXPECT_EQ(ServerIdRequest(1), Bytes({0x01, 0x11, 0xC0, 0x2C}));
}

TEST(DeviceIdentity, ObjectsOfAnAnswerAndNothingPastIt) {
    DeviceIdentity identity;
    // Object 4 has no field in DeviceIdentity; it must be passed over without spoiling the three
    // that do.
    ASSERT_TRUE(ParseDeviceIdentification(
        Identification(2, {{0, "Acme"}, {1, "X-1"}, {2, "2.0"}, {4, "other"}}), &identity));
    EXPECT_EQ(identity.vendor, "Acme");
    EXPECT_EQ(identity.product, "X-1");
    EXPECT_EQ(identity.revision, "2.0");

    DeviceIdentity controls;
    // Each control code becomes one question mark, so a device cannot break the lines of the
    // tool's output.
    ASSERT_TRUE(ParseDeviceIdentification(Identification(2, {{0, "A\nB\x01"}}), &controls));
    EXPECT_EQ(controls.vendor, "A?B?");

    struct Case {
        const char* name;
        QByteArray answer;
    };
    // These frames carry a valid check, so each refusal has to come from the contents. In the
    // first, the object claims 9 bytes of text where one is left before the check.
    const Case refused[] = {
        {"an object longer than the answer",
         Closed(Bytes({2, 43, 14, 1, 0x81, 0, 0, 1, 0, 9, 'A'}))},
        {"more objects than the answer holds",
         Closed(Bytes({2, 43, 14, 1, 0x81, 0, 0, 3, 0, 1, 'A'}))},
        {"another function", Closed(Bytes({2, 3, 2, 0, 0}))},
        {"another MEI type", Closed(Bytes({2, 43, 13, 1, 0x81, 0, 0, 0}))},
        {"too short", Closed(Bytes({2, 43}))},
    };
    for (const Case& c : refused) {
        DeviceIdentity none;
        EXPECT_FALSE(ParseDeviceIdentification(c.answer, &none)) << c.name;
    }
}

TEST(DeviceIdentity, ServerIdAndItsText) {
    struct Case {
        const char* name;
        QByteArray answer;
        bool parsed;
        std::string text;
    };
    // The count covers the id, the run state and the text: 1 + 1 + 8 = 10 for the first row. With
    // a count of 1 there is no run state, and the text must leave it out rather than say not
    // running.
    const Case cases[] = {
        {"libmodbus's answer",
         Closed(Bytes({1, 17, 10, 0xB4, 0xFF, 'L', 'M', 'B', '3', '.', '1', '.', '6'})), true,
         "server id 180, running, LMB3.1.6"},
        {"stopped, no data", Closed(Bytes({1, 17, 2, 7, 0})), true, "server id 7, not running"},
        {"an id alone", Closed(Bytes({1, 17, 1, 7})), true, "server id 7"},
        {"a count past the answer", Closed(Bytes({1, 17, 9, 7, 0xFF})), false, ""},
        {"another function", Closed(Bytes({1, 3, 2, 0, 0})), false, ""},
    };
    for (const Case& c : cases) {
        ServerId server;
        EXPECT_EQ(ParseServerId(c.answer, &server), c.parsed) << c.name;
        // Checked for refused answers too: the server must then still be as constructed, which
        // gives an empty text.
        EXPECT_EQ(IdentityText({}, server), c.text) << c.name;
    }
    // An empty revision is left out together with its label, and a server id that was never filled
    // adds nothing.
    EXPECT_EQ(IdentityText({"Acme", "X-1", ""}, ServerId{}), "vendor Acme, product X-1");
}

// A late answer counts for a station that was asked and had not answered;
// a second answer of a station found, or an answer of a station never
// asked, changes nothing.
TEST(ScanTally, CreditsALateAnswerOnlyToAStationThatOwesOne) {
    ScanTally tally;
    tally.Asked(1, 1000);
    EXPECT_TRUE(tally.CreditLate(1, 254000, -1));
    EXPECT_EQ(tally.at(1).outcome, ScanOutcome::Late);
    // Measured from the time the station was asked: 254000 - 1000.
    EXPECT_EQ(tally.at(1).us, 253000);
    EXPECT_FALSE(tally.CreditLate(1, 300000, -1)) << "already found";

    EXPECT_FALSE(tally.CreditLate(5, 300000, -1)) << "never asked";
    EXPECT_EQ(tally.at(5).outcome, ScanOutcome::NoAnswer);

    tally.Asked(2, 1000);
    // A garbled answer does not settle the station, so it still owes a whole one and can be
    // credited below.
    tally.Garbled(2, 11);
    EXPECT_TRUE(tally.CreditLate(2, 5000, 2)) << "a garbled answer, then a whole one";
    EXPECT_EQ(tally.at(2).exception, 2);

    tally.Asked(3, 1000);
    tally.Answered(3, 3000, -1, 1);
    // Damaged bytes after a good answer must not take the station off the list of those found.
    tally.Garbled(3, 11);
    EXPECT_EQ(tally.at(3).outcome, ScanOutcome::Answered) << "found stays found";
    EXPECT_FALSE(tally.CreditLate(3, 9000, -1));
}

}  // namespace
}  // namespace host
