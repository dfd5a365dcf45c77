#include "input/options.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

#include "input/address_rules.h"
#include "input/endpoints.h"
#include "input/number_text.h"
#include "vexolan/vexolan.h"

namespace host {
namespace {

// Message pieces joined without a temporary for every '+'.
template <typename... Parts>
std::string Concat(const Parts&... parts) {
    std::string text;
    (text.append(parts), ...);
    return text;
}

bool ParseStationRange(const std::string& text, int* first, int* last) {
    const size_t dash = text.find('-');
    int64_t a = 0;
    int64_t b = 0;
    if (dash == std::string::npos) {
        if (!ParseWhole(text, &a)) return false;
        b = a;
    } else if (!ParseWhole(text.substr(0, dash), &a) || !ParseWhole(text.substr(dash + 1), &b)) {
        return false;
    }
    if (a < 1 || b > 255 || a > b) return false;
    *first = static_cast<int>(a);
    *last = static_cast<int>(b);
    return true;
}

// --rts-delay BEFORE,AFTER in microseconds, each 0..100000 (the kernel's
// serial core takes at most 100 ms).
bool ParseRtsDelay(const std::string& text, int* beforeUs, int* afterUs, std::string* why) {
    constexpr int kLongestUs = 100000;
    const size_t comma = text.find(',');
    const std::string parts[2] = {text.substr(0, comma),
                                  comma == std::string::npos ? "" : text.substr(comma + 1)};
    int values[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        if (!ParseWholeIn(parts[i], 0, kLongestUs, &values[i])) {
            *why = "'" + text + "' is not BEFORE,AFTER in microseconds, each 0..100000";
            return false;
        }
    }
    *beforeUs = values[0];
    *afterUs = values[1];
    return true;
}

// What needs the whole command line: the requests against the station mode,
// the frame format and the block size.
std::string CheckRun(const Options& o, std::vector<std::string>* notes) {
    // A Modbus read carries at most 125 registers (or 2000 bits, 250 bytes).
    if (!o.privateFormat && o.blockSize > 125) {
        return "--block-size: " + std::to_string(o.blockSize) +
               " is more than a Modbus request may carry (125 registers)";
    }
    const RequestRules rules = o.Rules();
    std::string why;
    for (const WriteRequest& w : o.writes) {
        if (!CheckWrite(rules, w, &why, notes)) return Concat("--write \"", w.asTyped, "\": ", why);
    }
    for (const ReadOnceRequest& r : o.readOnces) {
        if (!CheckReadOnce(rules, r, &why, notes)) {
            return Concat("--read-once \"", r.asTyped, "\": ", why);
        }
    }
    if (o.scanFirst >= 0) {
        if (!o.varsFile.empty() || !o.writes.empty() || !o.readOnces.empty()) {
            return "--scan-stations runs alone: leave out --vars, --write and --read-once";
        }
        int offset = 0;
        if (!ParseAddressAs(rules.addressing, o.scanArea, o.scanAddress, &offset, &why) ||
            !CheckWireSpan(rules, o.scanArea, offset, 1, false, &why)) {
            return "--scan-address: " + why;
        }
    }
    return "";
}

// Every option: what it takes, its bounds, and where it goes.
struct OptionTable {
    struct IntOption {
        int64_t lo, hi;
        std::function<void(int64_t)> set;
    };
    // Options with a text value: each returns what is wrong with it, or "".
    using TextOption = std::function<std::string(const std::string&)>;

    explicit OptionTable(ParseResult& result);
    OptionTable(const OptionTable&) = delete;
    OptionTable& operator=(const OptionTable&) = delete;

