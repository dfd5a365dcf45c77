/*
 * Turns the command line into an Options value, or throws UsageError with the option's name in
 * front of the message. ParseOptions walks the arguments once, and helpers check the form and
 * range of numbers, lists and table addresses. Checks that involve several options wait until the
 * walk is over, so that --set may stand before the --stations it depends on. A request for help or
 * the version skips those later checks. HelpText states ranges and defaults in prose and has to
 * change along with the parser.
 */
#include "options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <set>

namespace plcsim {
namespace {

// Being noreturn, it lets callers go on without an else: ParseSeed dereferences its table right
// after the check, and ParseLateBusy ends without a return.
[[noreturn]] void Fail(const std::string& option, const std::string& what) {
    throw UsageError(option + ": " + what);
}

// Decimal or 0x-prefixed hexadecimal, within [lo, hi].
long long ParseInteger(const std::string& option, const std::string& text, long long lo,
                       long long hi) {
    // Also what a list with a stray comma ends in: "1,,2" and "1," both hand an empty item to this
    // function.
    if (text.empty()) Fail(option, "missing number");
    // More than two characters are needed, so a bare "0x" is read as decimal, stops at the 'x' and
    // is refused below. A leading zero has no meaning of its own: "010" is ten, because the base
    // is given as 10.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    // strtoll would take a sign or a leading space by itself. Looking at the text after the prefix
    // refuses "0x-5" as well as "-5".
    if (digits.empty() || digits[0] == '-' || digits[0] == '+' || digits[0] == ' ')
        Fail(option, "'" + text + "' is not a number");
    // strtoll sets errno on overflow but does not clear it on success, so an old value would make
    // a good number look bad.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(digits.c_str(), &end, hex ? 16 : 10);
    // A non-zero errno means the number does not fit a long long; a character left at end means
    // trailing text, as in "12ms".
    if (errno != 0 || *end != '\0') Fail(option, "'" + text + "' is not a number");
    // Both limits are allowed values. Callers rely on this check when they cast the result to int
    // or uint16_t.
    if (v < lo || v > hi)
        Fail(option,
             "'" + text + "' is out of range " + std::to_string(lo) + ".." + std::to_string(hi));
    return v;
}

double ParseReal(const std::string& option, const std::string& text, double lo, double hi) {
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // An empty text needs its own test, since end then points at the terminator just as after a
    // full parse. strtod also reads "inf" and "nan"; a NaN would slip through the range check
    // below, because both of its comparisons are false.
    if (text.empty() || errno != 0 || *end != '\0' || !std::isfinite(v))
        Fail(option, "'" + text + "' is not a number");
    if (v < lo || v > hi)
        Fail(option,
             "'" + text + "' is out of range " + std::to_string(lo) + ".." + std::to_string(hi));
    return v;
}

// Keeps the stations in the order given. Used for --stations and --mute alike, so both refuse 0
// and repeated numbers.
std::vector<int> ParseStations(const std::string& option, const std::string& text) {
    std::vector<int> out;
    std::set<int> seen;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        // Without a further comma the count is huge, and substr cuts it down to the rest of the
        // text.
        const std::string item = text.substr(start, comma - start);
        // Station 0 is the broadcast address, never a station of its own.
        const int s = static_cast<int>(ParseInteger(option, item, 1, 255));
        // Compares the numbers, not their spelling, so "1,0x1" is refused as a repeat.
        if (!seen.insert(s).second) Fail(option, "station " + item + " given twice");
        out.push_back(s);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

// [STATION/]TABLE:WIRE_ADDRESS=VALUE
Seed ParseSeed(const std::string& option, const std::string& text) {
    // For "3/hr:0x10=500" the station is 3, the rest is "hr:0x10=500", the address 16 and the
    // value 500. Without a slash the station stays unset, which stands for every station.
    Seed seed;
    std::string rest = text;
    const size_t slash = rest.find('/');
    if (slash != std::string::npos) {
        seed.station = static_cast<int>(ParseInteger(option, rest.substr(0, slash), 1, 255));
        rest = rest.substr(slash + 1);
    }
    const size_t colon = rest.find(':');
    const size_t eq = rest.find('=');
    // The order matters: the address is cut out between the two marks, so an '=' ahead of the ':'
    // would give a meaningless length.
    if (colon == std::string::npos || eq == std::string::npos || eq < colon)
        Fail(option, "'" + text + "' is not [STATION/]TABLE:WIRE_ADDRESS=VALUE");
    const std::optional<Table> table = TableFromName(rest.substr(0, colon));
    if (!table) Fail(option, "'" + rest.substr(0, colon) + "' is not a table (coil, di, ir, hr)");
    seed.table = *table;
    seed.address = static_cast<uint16_t>(
        ParseInteger(option, rest.substr(colon + 1, eq - colon - 1), 0, 65535));
    // A bit seed of 2 is refused here, although Station::Set would quietly store it as 1.
    const long long maxValue = IsBitTable(seed.table) ? 1 : 65535;
    seed.value = static_cast<uint16_t>(ParseInteger(option, rest.substr(eq + 1), 0, maxValue));
    return seed;
}

// CODE[,CODE...], Modbus function codes 1..127.
std::vector<int> ParseFunctions(const std::string& option, const std::string& text) {
    // Codes keep their order and may repeat. The upper limit of 127 leaves out the bit 0x80, which
    // marks an exception reply.
    std::vector<int> codes;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        codes.push_back(
            static_cast<int>(ParseInteger(option, text.substr(start, comma - start), 1, 127)));
        if (comma == std::string::npos) return codes;
        start = comma + 1;
    }
}

// [STATION/]TABLE:FROM-TO[,...], wire addresses, both ends included.
void ParseHoles(const std::string& option, const std::string& text, std::vector<Hole>& out) {
    // Items are added to out as they are read, so several --holes options build up one list. A
    // station prefix covers its own item only: in "2/hr:0-9,ir:5-5" the second hole is for every
    // station.
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        const std::string item = text.substr(start, comma - start);
        Hole hole;
        std::string rest = item;
        const size_t slash = rest.find('/');
        if (slash != std::string::npos) {
            hole.station = static_cast<int>(ParseInteger(option, rest.substr(0, slash), 1, 255));
            rest = rest.substr(slash + 1);
        }
        const size_t colon = rest.find(':');
        // Searching from the colon on finds the dash between the two addresses and not one in the
        // table part, so "h-r:1-2" is reported as a wrong table name. With no colon the start does
        // not matter, since the next check fails anyway.
        const size_t dash = rest.find('-', colon == std::string::npos ? 0 : colon);
        if (colon == std::string::npos || dash == std::string::npos)
            Fail(option, "'" + item + "' is not [STATION/]TABLE:FROM-TO");
        const std::optional<Table> table = TableFromName(rest.substr(0, colon));
        if (!table)
            Fail(option, "'" + rest.substr(0, colon) + "' is not a table (coil, di, ir, hr)");
        hole.table = *table;
        hole.from = static_cast<uint16_t>(
            ParseInteger(option, rest.substr(colon + 1, dash - colon - 1), 0, 65535));
        hole.to = static_cast<uint16_t>(ParseInteger(option, rest.substr(dash + 1), 0, 65535));
        // Equal ends are fine and make a hole of one cell, as both ends are included.
        if (hole.to < hole.from) Fail(option, "'" + item + "' ends before it starts");
        out.push_back(hole);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
}

LateBusy ParseLateBusy(const std::string& option, const std::string& text) {
    if (text == "ignore") return LateBusy::Ignore;
    if (text == "queue") return LateBusy::Queue;
    if (text == "serve") return LateBusy::Serve;
    Fail(option, "'" + text + "' is not a busy mode (ignore, queue or serve)");
}

}  // namespace

Options ParseOptions(int argc, char** argv) {
    Options o;
    // Kept apart from o.lateBusy until the walk is over: the default depends on whether
    // --listen-modbus-tcp is given, and that may come after --late.
    std::optional<LateBusy> lateBusy;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool inlineValue = false;
        if (arg.rfind("--", 0) == 0) {
            // Only the first '=' splits, so "--set=hr:5=7" becomes the option "--set" with the
            // value "hr:5=7". Short options are not split, which makes "-v=1" an unknown option.
            const size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg.resize(eq);
                inlineValue = true;
            }
        }
        // Gives the value of the current option, either the part after '=' or the following
        // argument. The second form moves i on, so a branch may call this just once. The following
        // argument is taken even if it starts with a dash: "--gap -1" fails on the range, not for
        // want of a value.
        auto next = [&]() -> std::string {
            if (inlineValue) return value;
            if (i + 1 >= argc) Fail(arg, "needs a value");
            return argv[++i];
        };
        // Called by the options without a value, so that "--no-live=0" is an error instead of
        // switching live data off.
        auto flag = [&]() {
            if (inlineValue) Fail(arg, "takes no value");
        };

