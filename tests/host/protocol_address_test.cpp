// Protocol addresses (--protocol-addresses): the device's own numbers,
// mapped to the driver's elements through the 16-bit address field, and the
// requests that would run past 65535 back to 0, which are refused with the
// line or request named.
#include "input/protocol_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drive/event_log.h"
#include "input/address_rules.h"
#include "input/endpoints.h"
#include "input/options.h"
#include "input/requests.h"
#include "vexolan/vexolan.h"

namespace {

using host::Addressing;

TEST(ProtocolAddress, EveryAddressOfTheFourTablesHasOneElement) {
    // An element's protocol address is the table's first reference number plus the element, cut to
    // 16 bits. The element of address 0 is therefore 65536 less that number: 65536 - 40001 = 25535
    // for holding registers, and 65536 - 1 = 65535 for coils.
    struct Row {
        int area;
        int zero;  // the element of protocol address 0
    } rows[] = {{kVexolanInputBits, 55535},
                {kVexolanCoils, 65535},
                {kVexolanInputRegisters, 35535},
                {kVexolanHoldingRegisters, 25535}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.area);
        EXPECT_EQ(host::ProtocolElement(row.area, 0), row.zero);
        std::vector<bool> seen(static_cast<size_t>(VexolanAreaElements(row.area)), false);
        // Walks the whole 16-bit range, so a wrap at the wrong place in a table shows up either as
        // an element outside the area or as one met twice.
        for (int p = 0; p <= 65535; ++p) {
            const int element = host::ProtocolElement(row.area, p);
            // This has to be an ASSERT and has to come first: the element indexes seen on the next
            // line, and one outside the area would read past the vector.
            ASSERT_TRUE(VexolanInArea(row.area, element)) << p;
            ASSERT_FALSE(seen[static_cast<size_t>(element)]) << p;
            seen[static_cast<size_t>(element)] = true;
            // The address field the driver fills: base + element, low 16 bits.
            ASSERT_EQ((VexolanAreaWireOf(row.area).readBase + element) & 0xFFFF, p);
            // The way back must give the same number, since addresses shown to the user are
            // derived from elements.
            ASSERT_EQ(host::ProtocolAddressOf(row.area, element), p);
        }
    }
}

TEST(ProtocolAddress, ParsesPlainNumbersOfTheFourTablesOnly) {
    // The offsets follow from the table's first number: 0x10 is 16, and 16 + 25535 = 25551; input
    // register 65535 is 65535 - 30001 = 35534. A bit form such as 2.1 is refused because a
    // protocol address is one plain number, and areas 2 and 5 because no single table stands
    // behind them.
    struct Row {
        int area;
        const char* text;
        int offset;  // -1: refused
        const char* why;
    } rows[] = {
        {4, "0", 25535, ""},
        {4, "40001", 0, ""},
        {4, "0x10", 25551, ""},
        {1, "0", 65535, ""},
        {1, "1", 0, ""},
        {0, "10001", 0, ""},
        {3, "65535", 35534, ""},
        {4, "65536", -1, "0..65535"},
        {4, "2.1", -1, "holding register number"},
        {1, "0.1", -1, "coil number"},
        {2, "0", -1, "reads one table and writes another"},
        {5, "0", -1, "reads one table and writes another"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.area) + " " + row.text);
        int offset = -1;
        std::string why;
        const bool ok =
            host::ParseAddressAs(Addressing::Protocol, row.area, row.text, &offset, &why);
        EXPECT_EQ(ok, row.offset >= 0) << why;
        if (ok) {
            EXPECT_EQ(offset, row.offset);
        } else {
            // For a refusal only a fragment of the message is compared, so its wording may change
            // around the part that tells the user what was wrong.
            EXPECT_NE(why.find(row.why), std::string::npos) << why;
        }
    }
}