    std::map<std::string, IntOption> ints;
    std::map<std::string, bool*> flags;
    std::map<std::string, TextOption> texts;
    bool rtsDelayGiven = false;
    // Requests as typed: their addresses read as --protocol-addresses says,
    // which may come after them.
    std::vector<std::string> writeTexts;
    std::vector<std::string> readOnceTexts;
    bool probeShareGiven = false;
};

OptionTable::OptionTable(ParseResult& result) {
    Options& o = result.options;

    const auto toInt = [](int* field) {
        return [field](int64_t v) { *field = static_cast<int>(v); };
    };
    ints = {
        {"--baud", {50, 4000000, toInt(&o.baud)}},
        {"--stop-bits", {1, 2, toInt(&o.stopBits)}},
        {"--block-size", {1, 2000, toInt(&o.blockSize)}},
        {"--station", {0, 255, toInt(&o.station)}},
        {"--retries",
         {0, 1000, [&](int64_t v) { o.retries = o.scanRetries = static_cast<int>(v); }}},
        {"--origin-tag", {INT32_MIN, INT32_MAX, toInt(&o.originTag)}},
        {"--run-mode", {INT32_MIN, INT32_MAX, toInt(&o.runMode)}},
        {"--callback-tag", {INT32_MIN, INT32_MAX, toInt(&o.callbackTag)}},
        {"--timeout", {1, 600000, toInt(&o.timeoutMs)}},
        {"--late-guard", {0, 600000, toInt(&o.lateGuardMs)}},
        {"--turnaround", {0, 60000, toInt(&o.turnaroundMs)}},
        {"--gap", {0, 10000000, [&](int64_t v) { o.gapUs = v; }}},
        {"--silence", {0, 10000000, [&](int64_t v) { o.silenceUs = v; }}},
        {"--poll-interval", {1, 600000, toInt(&o.pollIntervalMs)}},
        {"--scan-period", {0, 3600000, toInt(&o.scanPeriodMs)}},
        {"--refresh", {0, 3600000, toInt(&o.refreshMs)}},
        {"--cycles", {0, INT64_MAX, [&](int64_t v) { o.cycles = v; }}},
        {"--scan-area", {0, 5, toInt(&o.scanArea)}},
        {"--probe-share",
         {0, 100,
          [&](int64_t v) {
              o.probeSharePct = static_cast<int>(v);
              probeShareGiven = true;
          }}},
        {"--rest-cap", {1, kVexolanMaxRestCapPasses, toInt(&o.restCap)}},
    };
    flags = {
        {"--multi-station", &o.multiStation},
        {"--private", &o.privateFormat},
        {"--protocol-addresses", &o.protocolAddresses},
        {"--registers-as-16", &o.registersAs16},
        {"--coils-as-15", &o.coilsAs15},
        {"--trace", &o.trace},
        {"--allow-giveups", &o.allowGiveups},
        {"--rs485", &o.rs485},
        {"--fixed-timeout", &o.fixedTimeout},
        {"--http-writes", &o.httpWrites},
        {"--no-rest", &o.noRest},
        {"--no-hole-learning", &o.noHoleLearning},
        {"--scan-no-identity", &o.scanNoIdentity},
        {"--help", &result.helpRequested},
        {"-h", &result.helpRequested},
        {"--version", &result.versionRequested},
    };
    texts = {
        {"--library",
         [&](const std::string& v) {
             o.library = v;
             return std::string();
         }},
        {"--vars",
         [&](const std::string& v) {
             // One run polls one file; a second would silently stand for
             // the first.
             if (!o.varsFile.empty()) {
                 return "given twice ('" + o.varsFile + "' and '" + v +
                        "'): a run polls one variable file; join them into one";
             }
             o.varsFile = v;
             return std::string();
         }},
        {"--device",
         [&](const std::string& v) {
             o.device = v;
             return std::string();
         }},
        {"--events",
         [&](const std::string& v) {
             o.eventsFile = v;
             return std::string();
         }},
        {"--tcp",
         [&](const std::string& v) {
             TcpAddress address;
             std::string why;
             if (!ParseTcpAddress(v, &address, &why)) return why;
             o.tcp = address;
             // A device there answers Modbus TCP, not the RTU frames --tcp
             // sends, and keeps silent.
             if (address.port == "502") {
                 result.notes.push_back(
                     "--tcp " + v +
                     ": port 502 is Modbus TCP's; an Ethernet PLC or a Modbus TCP gateway "
                     "needs --modbus-tcp (--tcp sends RTU frames, for serial device servers)");
             }
             return std::string();
         }},
        {"--modbus-tcp",
         [&](const std::string& v) {
             TcpAddress address;
             std::string why;
             if (!ParseModbusTcpAddress(v, &address, &why)) return why;
             o.modbusTcp = address;
             return std::string();
         }},
        {"--rts-delay",
         [&](const std::string& v) {
             std::string why;
             if (!ParseRtsDelay(v, &o.rtsBeforeUs, &o.rtsAfterUs, &why)) return why;
             rtsDelayGiven = true;
             return std::string();
         }},
        {"--parity",
         [&](const std::string& v) {
             if (v.size() != 1 || std::strchr("NEOneo", v[0]) == nullptr) {
                 return "'" + v + "' is not N, E or O";
             }
             o.parity = static_cast<char>(std::toupper(static_cast<unsigned char>(v[0])));
             return std::string();
         }},
        {"--format",
         [&](const std::string& v) {
             const std::map<std::string, OutputFormat> names = {{"table", OutputFormat::Table},
                                                                {"csv", OutputFormat::Csv},
                                                                {"jsonl", OutputFormat::Jsonl}};
             const auto it = names.find(v);
             if (it == names.end()) return "'" + v + "' is not table, csv or jsonl";
             o.format = it->second;
             return std::string();
         }},
        {"--duration",
         [&](const std::string& v) {
             // Finite and at most about 31 years: the timer counts microseconds in 64 bits.
             // Seconds may have a fraction, so they are decimal only: 0x10 is refused.
             if (!ParseDecimal(v, &o.durationS) || o.durationS < 0 || o.durationS > 1e9) {
                 return "'" + v + "' is not a decimal number of seconds (0..1e9)";
             }
             return std::string();
         }},
        {"--write",
         [&](const std::string& v) {
             writeTexts.push_back(v);
             return std::string();
         }},
        {"--read-once",
         [&](const std::string& v) {
             readOnceTexts.push_back(v);
             return std::string();
         }},
        {"--scan-stations",
         [&](const std::string& v) {
             if (!ParseStationRange(v, &o.scanFirst, &o.scanLast)) {
                 return "'" + v + "' is not FIRST-LAST with stations 1..255";
             }
             return std::string();
         }},
        {"--http",
         [&](const std::string& v) {
             ListenAddress address;
             std::string why;
             if (!ParseListenAddress(v, &address, &why)) return why;
             o.httpAddress = address;
             return std::string();
         }},
        {"--scan-address",
         [&](const std::string& v) {
             o.scanAddress = QString::fromStdString(v);
             return std::string();
         }},
    };
}

}  // namespace

ParseResult ParseOptions(int argc, char** argv) {
    ParseResult result;
    Options& o = result.options;
    OptionTable table(result);
    const auto& [ints, flags, texts, rtsDelayGiven, writeTexts, readOnceTexts, probeShareGiven] =
        table;
    auto fail = [&](const std::string& what) {
        result.error = what;
        return result;
    };

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool hasValue = false;
        const size_t eq = arg.find('=');
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
            hasValue = true;
        }
        if (auto flag = flags.find(arg); flag != flags.end()) {
            if (hasValue) return fail(arg + " takes no value");
            *flag->second = true;
            continue;
        }
        const auto intOption = ints.find(arg);
        const auto textOption = texts.find(arg);
        if (intOption == ints.end() && textOption == texts.end()) {
            return fail("unknown option '" + arg + "' (see --help)");
        }
        if (!hasValue) {
            if (i + 1 >= argc) return fail(arg + " needs a value");
            value = argv[++i];
        }
        if (intOption != ints.end()) {
            int64_t v = 0;
            if (!ParseWhole(value, &v)) return fail(Concat(arg, ": '", value, "' is not a number"));
            if (v < intOption->second.lo || v > intOption->second.hi) {
                return fail(Concat(arg, ": ", value, " is outside ",
                                   std::to_string(intOption->second.lo), "..",
                                   std::to_string(intOption->second.hi)));
            }
            intOption->second.set(v);
        } else if (const std::string why = textOption->second(value); !why.empty()) {
            return fail(Concat(arg, ": ", why));
        }
    }
    // --version still takes --library into account.
    if (result.helpRequested || result.versionRequested) return result;
    for (const std::string& v : writeTexts) {
        WriteRequest w;
        std::string why;
        if (!ParseWrite(v, &w, &why, o.addressing()))
            return fail(Concat("--write: \"", v, "\": ", why));
        o.writes.push_back(w);
    }
    for (const std::string& v : readOnceTexts) {
        ReadOnceRequest r;
        std::string why;
        if (!ParseReadOnce(v, &r, &why, o.addressing())) {
            return fail(Concat("--read-once: \"", v, "\": ", why));
        }
        o.readOnces.push_back(r);
    }
    if (!o.device.empty() + o.tcp.has_value() + o.modbusTcp.has_value() != 1) {
        return fail("give one of --device PATH, --tcp HOST:PORT or --modbus-tcp HOST:PORT");
    }
    if (o.privateFormat && o.modbusTcp) {
        return fail(
            "--modbus-tcp carries Modbus frames only; private frames (--private) need "
            "--device or --tcp");
    }
    if (o.privateFormat && (o.registersAs16 || o.coilsAs15)) {
        return fail(std::string(o.registersAs16 ? "--registers-as-16" : "--coils-as-15") +
                    " chooses a Modbus function; private frames (--private) have none");
    }
    if (o.privateFormat && o.protocolAddresses) {
        return fail(
            "--protocol-addresses are Modbus addresses; private frames (--private) have none");
    }
    if (o.rs485 && o.device.empty()) return fail("--rs485 needs a serial --device");
    if (rtsDelayGiven && !o.rs485) return fail("--rts-delay needs --rs485");
    if (probeShareGiven && o.restCap > 0) {
        return fail("give one of --probe-share PCT (the cap follows the bus) or --rest-cap N");
    }
    if (o.httpWrites && !o.httpAddress) return fail("--http-writes needs --http");
    if (o.httpAddress && o.scanFirst >= 0) {
        return fail("--http shows a polling run, not a station scan (--scan-stations)");
    }
    if (const std::string why = CheckRun(o, &result.notes); !why.empty()) return fail(why);
    return result;
}