        if (arg == "-h" || arg == "--help") {
            flag();
            o.help = true;
        } else if (arg == "--device") {
            o.device = next();
            // An empty value can come from "--device=" or from an empty argument. It has to be
            // refused, because an empty string later counts as the option not being given.
            if (o.device.empty()) Fail(arg, "empty path");
        } else if (arg == "--version") {
            flag();
            o.version = true;
        } else if (arg == "--listen-tcp" || arg == "--listen-modbus-tcp") {
            // Both spellings fill the same field, so a second one would silently replace the first
            // address and perhaps change the protocol.
            if (!o.listenTcp.empty())
                Fail(arg, "give one of --listen-tcp and --listen-modbus-tcp, once");
            o.listenTcp = next();
            // Remembers which spelling was used; the default for late replies and the check on
            // --corrupt and --truncate depend on it.
            o.modbusTcp = arg == "--listen-modbus-tcp";
            if (o.listenTcp.empty()) Fail(arg, "empty address");
        } else if (arg == "--pty") {
            o.ptyLink = next();
            if (o.ptyLink.empty()) Fail(arg, "empty path");
        } else if (arg == "--baud") {
            o.baud = static_cast<int>(ParseInteger(arg, next(), 1, 4000000));
        } else if (arg == "--parity") {
            const std::string p = next();
            if (p != "N" && p != "E" && p != "O") Fail(arg, "'" + p + "' is not N, E or O");
            o.parity = p[0];
        } else if (arg == "--stop-bits") {
            o.stopBits = static_cast<int>(ParseInteger(arg, next(), 1, 2));
        } else if (arg == "--stations") {
            // Replaces the whole list, so with two --stations options the last one counts, whereas
            // --set and --holes add to what is there.
            o.stations = ParseStations(arg, next());
        } else if (arg == "--set") {
            o.seeds.push_back(ParseSeed(arg, next()));
        } else if (arg == "--holes") {
            ParseHoles(arg, next(), o.holes);
        } else if (arg == "--refuse-functions") {
            o.refusedFunctions = ParseFunctions(arg, next());
        } else if (arg == "--no-live") {
            flag();
            o.live = false;
        } else if (arg == "--dump") {
            o.dumpFile = next();
            if (o.dumpFile.empty()) Fail(arg, "empty path");
        } else if (arg == "--pace") {
            o.paceBaud = static_cast<int>(ParseInteger(arg, next(), 1, 4000000));
        } else if (arg == "--gap") {
            o.gapMs = ParseReal(arg, next(), 0.01, 10000);
        } else if (arg == "-v" || arg == "--verbose") {
            flag();
            o.verbose = true;
        } else if (arg == "--seed") {
            // ParseInteger works in long long, hence the upper limit; the result is never
            // negative, so the cast keeps its value.
            o.seed = static_cast<uint64_t>(ParseInteger(arg, next(), 0, INT64_MAX));
        } else if (arg == "--drop") {
            // Both ends are allowed: 0 turns the fault off and 1 asks for it on every draw.
            o.dropP = ParseReal(arg, next(), 0, 1);
        } else if (arg == "--corrupt") {
            o.corruptP = ParseReal(arg, next(), 0, 1);
        } else if (arg == "--truncate") {
            o.truncateP = ParseReal(arg, next(), 0, 1);
        } else if (arg == "--exception") {
            o.exceptionP = ParseReal(arg, next(), 0, 1);
        } else if (arg == "--exception-code") {
            o.exceptionCode = static_cast<int>(ParseInteger(arg, next(), 1, 11));
        } else if (arg == "--delay") {
            o.delayMs = static_cast<int>(ParseInteger(arg, next(), 0, 600000));
        } else if (arg == "--mute") {
            o.muted = ParseStations(arg, next());
        } else if (arg == "--late") {
            const std::string v = next();
            const size_t colon = v.find(':');
            if (colon == std::string::npos) Fail(arg, "'" + v + "' is not P:MS[:MODE]");
            o.lateP = ParseReal(arg, v.substr(0, colon), 0, 1);
            // For "0.5:800:queue" the first colon is at 3 and the second at 7, so the probability
            // is "0.5", the time "800" and the mode "queue". Without a second colon the rest of
            // the text is the time.
            const size_t mode = v.find(':', colon + 1);
            const std::string ms = mode == std::string::npos
                                       ? v.substr(colon + 1)
                                       : v.substr(colon + 1, mode - colon - 1);
            o.lateMs = static_cast<int>(ParseInteger(arg, ms, 1, 600000));
            // Left alone when no MODE is given, so the default chosen after the loop can apply.
            if (mode != std::string::npos) lateBusy = ParseLateBusy(arg, v.substr(mode + 1));
        } else if (arg.rfind('-', 0) == 0) {
            // Has to come after the known options, as it catches whatever else starts with a dash.
            // An inline value has been cut off by now, so the message names just the option.
            Fail(arg, "unknown option");
        } else {
            Fail(arg, "unexpected argument");
        }
    }
    // The link check below would refuse a plain "--help", which names no link. Errors in the
    // arguments themselves have been thrown by now, so "--help --bogus" still fails.
    if (o.help || o.version) return o;
    // A Modbus TCP server answers each request under its transaction id,
    // one worker per request; a station on a line answers in order.
    o.lateBusy = lateBusy ? *lateBusy : o.modbusTcp ? LateBusy::Serve : LateBusy::Ignore;

    // Each comparison counts as 0 or 1, so the sum is the number of links named. The two TCP
    // options share a field and count as one here; giving both was refused in the loop.
    const int links = !o.device.empty() + !o.ptyLink.empty() + !o.listenTcp.empty();
    if (links != 1)
        Fail("--device/--pty/--listen-tcp",
             "give exactly one of --device PATH, --pty LINK, --listen-tcp HOST:PORT or "
             "--listen-modbus-tcp HOST:PORT");
    // TCP delivers every byte as sent, and Modbus TCP has no CRC that would
    // catch a flipped bit: such a reply would put a wrong value on the
    // master's screen instead of showing a fault.
    if (o.modbusTcp && (o.corruptP > 0 || o.truncateP > 0))
        Fail(o.corruptP > 0 ? "--corrupt" : "--truncate",
             "has no Modbus TCP form (TCP delivers bytes intact); use --drop, --exception, "
             "--delay or --late");
    // Waits until here because --stations may follow --set. A seed without a station applies to
    // all and passes. With "--stations 1,2", a seed for "3/hr:0=1" is refused instead of being
    // lost.
    for (const Seed& s : o.seeds) {
        if (s.station &&
            std::find(o.stations.begin(), o.stations.end(), *s.station) == o.stations.end())
            Fail("--set", "station " + std::to_string(*s.station) + " is not in --stations");
    }
    // A muted station must be a served one, since a number that is not served gets no reply anyway
    // and muting it would hide a typing error.
    for (int m : o.muted) {
        if (std::find(o.stations.begin(), o.stations.end(), m) == o.stations.end())
            Fail("--mute", "station " + std::to_string(m) + " is not in --stations");
    }
    // The same rule for holes: one without a station covers all of them and needs no check.
    for (const Hole& h : o.holes) {
        if (h.station &&
            std::find(o.stations.begin(), o.stations.end(), *h.station) == o.stations.end())
            Fail("--holes", "station " + std::to_string(*h.station) + " is not in --stations");
    }
    return o;
}