TEST(ProtocolAddress, RequestsThatRunPast65535AreRefused) {
    // Two limits meet here. The address field wraps after 65535, and the driver's area ends
    // elsewhere: word 65535 of the holding registers is 40001 + 65535 - 65536 = 40000. For coils,
    // address 65529 is element 65528, the first bit of byte 8191, whose eight bits are
    // 65529..65535 and then 0. A read of any of them needs that whole byte, while 65528 is the
    // last bit of the byte before it.
    struct Row {
        int area;
        int protocol;
        int count;
        bool write;
        bool ok;
        const char* why;
    } rows[] = {
        {4, 65535, 1, false, true, ""},
        {4, 65534, 2, true, true, ""},
        {4, 65535, 2, false, false, "run past 65535 back to 0"},
        {4, 65535, 2, true, false, "run past 65535 back to 0"},
        // The driver's area ends at word 65535, protocol address 40000.
        {4, 40000, 1, false, true, ""},
        {4, 40000, 2, false, false, "start a second variable or request at 40001"},
        {3, 30000, 2, false, false, "start a second variable or request at 30001"},
        // Bits are read in whole bytes from the first bit of a byte, which
        // on the wire sits at 65529 for the last byte below 0.
        {1, 65528, 1, false, true, ""},
        {1, 65529, 1, false, false, "65529..65535 and 0 cannot be read"},
        {1, 0, 1, false, false, "65529..65535 and 0 cannot be read"},
        {0, 0, 1, false, false, "cannot be read"},
        // The bit area's last byte holds eight bits more: 10001..10008 again.
        {0, 10000, 9, false, true, ""},
        {0, 10000, 10, false, false, "start a second variable or request at 10001"},
        // A write of coils goes from its own first coil.
        {1, 0, 1, true, true, ""},
        {1, 65535, 1, true, true, ""},
        {1, 65535, 2, true, false, "run past 65535 back to 0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.area) + " " + std::to_string(row.protocol) + " x" +
                     std::to_string(row.count) + (row.write ? " write" : " read"));
        // CheckProtocolSpan takes the driver's element, not the protocol address, so each row goes
        // through the same conversion as a parsed request.
        const int offset = host::ProtocolElement(row.area, row.protocol);
        std::string why;
        EXPECT_EQ(host::CheckProtocolSpan(row.area, offset, row.count, row.write, &why), row.ok)
            << why;
        if (!row.ok) {
            EXPECT_NE(why.find(row.why), std::string::npos) << why;
        }
    }
}

TEST(ProtocolAddress, VariablesTheDriverMayMergeAcrossZeroAreRefused) {
    // Builds a span from a protocol address. The elements of 65535 and 0 are neighbours, so to the
    // driver two variables on either side of the wrap look close enough for one block, though no
    // single request can carry them.
    const auto span = [](int area, int protocol, int count, int line, int station = 1) {
        return host::ProtocolSpan{area, station, host::ProtocolElement(area, protocol), count,
                                  line};
    };
    struct Row {
        std::vector<host::ProtocolSpan> spans;
        int blockSize;
        const char* why;  // empty: taken
    } rows[] = {
        // 65534 and 0 are three words apart: a block of 3 would hold both.
        {{span(4, 65534, 1, 3), span(4, 100, 1, 5), span(4, 0, 1, 7)},
         32,
         "lines 3 and 7: holding registers 65534 and 0 of station 1"},
        {{span(4, 65534, 1, 3), span(4, 0, 1, 7)}, 3, "--block-size 2 or less"},
        {{span(4, 65534, 1, 3), span(4, 0, 1, 7)}, 2, ""},
        // Another station, another table: never one block.
        {{span(4, 65534, 1, 3), span(4, 0, 1, 7, 2)}, 32, ""},
        {{span(4, 65534, 1, 3), span(3, 0, 1, 7)}, 32, ""},
        {{span(3, 65500, 2, 1), span(3, 20, 4, 2)}, 125, "input registers 65500 and 20"},
        // Bit blocks start on a byte: 65521 below 0, 1 above it; a block of
        // 3 bytes from 65521 reaches 1, one of 2 does not.
        {{span(0, 65528, 1, 1), span(0, 1, 1, 2)}, 3, "lines 1 and 2"},
        {{span(0, 65528, 1, 1), span(0, 1, 1, 2)}, 2, ""},
    };
    for (const Row& row : rows) {
        std::string why;
        const bool ok = host::CheckProtocolBlocks(row.spans, row.blockSize, &why);
        // The trace comes after the call because why is filled only by it; set earlier it would
        // record an empty text.
        SCOPED_TRACE(why);
        EXPECT_EQ(ok, std::string(row.why).empty());
        if (!ok) {
            EXPECT_NE(why.find(row.why), std::string::npos);
        }
    }
}