namespace {

// The help's {name}s filled with the defaults a run starts from, so the
// help cannot tell another default than the one taken. A name without a
// value is a slip in the help text: the build, which makes the man page from
// --help, stops on it.
std::string WithDefaults(const std::string& help) {
    const Options d;
    char duration[32];
    std::snprintf(duration, sizeof duration, "%g", d.durationS);
    const std::map<std::string, std::string> values = {
        {"baud", std::to_string(d.baud)},
        {"parity", std::string(1, d.parity)},
        {"stopBits", std::to_string(d.stopBits)},
        {"blockSize", std::to_string(d.blockSize)},
        {"station", std::to_string(d.station)},
        {"retries", std::to_string(d.retries)},
        {"originTag", std::to_string(d.originTag)},
        {"runMode", std::to_string(d.runMode)},
        {"callbackTag", std::to_string(d.callbackTag)},
        {"restCap", std::to_string(kVexolanDefaultRestCapPasses)},
        {"probeShare", std::to_string(d.probeSharePct)},
        {"timeoutMs", std::to_string(d.timeoutMs)},
        {"turnaroundMs", std::to_string(d.turnaroundMs)},
        {"pollIntervalMs", std::to_string(d.pollIntervalMs)},
        {"scanPeriodMs", std::to_string(d.scanPeriodMs)},
        {"scanArea", std::to_string(d.scanArea)},
        {"scanAddress", d.scanAddress.toStdString()},
        {"refreshMs", std::to_string(d.refreshMs)},
        {"cycles", std::to_string(d.cycles)},
        {"durationS", duration},
    };
    std::string text;
    size_t from = 0;
    for (size_t open = help.find('{'); open != std::string::npos; open = help.find('{', from)) {
        const size_t close = help.find('}', open);
        const auto value = close == std::string::npos
                               ? values.end()
                               : values.find(help.substr(open + 1, close - open - 1));
        if (value == values.end()) {
            std::fprintf(stderr, "help text: no default for '%s'\n", help.substr(open, 24).c_str());
            std::abort();
        }
        text.append(help, from, open - from).append(value->second);
        from = close + 1;
    }
    return text.append(help, from, std::string::npos);
}

}  // namespace

