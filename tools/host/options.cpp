/*
 * Turns the command line into an Options value and reports a refusal as text in the result,
 * leaving printing and exit codes to the caller. One pass over the arguments looks each name up in
 * two tables, one of bounded integers with setters and one of on/off flags, and then in a chain of
 * branches for the rest. Write and one-shot read requests arrive as a single argument and share
 * the same splitting and target parsing before each reads its own third field. Parsing stops at
 * the first error, and rules that involve several options wait until the loop has ended, so their
 * order does not matter.
 */
#include "options.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

#include "serial_port.h"
#include "tcp_port.h"
#include "var_file.h"

namespace host {
namespace {

// Message pieces joined without a temporary for every '+'.
template <typename... Parts>
std::string Concat(const Parts&... parts) {
    // The fold below appends the pieces from left to right into this one string. Numbers have to
    // go through std::to_string first, as append has no form that takes a lone integer.
    std::string text;
    (text.append(parts), ...);
    return text;
}

// Base 0 lets the prefix choose the number system: "0x10" is 16, and "010" is octal, so 8. The
// output is written only on success.
bool ToInt64(const std::string& text, int64_t* value) {
    if (text.empty()) return false;
    // strtoll sets errno on overflow but never clears it, so an old error would otherwise make a
    // good number look bad.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 0);
    // Refuses numbers beyond 64 bits, trailing characters as in "12ab", and text without digits,
    // where the end pointer stays at the start.
    if (errno != 0 || *end != '\0') return false;
    *value = v;
    return true;
}

// Unlike ToInt64, this stores into the output before the verdict is known, so a caller must not
// use the value after a false return.
bool ToDouble(const std::string& text, double* value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    return errno == 0 && *end == '\0';
}

// "AREA ADDRESS X [STATION]" split into its fields.
bool SplitRequest(const std::string& asTyped, QStringList* fields) {
    *fields = QString::fromStdString(asTyped).split(QRegularExpression(QStringLiteral("\\s+")),
                                                    Qt::SkipEmptyParts);
    // Runs of blanks count as one separator and outer blanks are dropped, so " 3  100 5 " gives
    // three fields. Callers may index the fourth field only after checking the size.
    return fields->size() == 3 || fields->size() == 4;
}

// Reads the fields a write and a one-shot read have in common: area, address and the optional
// station. The third field is left to the caller. The list must hold three or four fields, which
// SplitRequest has to confirm first, because the fields are indexed without a check.
bool ParseTarget(const QStringList& f, int* area, QString* addressText, int* offset, int* station,
                 std::string* why) {
    int64_t a = 0;
    // The range is tested on the 64-bit value, before it is narrowed to int; a huge number cannot
    // wrap into a valid area.
    if (!ToInt64(f[0].toStdString(), &a) || a < 0 || a > 5) {
        *why = "area '" + f[0].toStdString() + "' is not an area code (0..5)";
        return false;
    }
    *area = static_cast<int>(a);
    // The area has to be known by now, since the address is read according to it.
    if (!ParseAddress(*area, f[1], offset, why)) return false;
    *addressText = f[1];
    *station = -1;
    // Without a fourth field the station stays -1, which lies outside the accepted 0..255 and so
    // marks it as not given.
    if (f.size() == 4) {
        int64_t s = 0;
        if (!ToInt64(f[3].toStdString(), &s) || s < 0 || s > 255) {
            *why = "station '" + f[3].toStdString() + "' is not in 0..255";
            return false;
        }
        *station = static_cast<int>(s);
    }
    return true;
}

// Fills the request step by step and may leave it half filled on failure, so the caller drops it
// when this returns false.
bool ParseWrite(const std::string& asTyped, WriteRequest* w, std::string* why) {
    QStringList f;
    if (!SplitRequest(asTyped, &f)) {
        *why = "expected \"AREA ADDRESS VALUE[,VALUE...] [STATION]\"";
        return false;
    }
    int offset = 0;
    if (!ParseTarget(f, &w->area, &w->addressText, &offset, &w->station, why)) return false;
    // The split keeps empty items, and ToInt64 refuses them, so "1,,2" is an error and not two
    // values. A blank after a comma also fails: in "3 100 1, 2" the value field is "1," and the 2
    // is taken as the station.
    for (const QString& item : f[2].split(',')) {
        int64_t v = 0;
        if (!ToInt64(item.toStdString(), &v)) {
            *why = "value '" + item.toStdString() + "' is not a number";
            return false;
        }
        // Words may be typed as signed or unsigned 16-bit numbers, hence the joint range of
        // -32768..65535. Bit areas take nothing but 0 and 1.
        if (IsBitArea(w->area) ? (v != 0 && v != 1) : (v < -32768 || v > 65535)) {
            *why = "value " + item.toStdString() +
                   (IsBitArea(w->area) ? " is not a bit (0 or 1)" : " does not fit 16 bits");
            return false;
        }
        // Masking brings both spellings to one unsigned form: -1 becomes 65535 and -32768 becomes
        // 32768, while 40000 stays as it is.
        w->values.push_back(static_cast<int>(v & 0xFFFF));
    }
    w->asTyped = asTyped;
    // The extent can be checked only now, because the number of values is known once the whole
    // list has been read.
    return CheckExtent(w->area, offset, static_cast<int>(w->values.size()), why);
}

// Follows the same path as ParseWrite, but the third field is a single count. The extent check
// comes last, when both the offset and the count are known.
bool ParseReadOnce(const std::string& asTyped, ReadOnceRequest* r, std::string* why) {
    QStringList f;
    if (!SplitRequest(asTyped, &f)) {
        *why = "expected \"AREA ADDRESS COUNT [STATION]\"";
        return false;
    }
    int offset = 0;
    if (!ParseTarget(f, &r->area, &r->addressText, &offset, &r->station, why)) return false;
    int64_t count = 0;
    if (!ToInt64(f[2].toStdString(), &count) || count < 1 || count > 65536) {
        *why = "count '" + f[2].toStdString() + "' is not a positive number";
        return false;
    }
    r->count = static_cast<int>(count);
    r->asTyped = asTyped;
    return CheckExtent(r->area, offset, r->count, why);
}

}  // namespace

ParseResult ParseOptions(int argc, char** argv) {
    ParseResult result;
    Options& o = result.options;

    // Integer options with their bounds.
    struct IntOption {
        int64_t lo, hi;
        // Called only with a value already found to lie within lo..hi, both ends included. That is
        // why the setters can cast to int without a check of their own.
        std::function<void(int64_t)> set;
    };
    // The setters hold a reference to the options inside the local result, so this table must not
    // outlive the call. A new integer option needs only an entry here, plus its line in the help
    // text.
    const std::map<std::string, IntOption> ints = {
        {"--baud", {50, 4000000, [&](int64_t v) { o.baud = static_cast<int>(v); }}},
        {"--stop-bits", {1, 2, [&](int64_t v) { o.stopBits = static_cast<int>(v); }}},
        {"--block-size", {1, 2000, [&](int64_t v) { o.blockSize = static_cast<int>(v); }}},
        {"--station", {0, 255, [&](int64_t v) { o.station = static_cast<int>(v); }}},
        {"--retries", {0, 1000, [&](int64_t v) { o.retries = static_cast<int>(v); }}},
        {"--origin-tag",
         {INT32_MIN, INT32_MAX, [&](int64_t v) { o.originTag = static_cast<int>(v); }}},
        {"--run-mode", {INT32_MIN, INT32_MAX, [&](int64_t v) { o.runMode = static_cast<int>(v); }}},
        {"--callback-tag",
         {INT32_MIN, INT32_MAX, [&](int64_t v) { o.callbackTag = static_cast<int>(v); }}},
        {"--timeout", {1, 600000, [&](int64_t v) { o.timeoutMs = static_cast<int>(v); }}},
        {"--gap", {0, 10000000, [&](int64_t v) { o.gapUs = v; }}},
        {"--silence", {0, 10000000, [&](int64_t v) { o.silenceUs = v; }}},
        {"--poll-interval",
         {1, 600000, [&](int64_t v) { o.pollIntervalMs = static_cast<int>(v); }}},
        {"--refresh", {0, 3600000, [&](int64_t v) { o.refreshMs = static_cast<int>(v); }}},
        {"--cycles", {0, INT64_MAX, [&](int64_t v) { o.cycles = v; }}},
    };
    // Each name points straight at the bool it switches on. Flags have no way to be switched off
    // again, and they take no value.
    const std::map<std::string, bool*> flags = {
        {"--multi-station", &o.multiStation},
        {"--private", &o.privateFormat},
        {"--trace", &o.trace},
        {"--allow-giveups", &o.allowGiveups},
        {"--rs485", &o.rs485},
    };

    bool rtsDelayGiven = false;
    // Returns a copy of the result with the error set. The options read so far are still in it, so
    // a caller has to look at the error before using them.
    auto fail = [&](const std::string& what) {
        result.error = what;
        return result;
    };

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool hasValue = false;
        const size_t eq = arg.find('=');
        // Only names that start with two dashes are split, and only at the first equals sign:
        // "--vars=a=b" gives the value "a=b". An empty value, as in "--vars=", still counts as
        // given.
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
            hasValue = true;
        }
        // Help ends the parsing at once, so later arguments are not checked and the rule about
        // --device and --tcp is not applied. An error in an earlier argument has already been
        // returned by then.
        if (arg == "-h" || arg == "--help") {
            result.helpRequested = true;
            return result;
        }
        if (auto flag = flags.find(arg); flag != flags.end()) {
            if (hasValue) return fail(arg + " takes no value");
            *flag->second = true;
            continue;
        }
        // Checked before a value is fetched, so a mistyped last option is reported as unknown and
        // not as lacking a value. An option with its own branch below must also be listed here;
        // one listed without a branch would swallow its value and do nothing.
        const bool known = ints.count(arg) || arg == "--library" || arg == "--vars" ||
                           arg == "--device" || arg == "--parity" || arg == "--format" ||
                           arg == "--duration" || arg == "--write" || arg == "--read-once" ||
                           arg == "--tcp" || arg == "--rts-delay";
        if (!known) return fail("unknown option '" + arg + "' (see --help)");
        if (!hasValue) {
            if (i + 1 >= argc) return fail(arg + " needs a value");
            // The next argument is taken whatever it looks like, which lets "--origin-tag -5"
            // work. It also means that "--vars --trace" names a file "--trace" and leaves tracing
            // off.
            value = argv[++i];
        }