// A give-up names the record's own first element: a piece of a split block
// carries the address text of the block's first variable, not its own.
TEST(EventAddress, NamesTheRecordsOwnElementInTheRunsAddressing) {
    // The text and the element disagree on purpose, so an event that copied addressText would show
    // 0 in both runs. Word 10 is byte address 20 in the driver's form and 40001 + 10 = 40011 as a
    // protocol address, where the event's offset stays at -1.
    VarRecord piece;
    piece.areaCode = kVexolanHoldingRegisters;
    piece.addressText = QStringLiteral("0");  // the block's first variable
    piece.address = 10;                       // the piece: word 10
    struct Row {
        Addressing addressing;
        const char* address;
        int offset;
    } rows[] = {{Addressing::Driver, "20", 10}, {Addressing::Protocol, "40011", -1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        const host::Event e = host::RecordEvent(host::EventType::GiveUp, piece,
                                                kVexolanGiveUpWrongLength, 2, row.addressing);
        EXPECT_EQ(e.address, QString::fromLatin1(row.address));
        EXPECT_EQ(e.offset, row.offset);
    }
}

// Runs the real option parser on a list of arguments. The program name goes in before the pointers
// are taken, as an insertion may move the strings; args is a copy of its own, so the pointers hold
// until the parser returns.
host::ParseResult Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "vexolan-host");
    std::vector<char*> argv;
    argv.reserve(args.size());
    for (std::string& a : args) argv.push_back(a.data());
    return host::ParseOptions(static_cast<int>(argv.size()), argv.data());
}

TEST(ProtocolAddress, AReferenceNumberLookalikeGetsANoteNotARefusal) {
    // A note is due only where the number would also make sense as a reference number of its own
    // table: 40100 gives 40100 - 40001 = 99, while 40000 lies below the first such number and
    // 50000 gets none either.
    struct Row {
        int area;
        const char* text;
        const char* note;  // empty: none
    } rows[] = {
        {4, "40001", "if it is a reference number (counted from 40001), the protocol address is 0"},
        {4, "40100", "the protocol address is 99"},
        {3, "30001", "the protocol address is 0"},
        {0, "10002", "the protocol address is 1"},
        {4, "40000", ""},
        {4, "50000", ""},
        {1, "1", ""},  // coils from 1 cannot be told from coils from 0
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const std::string note = host::ProtocolReferenceHint(row.area, row.text);
        if (std::string(row.note).empty()) {
            EXPECT_EQ(note, "");
        } else {
            EXPECT_NE(note.find(row.note), std::string::npos) << note;
        }
    }
    // The same hint through the command line: it arrives among the notes and leaves the error
    // empty, so the read still goes ahead with 40001 as the protocol address.
    const host::ParseResult r =
        Parse({"--device", "/dev/null", "--protocol-addresses", "--read-once", "4 40001 1"});
    EXPECT_EQ(r.error, "");
    ASSERT_EQ(r.notes.size(), 1U);
    EXPECT_NE(r.notes[0].find("protocol address is 0"), std::string::npos) << r.notes[0];
}