// The man page is made from this text by help2man, which reads an option as
// two spaces, the option line, a gap of two spaces or a new line, and its
// text in one column below; a heading ends in ':'; a note stands at the left
// margin with a blank line after it. tests/man checks the page.
std::string HelpText() {
    // A raw string, so quotes and line breaks stand as they are, but the text must not contain a
    // closing parenthesis directly followed by a double quote, which would end it. The limits
    // given here, such as 1..11 for --exception-code, are typed by hand and repeat those passed to
    // ParseInteger and ParseReal.
    return R"(Usage: vexolan-plcsim (--device PATH | --pty LINK | --listen-tcp HOST:PORT | --listen-modbus-tcp HOST:PORT) [options]

A simulated PLC that answers Modbus RTU and private-link request frames on a
serial line, a pseudo-terminal or a TCP port, or Modbus TCP requests. Prints
"ready" on stdout once it listens.

Link:
  --device PATH        serve the serial device PATH
  --baud B             serial speed (default 19200)
  --parity N|E|O       serial parity (default E)
  --stop-bits 1|2      serial stop bits (default 1); 8 data bits always
  --pty LINK           create a pseudo-terminal and a symlink LINK to its slave
                       side for the host to open; LINK is removed on exit
  --listen-tcp HOST:PORT
                       serve the same RTU frames over TCP, as a serial device
                       server does: one master at a time, the next may
                       connect when it leaves; port 0 takes a free port, and
                       "listening on tcp HOST:PORT" precedes "ready"
  --listen-modbus-tcp HOST:PORT
                       serve Modbus TCP, as an Ethernet PLC does: the unit
                       id is the station, each reply carries its request's
                       transaction id; otherwise as --listen-tcp; a header
                       whose length no Modbus request has drops the master;
                       --corrupt and --truncate do not apply
  --gap MS             silence that ends a request frame (default 3.5
                       characters at --baud or --pace, at least 1.75 ms)
  --pace BAUD          behave as a line at BAUD (11 bits per character): a
                       request is complete only when its last byte would have
                       come in, and each reply byte leaves at that pace; off
                       by default

Memory:
  --stations LIST      comma-separated station numbers 1..255 (default 1);
                       each has its own coils, discrete inputs, input and
                       holding registers at wire addresses 0..65535;
                       requests to other stations get no reply, station 0
                       (broadcast) writes reach every station, unanswered;
                       function 8 sub-function 0 (return query data) is
                       echoed, any other sub-function refused (exception 1)
  --set [STATION/]TABLE:WIRE_ADDRESS=VALUE
                       seed a cell (repeatable); TABLE is coil, di, ir or hr;
                       numbers decimal or 0x hex; bits take 0 or 1; without
                       STATION every station is seeded
  --holes [STATION/]TABLE:FROM-TO[,...]
                       wire addresses FROM..TO (both included) of TABLE that
                       the station does not have (repeatable); a Modbus
                       request touching one gets exception 2 (illegal data
                       address) and nothing of it is executed, a private one
                       gets no reply; without STATION every station lacks them
  --refuse-functions CODE[,CODE...]
                       Modbus functions no station has, as a device with
                       functions 15 and 16 but not 5 and 6: a request of
                       one gets exception 1 (illegal function) and nothing
                       of it is executed, a broadcast is ignored
  --no-live            no live data (see below)
  --dump FILE          on SIGUSR1 and at exit, write every non-zero cell as
                       "STATION TABLE WIRE_ADDRESS VALUE" lines into FILE
                       (atomically) and print "dumped" on stdout

Identity (every station): read device identification (function 43, MEI
type 14) answers vendor "Vexolan", product "vexolan-plcsim" and the package
version as revision; report server id (function 17) is libmodbus's answer
(id 180, running, "LMB" and its version)

Live data (every station, unless --no-live; overwrites these cells):
  ir 30001             counts up by one every 100 ms
  ir 30002             ramps 0, 10, ..., 1000 and back down, one step per 100 ms
  ir 30017             seconds since start
  di 10001             toggles every second
  di 10065             toggles every 500 ms

Faults (each drawn per answered request; P is a probability 0..1):
  --seed N             seed of the fault draws (default: from the clock;
                       printed in the exit summary)
  --drop P             ignore the request: not executed, no reply
  --exception P        Modbus: exception reply (function | 0x80, code), the
                       request is not executed; private frames: no reply
  --exception-code C   exception code 1..11 for --exception (default 2,
                       illegal data address)
  --truncate P         send only the first 1..len-1 bytes of the reply
  --corrupt P          flip one bit in one reply byte
  --delay MS           wait MS before every reply
  --late P:MS[:MODE]   hold the reply back MS: past the master's time-out,
                       the reply to one request arrives while another one
                       waits; MODE says what the station does with its
                       requests until the late reply has gone out: ignore
                       (default; serve with --listen-modbus-tcp) misses
                       them, not executed; queue executes
                       them and answers each in turn right after it; serve
                       answers them at once, out of order, as only a Modbus
                       TCP server may
  --mute LIST          the stations in LIST (of --stations) answer nothing,
                       as if switched off, until SIGWINCH switches them
                       on; their requests draw no faults

SIGUSR2 turns every fault above off for the rest of the run and prints
"faults off"; the summary then ends in "switched off". Muted stations stay
muted. SIGWINCH switches the muted stations on, the faults staying as they
are, and prints "unmuted". Each is the other's complement: a line that
heals and a station that comes back are tested apart, or both by sending
both signals.

Other:
  -v, --verbose        log every frame on stderr
  -h, --help           this text
  --version            the package version

Signals: SIGUSR1 dumps; SIGUSR2 turns fault injection off; SIGWINCH
unmutes; SIGINT, SIGTERM and SIGHUP dump, remove LINK and exit 0.
On exit a one-line summary of requests and injected faults goes to stderr.
Exit status: 0 clean stop, 1 link or system failure, 2 bad arguments.
)";
}

}  // namespace plcsim