        if (auto it = ints.find(arg); it != ints.end()) {
            int64_t v = 0;
            if (!ToInt64(value, &v)) return fail(Concat(arg, ": '", value, "' is not a number"));
            if (v < it->second.lo || v > it->second.hi) {
                return fail(Concat(arg, ": ", value, " is outside ", std::to_string(it->second.lo),
                                   "..", std::to_string(it->second.hi)));
            }
            // A repeated integer option overwrites the earlier value, so the last one wins. Writes
            // and one-shot reads are collected instead.
            it->second.set(v);
        } else if (arg == "--library") {
            o.library = value;
        } else if (arg == "--vars") {
            o.varsFile = value;
        } else if (arg == "--device") {
            o.device = value;
        } else if (arg == "--tcp") {
            TcpAddress address;
            std::string why;
            if (!ParseTcpAddress(value, &address, &why)) return fail("--tcp: " + why);
            o.tcp = value;
        } else if (arg == "--rts-delay") {
            std::string why;
            if (!ParseRtsDelay(value, &o.rtsBeforeUs, &o.rtsAfterUs, &why)) {
                return fail("--rts-delay: " + why);
            }
            rtsDelayGiven = true;
        } else if (arg == "--parity") {
            // The length test comes first, so an empty value never reaches value[0].
            if (value.size() != 1 || std::strchr("NEOneo", value[0]) == nullptr) {
                return fail("--parity: '" + value + "' is not N, E or O");
            }
            // toupper is defined only for unsigned char values and EOF, hence the inner cast. The
            // stored letter is upper case, whichever way it was typed.
            o.parity = static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])));
        } else if (arg == "--format") {
            if (value == "table") {
                o.format = OutputFormat::Table;
            } else if (value == "csv") {
                o.format = OutputFormat::Csv;
            } else if (value == "jsonl") {
                o.format = OutputFormat::Jsonl;
            } else {
                return fail("--format: '" + value + "' is not table, csv or jsonl");
            }
        } else if (arg == "--duration") {
            if (!ToDouble(value, &o.durationS) || o.durationS < 0) {
                return fail("--duration: '" + value + "' is not a number of seconds");
            }
        } else if (arg == "--write") {
            WriteRequest w;
            std::string why;
            if (!ParseWrite(value, &w, &why)) return fail(Concat("--write \"", value, "\": ", why));
            // Requests are kept in the order in which they were typed.
            o.writes.push_back(w);
        } else if (arg == "--read-once") {
            ReadOnceRequest r;
            std::string why;
            if (!ParseReadOnce(value, &r, &why)) {
                return fail(Concat("--read-once \"", value, "\": ", why));
            }
            o.readOnces.push_back(r);
        }
    }
    // The two sides are equal when both are empty or both are set, so this single test refuses a
    // missing link as well as a doubled one.
    if (o.device.empty() == o.tcp.empty())
        return fail("give one of --device PATH or --tcp HOST:PORT");
    if (o.rs485 && o.device.empty()) return fail("--rs485 needs a serial --device");
    // A separate flag is needed here, because the stored delays alone do not tell whether the
    // option was typed.
    if (rtsDelayGiven && !o.rs485) return fail("--rts-delay needs --rs485");
    return result;
}