TEST(ProtocolAddressOptions, RequestsReadTheAddressingWhereverTheFlagStands) {
    // The addressing has to be known before any request's address becomes an element, even when
    // the flag is the last argument. Were it applied in passing, requests ahead of it would be
    // read in the driver's form.
    for (const bool flagFirst : {true, false}) {
        SCOPED_TRACE(flagFirst);
        std::vector<std::string> args = {"--device", "/dev/null",   "--write",
                                         "4 0 5",    "--read-once", "1 7 3"};
        args.insert(flagFirst ? args.begin() : args.end(), "--protocol-addresses");
        const host::ParseResult r = Parse(args);
        ASSERT_EQ(r.error, "");
        ASSERT_EQ(r.options.writes.size(), 1U);
        // Holding register 0 is element 25535. addressText keeps the driver's byte address, 2 x
        // 25535 = 51070, and shownAddress the number the user typed.
        EXPECT_EQ(r.options.writes[0].offset, 25535);
        EXPECT_EQ(r.options.writes[0].addressText, QStringLiteral("51070"));
        EXPECT_EQ(r.options.writes[0].shownAddress, QStringLiteral("0"));
        ASSERT_EQ(r.options.readOnces.size(), 1U);
        // Coil 7 is element 6, which the driver writes as byte 0, bit 6.
        EXPECT_EQ(r.options.readOnces[0].offset, 6);
        EXPECT_EQ(r.options.readOnces[0].addressText, QStringLiteral("0.6"));
        EXPECT_EQ(r.options.readOnces[0].shownAddress, QStringLiteral("7"));
    }
}

TEST(ProtocolAddressOptions, WhatTheModeCannotMeanIsRefused) {
    struct Row {
        std::vector<std::string> args;
        const char* why;
    } rows[] = {
        {{"--protocol-addresses", "--write", "5 0 1"}, "area 5 reads one table"},
        {{"--protocol-addresses", "--read-once", "4 65535 2"}, "run past 65535 back to 0"},
        {{"--protocol-addresses", "--private"}, "private frames (--private) have none"},
        {{"--protocol-addresses", "--scan-stations", "1-3", "--scan-area", "1", "--scan-address",
          "0"},
         "cannot be read"},
        // Without the mode the old forms stand.
        {{"--write", "4 65535 1"}, "odd"},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args = row.args;
        // A device is given in each row, so that its absence cannot be the reason for the refusal.
        args.insert(args.begin(), {"--device", "/dev/null"});
        const host::ParseResult r = Parse(args);
        SCOPED_TRACE(r.error);
        EXPECT_NE(r.error.find(row.why), std::string::npos);
    }
}

TEST(CommandLine, ASecondVariableFileIsRefusedNotTakenForTheFirst) {
    const host::ParseResult r =
        Parse({"--device", "/dev/null", "--vars", "a.vars", "--vars", "b.vars"});
    // Both names are in the message, so the user can see which of the two files to drop.
    EXPECT_NE(r.error.find("--vars: given twice ('a.vars' and 'b.vars')"), std::string::npos)
        << r.error;
}

TEST(ModbusTcpAddress, TheProtocolsPortUnlessGiven) {
    // Brackets are stripped from the host and are what lets an IPv6 address stand beside a port. A
    // colon with nothing after it is refused; it does not fall back to 502.
    struct Row {
        const char* text;
        const char* host;
        const char* port;  // null: refused
    } rows[] = {
        {"plc.example", "plc.example", "502"},
        {"10.0.0.7", "10.0.0.7", "502"},
        {"[fe80::1]", "fe80::1", "502"},
        {"10.0.0.7:5020", "10.0.0.7", "5020"},
        {"[fe80::1]:5020", "fe80::1", "5020"},
        {"fe80::1", nullptr, nullptr},  // a bare IPv6 address reads as a port
        {"", nullptr, nullptr},
        {"plc:", nullptr, nullptr},
        {"[]", nullptr, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        host::TcpAddress a;
        std::string why;
        const bool ok = host::ParseModbusTcpAddress(row.text, &a, &why);
        EXPECT_EQ(ok, row.port != nullptr) << why;
        if (ok) {
            EXPECT_EQ(a.host, row.host);
            EXPECT_EQ(a.port, row.port);
        }
    }
    // A serial device server has no port of its own.
    host::TcpAddress a;
    std::string why;
    // The same text is taken by ParseModbusTcpAddress above, so the default port must stay in that
    // function and not move into this one.
    EXPECT_FALSE(host::ParseTcpAddress("plc.example", &a, &why));
}

}  // namespace