// The man page is made from this text by help2man, which reads an option as
// two spaces, the option line, a gap of two spaces or a new line, and its
// text in one column below; a heading ends in ':'; a note stands at the left
// margin with a blank line after it. tests/man checks the page.
std::string HelpText(const char* program) {
    std::string text = "Usage: ";
    text += program;
    text += WithDefaults(R"( (--device PATH | --tcp HOST:PORT | --modbus-tcp HOST[:PORT]) [options]

Drives the Vexolan PLC driver (libvexolan.so) as an HMI runtime does: loads the
library, owns the serial link and its timing, polls the screen variables and
shows their values.

Driver library:
  --library PATH        libvexolan.so to load (default: next to this program,
                        then ../lib, then the build tree)

Serial line:
  --device PATH         serial device or pty
  --tcp HOST:PORT       instead of --device: the same RTU frames over TCP to
                        a serial device server or gateway ([IPv6]:PORT);
                        reconnects as a serial line reopens; the line
                        settings below are the server's serial side
  --modbus-tcp HOST[:PORT]
                        instead of --device: Modbus TCP to an Ethernet PLC
                        or a Modbus TCP to RTU gateway (port 502 unless
                        given; [IPv6] or [IPv6]:PORT); the station is the unit id, an answer counts
                        only with its request's transaction id, so no late
                        guard is needed (default 0); station 0 is sent and
                        not answered; reconnects with back-off; Modbus
                        frames only (no --private)
  --baud B              baud rate, any from 50 to 4000000 the adapter takes
                        (default {baud}); one outside termios' table is set
                        as the number itself, and refused at opening when the
                        adapter cannot run it
  --parity N|E|O        parity (default {parity})
  --stop-bits 1|2       stop bits (default {stopBits})
  --rs485               put the port into the kernel's RS-485 mode (RTS
                        raised while sending); most USB adapters switch
                        direction themselves and need no option
  --rts-delay BEFORE,AFTER
                        with --rs485: RTS delays in microseconds, 0..100000
                        (the kernel counts whole milliseconds, rounding up)

Driver settings:
  --block-size N        largest request: words, or bytes of bits (default {blockSize};
                        at most 125 in Modbus frames)
  --station N           station in single-station mode, default station of
                        variables and requests (default {station}); a variable or
                        request naming another station is refused unless
                        --multi-station is given
  --retries N           failed answers tolerated per frame (default {retries}; a
                        station scan asks each station once unless given)
  --multi-station       each variable names its own station (default off)
  --private             private framed requests instead of Modbus RTU
  --protocol-addresses  addresses in the variable file, --write, --read-once,
                        --scan-address and the browser view are the device's
                        own, counted from 0 as on the wire (as mbpoll -0
                        and a device's register map give them): area 0
                        discrete inputs, 1 coils, 3 input registers, 4
                        holding registers, each a plain number 0..65535;
                        areas 2 and 5 are refused; every output shows these
                        addresses (default off: offsets, see below)
  --registers-as-16     every register write as function 16, a write of one
                        word too (default: one word as function 6), for a
                        device that lacks function 6
  --coils-as-15         the coils of a write as function 15 requests of up
                        to 8 times --block-size coils each (default: each
                        coil as its own function 5), for a device that lacks
                        function 5; the echo of either carries no value, so
                        a write that may have taken another's echo is read
                        back (see --late-guard)
  --origin-tag N        origin tag (default {originTag})
  --run-mode N          2 = writes go to the PLC; other = image only (default {runMode})
  --callback-tag N      first argument of the one-shot read callback (default {callbackTag})
  --no-rest             poll a station that does not answer on every pass, each
                        block through all its retries, as a runtime without
                        the poll policy does (default: it rests, see below)
  --no-hole-learning    keep reading a merged block whole while it draws
                        exception 2 or 3, as a runtime without the poll policy
                        does (default: its holes are learned, see below)
  --probe-share PCT     the rest cap follows the bus: probing the resting
                        stations takes at most PCT % of the line's time,
                        from the measured pass and a probe's cost (time-out
                        and quiet time), set again as both change; 0..100
                        (default {probeShare})
  --rest-cap N          a fixed rest cap of N passes instead, 1..65536 (the
                        driver's own default is {restCap})

The poll policy is on by default; the banner says what the driver does. A
station whose block is given up with nothing received rests: its blocks are
skipped for 1, 2, 4 ... up to the rest cap's passes, then one block goes out as a probe,
and any answer ends the rest; writes and one-shot reads to it go out once
and are given up at once when it stays silent. A station that has not
answered since the start is asked once a pass, not through its retries,
until its first answer. A merged block that draws exception 2 (illegal data
address) or 3 is split into its variables; one that draws it alone twice in
a row is a bad address, polled only every rest cap's passes. An exception answer
drops no waiting write or one-shot read of the station: a write or one-shot
read that draws one is given up alone (2 or 3 at once, others after their
retries).

Timing:
  --timeout MS          wait for the first byte of an answer (default {timeoutMs}); the
                        least of every station's: a station's time-out
                        covers 1.5 times the 90th percentile of its last
                        64 answer times, late answers included, and comes
                        down again as they do (at most 10 times MS)
  --fixed-timeout       keep every station's time-out at --timeout
  --turnaround MS       after a broadcast (a write to station 0, which no
                        station answers) keep the line quiet this long
                        before the next frame, so that every station has
                        executed it and listens again (default
                        {turnaroundMs}; counted in the bus budget)
  --late-guard MS       private format only (Modbus RTU keeps each
                        station's owed answers instead, see below; Modbus
                        TCP has transaction ids): after an answer that did
                        not come whole, listen this
                        long and throw away what arrives before the next
                        request: an answer that comes up to time-out + guard
                        late is not taken for the next request's, and says
                        how late the station answers. An answer later than
                        that can be taken for another request's answer of the
                        same shape; so the guard of a station doubles from
                        its second time-out in a row that it heard nothing
                        after, when the station answered in between (up to
                        4 times MS), an answer that may be such an answer is
                        not shown, and a write whose echo may be one is read
                        back before it is reported
                        (default: the time-out; 0 turns it off). None with
                        --modbus-tcp, whatever MS: a late answer carries an
                        old transaction id there and is dropped
  --gap US              end of an answer: silence after its last byte
                        (default 1.5 characters, at least 20000)
  --silence US          quiet time between frames (default 3.5 characters,
                        1750 above 19200 baud; 0 allowed for ptys)
  --poll-interval MS    pause when the driver has nothing to send (default {pollIntervalMs})
  --scan-period MS      start a pass over the cyclic blocks at most every MS,
                        so a shared line is not flooded; writes and one-shot
                        reads are not held back (default {scanPeriodMs}: back to back)

Variables and requests:
  --vars FILE           screen variables, one a line (see below)
  --write "AREA ADDRESS V[,V...] [STATION] [TYPE]"
                        write at start (repeatable), e.g. "4 0 3.14159 f32";
                        areas 1, 2, 4 and 5 can be written
  --read-once "AREA ADDRESS COUNT [STATION] [TYPE]"
                        one-shot read at start (repeatable); without --vars
                        the run ends when its requests have finished

A line of the variable file is NAME AREA ADDRESS COUNT [STATION] [TYPE];
'#' starts a comment. Areas 0, 1, 2 hold bits: ADDRESS is byte.bit, COUNT
in bits. Areas 3, 4, 5 hold words: ADDRESS is an even byte number (word =
byte / 2), COUNT in words. Addresses are offsets: the driver sends
reference numbers, so area 4 address 0 is holding register 40001 on the
wire. TYPE says how words read: u16 (default), i16, hex, u32, i32, f32
(high word first), u32le, i32le, f32le (low word first), ascii (two
characters a word); 32-bit types need an even COUNT; bit areas show bits.

Numbers, wherever typed (options, the variable file, requests, the browser
view): decimal, a leading zero changes nothing (010 is ten); hexadecimal
only with 0x (0x1F); seconds and f32 values take a fraction and are
decimal only; values of the hex type are hexadecimal digits, 0x or not.

Station scan:
  --scan-stations FIRST-LAST
                        instead of polling: one read to each station, and a
                        list of who answered (exception names, answer times);
                        exit 0 when any answered. Every answer counts for the
                        station whose number it carries: one that comes after
                        its time-out, while the next station is asked, is
                        "answered late" and that next station is asked again,
                        so no late guard is kept and a silent station costs
                        one time-out. A device heard but not understood (its
                        check or length wrong) is "garbled", not "no answer".
                        A silent station is asked again only with --retries.
                        Each station found is asked who it is (Modbus: read
                        device identification, then report server id); its
                        vendor, product and revision are shown where it gives
                        them, nothing where it refuses
  --scan-area A         area of the scan's read (default {scanArea})
  --scan-address X      address of the scan's read (default {scanAddress}: 40001;
                        with --protocol-addresses holding register 0)
  --scan-no-identity    ask the stations found nothing more: the reads alone

Screen:
  --format table|csv|jsonl
                        how rows are shown (default table; a table is
                        redrawn in place on a terminal, one line per refresh
                        otherwise; csv and jsonl give the rows that changed)
  --refresh MS          screen refresh (default {refreshMs}; 0 = final values only)
  --trace               every frame both ways in hex, on stderr, with its
                        time, Modbus exception replies named
  --events FILE         events to FILE, in the --format's form, instead of
                        with the rows

Each variable has a quality: never read until its blocks have been
answered, good (with the age of its last good answer), stale after a
give-up of its block until the next good answer ("stale, station resting"
while its station rests; "stale, link down" for every variable at once
when the link goes down, the age counting on), bad address (with the
exception's name) when the driver has learned that the PLC does not have
its address; no value is shown for a bad address.
Every record carries its ISO 8601 time. Events (write outcomes, one-shot
reads, give-ups, link down and up) go where the rows go: one JSON object a
line with jsonl ("type" names it), csv rows with csv (one header for rows
and events, which begins
time,type,name,area,address,station,count,valueType,values,raw,quality
and goes on with reason,age and the events' columns), lines of text with
table, below the table when it is redrawn in place.

Browser view (a live view of the run in the browser):
  --http [ADDRESS:]PORT
                        serve the view at http://ADDRESS:PORT/ (default
                        address 127.0.0.1); on any other address every
                        request needs the token printed at start
  --http-writes         allow writes from the page and the JSON API (off by
                        default; one-shot reads are always allowed)

Run:
  --cycles N            stop after N passes over the cyclic blocks, once the
                        writes and one-shot reads have finished (default {cycles}:
                        no limit)
  --duration S          stop after S seconds (default {durationS}: no limit)
  --allow-giveups       exit 0 even when transactions were given up
  --version             the version, and the driver library it would load

SIGINT/SIGTERM stop the run; a summary and the final value of every
variable follow.

Exit status:
  0  no transaction was given up and every write was accepted by the driver
     (a broadcast write, to station 0, counts as sent: no station answers it)
  1  transactions were given up, a write or one-shot read was dropped after
     a give-up, or a write was not confirmed by its read-back (all unless
     allowed by --allow-giveups); a write was refused; or a write or
     one-shot read was unfinished when the run ended, allowed or not
     (a station scan: no station answered)
  2  the command line is refused (an option, a --write or a --read-once)
  3  something named could not be used: the library does not load (also
     for --version), the device, the variable file or the --events file
     cannot be opened, the --http address cannot be taken
  4  a line of the variable file is refused (the message names FILE:LINE),
     whatever the rule: its form, its address, its station
)");
    return text;
}

}  // namespace host