std::string HelpText(const char* program) {
    std::string text = "Usage: ";
    text += program;
    // The raw string ends at the first closing parenthesis that is directly followed by a double
    // quote, so the text must not contain that pair. The defaults, names and ranges in it are
    // plain text and have to be changed by hand along with the parser.
    text += R"( (--device PATH | --tcp HOST:PORT) [options]

Drives the Vexolan PLC driver (libvexolan.so) as an HMI runtime does: loads the
library, owns the serial link and its timing, polls the screen variables and
shows their values.

Driver library
  --library PATH        libvexolan.so to load (default: next to this program,
                        then ../lib, then the build tree)

Serial line
  --device PATH         serial device or pty
  --tcp HOST:PORT       instead of --device: the same RTU frames over TCP to
                        a serial device server or gateway ([IPv6]:PORT);
                        reconnects as a serial line reopens; the line
                        settings below are the server's serial side
  --baud B              baud rate (default 19200)
  --parity N|E|O        parity (default E)
  --stop-bits 1|2       stop bits (default 1)
  --rs485               put the port into the kernel's RS-485 mode (RTS
                        raised while sending); most USB adapters switch
                        direction themselves and need no option
  --rts-delay BEFORE,AFTER
                        with --rs485: RTS delays in microseconds, 0..100000
                        (the kernel counts whole milliseconds, rounding up)

Driver settings
  --block-size N        largest request: words, or bytes of bits (default 32)
  --station N           station in single-station mode, default station of
                        variables and requests (default 1)
  --retries N           failed answers tolerated per frame (default 2)
  --multi-station       each variable names its own station (default off)
  --private             private framed requests instead of Modbus RTU
  --origin-tag N        origin tag (default 0)
  --run-mode N          2 = writes go to the PLC; other = image only (default 2)
  --callback-tag N      first argument of the one-shot read callback (default 0)

Timing
  --timeout MS          wait for the first byte of an answer (default 200)
  --gap US              end of an answer: silence after its last byte
                        (default 1.5 characters, at least 20000)
  --silence US          quiet time between frames (default 3.5 characters,
                        1750 above 19200 baud; 0 allowed for ptys)
  --poll-interval MS    pause when the driver has nothing to send (default 10)

Variables and requests
  --vars FILE           screen variables, one a line:
                          NAME AREA ADDRESS COUNT [STATION]
                        areas 0,1,2 (bits): ADDRESS byte.bit, COUNT in bits;
                        areas 3,4,5 (words): ADDRESS a byte number, COUNT in
                        words; '#' comments
  --write "AREA ADDRESS V[,V...] [STATION]"
                        write at start (repeatable): words are 16-bit
                        numbers, bits 0 or 1
  --read-once "AREA ADDRESS COUNT [STATION]"
                        one-shot read at start (repeatable)

Screen
  --format table|csv|jsonl  (default table; a table is redrawn in place on a
                        terminal, one line per refresh otherwise)
  --refresh MS          screen refresh (default 500; 0 = final values only)
  --trace               every frame both ways in hex, on stderr, Modbus
                        exception replies named
  Happenings (write outcomes, one-shot reads, give-ups, link down and up) go
  to stdout, one JSON object a line with jsonl ("type" names it), to stderr
  with csv, and below the table when it is redrawn in place.

Run
  --cycles N            stop after N passes over the cyclic blocks, once the
                        writes and one-shot reads have finished (default 0:
                        no limit)
  --duration S          stop after S seconds (default 0: no limit)
  --allow-giveups       exit 0 even when transactions were given up
  SIGINT/SIGTERM stop the run; a summary and the final value of every
  variable follow.

Exit status
  0  no transaction was given up and every write was accepted by the driver
  1  transactions were given up (unless --allow-giveups) or a write was refused
  2  bad command line
  3  the library, the device or the variable file could not be used
)";
    return text;
}

}  // namespace host
