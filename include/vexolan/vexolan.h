// Vexolan: PLC communication driver loaded by an HMI runtime (the host).
//
// The host owns the serial link, its timing and its screens; the driver owns
// the protocol (Modbus RTU or the private framed format) and a copy of PLC
// memory. This header is everything a host needs: the records that cross the
// library boundary, laid out exactly as the host shares them, and the
// exported entry points, which carry plain, undecorated (extern "C") names.
//
// Calling order expected of the host:
//   1. SetComInfo(&info)             - the settings record, read on every call
//   2. RegistCallBackFuncIntf(cb, 0) - before the first one-shot read is queued
//   3. ReCreatReadVarList(vars)      - the screen variables, again on change
//   4. loop on the communication thread:
//        ComFrame* f = ComCommunication();      // null: nothing to send now
//        send f->bytes; collect f->responseLength bytes (none when 0)
//        VarRecord* r = DataCom(&answer, n);    // n = 0 when nothing came
//        r->status == 0: the same frame is offered again (a retry)
// Screen threads may call GetRegisterData, SetRegisterData, AddListWriteVar,
// AddListOnceReadVar, ReCreatReadVarList and PLCAddressChangeIntef at any time.
//
// Nothing is thrown across the boundary, nothing is logged, and invalid input
// is never reported as such: it yields the neutral result named at each entry.
#ifndef VEXOLAN_VEXOLAN_H
#define VEXOLAN_VEXOLAN_H

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <cstddef>
#include <cstdint>

#if defined(VEXOLAN_BUILDING_LIBRARY)
#define VEXOLAN_EXPORT __attribute__((visibility("default")))
#else
#define VEXOLAN_EXPORT
#endif

// ---------------------------------------------------------------------------
// The numbers of the boundary. Every field below is a plain int32_t, as the
// host shares it; these names say what its values mean. The enums are of
// int32_t and unscoped, so a host compares and assigns them directly.

// Result code: the `status` of the record DataCom returns.
enum VexolanStatus : int32_t {
    kVexolanRetry = 0,               // the answer failed; the same frame is offered again
    kVexolanAccepted = 1,            // accepted (also: DataCom with no frame under way)
    kVexolanAcceptedAlternate = 100  // accepted on the alternate validation path
};

// Why a transaction was given up. Each cause owns a family of twelve codes:
// the status is the cause plus k, with k the record's hostKey when that is
// 0..11, else 0. The alternate validation path (a record whose originTag
// differs from the one in ComInfo) has the same causes 100 higher.
enum VexolanGiveUp : int32_t {
    kVexolanGiveUpBadCheck = 11,         // the last answer failed its check (see DataCom)
    kVexolanGiveUpNothingReceived = 41,  // nothing arrived though an answer was expected
    kVexolanGiveUpWrongLength = 71,      // the answer had the wrong length (Modbus exceptions)
    kVexolanGiveUpAlternateBadCheck = 111,
    kVexolanGiveUpAlternateNothingReceived = 141,
    kVexolanGiveUpAlternateWrongLength = 171
};
constexpr int32_t kVexolanGiveUpKeys = 12;        // k runs from 0 to 11
constexpr int32_t kVexolanAlternateOffset = 100;  // alternate cause = standard cause + 100

// The alternate path's family of a standard cause.
constexpr VexolanGiveUp VexolanAlternateCause(VexolanGiveUp standardCause) {
    return static_cast<VexolanGiveUp>(standardCause + kVexolanAlternateOffset);
}
// The status of a give-up of `cause` for a record with this hostKey.
constexpr int32_t VexolanGiveUpCode(VexolanGiveUp cause, int32_t hostKey) {
    return cause + (hostKey >= 0 && hostKey < kVexolanGiveUpKeys ? hostKey : 0);
}
constexpr bool VexolanIsAccepted(int32_t status) {
    return status == kVexolanAccepted || status == kVexolanAcceptedAlternate;
}
// Whether `status` lies in the family of `cause`.
constexpr bool VexolanInGiveUpFamily(int32_t status, VexolanGiveUp cause) {
    return status >= cause && status < cause + kVexolanGiveUpKeys;
}
// Whether `status` reports a transaction given up (one of the six families).
constexpr bool VexolanIsGivenUp(int32_t status) {
    return VexolanInGiveUpFamily(status, kVexolanGiveUpBadCheck) ||
           VexolanInGiveUpFamily(status, kVexolanGiveUpNothingReceived) ||
           VexolanInGiveUpFamily(status, kVexolanGiveUpWrongLength) ||
           VexolanInGiveUpFamily(status, kVexolanGiveUpAlternateBadCheck) ||
           VexolanInGiveUpFamily(status, kVexolanGiveUpAlternateNothingReceived) ||
           VexolanInGiveUpFamily(status, kVexolanGiveUpAlternateWrongLength);
}
// The cause of a give-up status, its code with k = 0. Defined only where
// VexolanIsGivenUp holds.
constexpr VexolanGiveUp VexolanGiveUpCause(int32_t status) {
    // The three causes of a path lie 30 apart.
    const int32_t path = status >= kVexolanGiveUpAlternateBadCheck ? kVexolanAlternateOffset : 0;
    const int32_t k = (status - path - kVexolanGiveUpBadCheck) % 30;
    return static_cast<VexolanGiveUp>(status - k);
}
// The k of a give-up status: the record's hostKey when that was 0..11, else 0.
constexpr int32_t VexolanGiveUpKey(int32_t status) {
    return status - VexolanGiveUpCause(status);
}
// Whether a give-up status came from the alternate validation path.
constexpr bool VexolanGiveUpIsAlternate(int32_t status) {
    return status >= kVexolanGiveUpAlternateBadCheck;
}

// Area codes (`areaCode`, HostVar::areaCode and the area arguments). Areas
// 0..2 hold bits, 3..5 hold 16-bit words. Reads and writes of one area do
// not always go to the same Modbus table; docs/wire-formats.md maps each.
enum VexolanArea : int32_t {
    kVexolanInputBits = 0,         // read as discrete inputs from 10001; not writable
    kVexolanCoils = 1,             // coils from 1
    kVexolanUpperBits = 2,         // read as discrete inputs from 10065, written as coils from 65
    kVexolanInputRegisters = 3,    // input registers from 30001; not writable
    kVexolanHoldingRegisters = 4,  // holding registers from 40001
    kVexolanUpperRegisters = 5     // read as input registers from 30017, written from 40017
};
// A bit area holds one byte more than the 8192 that 65536 bits need.
constexpr int32_t kVexolanBitAreaBytes = 8193;
constexpr int32_t kVexolanBitAreaBits = kVexolanBitAreaBytes * 8;  // 65544
constexpr int32_t kVexolanWordAreaWords = 65536;

constexpr bool VexolanIsBitArea(int32_t areaCode) {
    return areaCode >= kVexolanInputBits && areaCode <= kVexolanUpperBits;
}
constexpr bool VexolanIsWordArea(int32_t areaCode) {
    return areaCode >= kVexolanInputRegisters && areaCode <= kVexolanUpperRegisters;
}
// Elements (bits or words) an area holds; 0 for a code that selects no area.
constexpr int32_t VexolanAreaElements(int32_t areaCode) {
    return VexolanIsBitArea(areaCode)    ? kVexolanBitAreaBits
           : VexolanIsWordArea(areaCode) ? kVexolanWordAreaWords
                                         : 0;
}
// Whether element `index` (a bit or word number, exact) lies in the area.
constexpr bool VexolanInArea(int32_t areaCode, int64_t index) {
    return index >= 0 && index < VexolanAreaElements(areaCode);
}

// The Modbus functions of the frames the driver makes (byte 1 of a request;
// an exception answer carries it with the top bit set).
enum VexolanModbusFunction : int32_t {
    kVexolanNoFunction = 0,  // the area has no request of this kind
    kVexolanReadCoils = 1,
    kVexolanReadDiscreteInputs = 2,
    kVexolanReadHoldingRegisters = 3,
    kVexolanReadInputRegisters = 4,
    kVexolanWriteSingleCoil = 5,
    kVexolanWriteSingleRegister = 6,  // a register write of one word
    kVexolanWriteMultipleCoils = 15,  // only with VexolanWriteFunctions::coilsAs15
    kVexolanWriteMultipleRegisters = 16
};

// How each area travels in Modbus RTU frames: the function that reads it and
// the one that writes it (a register write of one word goes as function 6),
// each with the reference base added to the element number. The address
// field carries the low 16 bits of that sum. Areas 2 and 5 are read from
// another table than the one they are written to.
struct VexolanAreaWire {
    VexolanModbusFunction readFunction;
    int32_t readBase;
    VexolanModbusFunction writeFunction;  // kVexolanNoFunction: not writable
    int32_t writeBase;
};
constexpr VexolanAreaWire kVexolanAreaWire[] = {
    {kVexolanReadDiscreteInputs, 10001, kVexolanNoFunction, 0},                    // area 0
    {kVexolanReadCoils, 1, kVexolanWriteSingleCoil, 1},                            // area 1
    {kVexolanReadDiscreteInputs, 10065, kVexolanWriteSingleCoil, 65},              // area 2
    {kVexolanReadInputRegisters, 30001, kVexolanNoFunction, 0},                    // area 3
    {kVexolanReadHoldingRegisters, 40001, kVexolanWriteMultipleRegisters, 40001},  // area 4
    {kVexolanReadInputRegisters, 30017, kVexolanWriteMultipleRegisters, 40017}};   // area 5

// The row of an area; all kVexolanNoFunction for a code that selects none.
constexpr VexolanAreaWire VexolanAreaWireOf(int32_t areaCode) {
    return VexolanIsBitArea(areaCode) || VexolanIsWordArea(areaCode)
               ? kVexolanAreaWire[areaCode]
               : VexolanAreaWire{kVexolanNoFunction, 0, kVexolanNoFunction, 0};
}
constexpr bool VexolanIsWritableArea(int32_t areaCode) {
    return VexolanAreaWireOf(areaCode).writeFunction != kVexolanNoFunction;
}

// The requests a one-shot read is cut into on AddListOnceReadVar's normal
// path: `count` elements (bits in areas 0..2, words otherwise) from element
// `offset` (as PLCAddressChangeIntef gives it) go out in units of whole
// bytes from the byte that holds the first bit, or of words, at most
// blockSize units to a request. 0 for a negative offset or count, or a
// blockSize below 1 (then nothing is queued).
constexpr int64_t VexolanOnceReadUnits(int32_t areaCode, int32_t offset, int32_t count) {
    if (offset < 0 || count < 0) return 0;
    return VexolanIsBitArea(areaCode) ? (int64_t{offset} % 8 + count + 7) / 8 : int64_t{count};
}
constexpr int64_t VexolanOnceReadRequests(int32_t areaCode, int32_t offset, int32_t count,
                                          int32_t blockSize) {
    if (blockSize < 1) return 0;
    return (VexolanOnceReadUnits(areaCode, offset, count) + blockSize - 1) / blockSize;
}

// ComInfo::runMode: what SetRegisterData does with a value. Any value other
// than kVexolanWritesToPlc changes only the driver's copy.
enum VexolanRunMode : int32_t {
    kVexolanImageOnly = 0,
    kVexolanWritesToPlc = 2  // queued for the PLC, echoed into the copy
};

// ComInfo::frameFormat (and the copy in VarRecord): any value other than
// kVexolanModbusRtu selects the private framed format.
enum VexolanFrameFormat : int32_t { kVexolanModbusRtu = 0, kVexolanPrivateFrames = 1 };

// VarRecord::accessKind. Any other value makes every answer count as bad.
enum VexolanAccessKind : int32_t {
    kVexolanRead = 0,  // a good answer's data is decoded
    kVexolanWrite = 1  // a good answer has nothing to decode
};

// The mode argument of AddListWriteVar and AddListOnceReadVar: 1 appends the
// record unchanged and without limit; any other value takes the normal path,
// whose queues stop growing at kVexolanQueueLimit entries.
enum VexolanQueueMode : int32_t { kVexolanQueueNormal = 0, kVexolanQueueDirect = 1 };
constexpr int32_t kVexolanQueueLimit = 1024;

// Last argument of the one-shot read callback.
enum VexolanReadOutcome : int32_t {
    kVexolanReadDone = 1,  // read and decoded
    kVexolanReadGivenUp = 2
};

// ComFrame::responseLength: 0 means no answer is expected (station 0); -1
// accepts an answer of any length (no frame builder makes one).
constexpr int32_t kVexolanNoResponse = 0;
constexpr int32_t kVexolanAnyResponseLength = -1;
// VarRecord::auxValue1 of -1 has a good answer decoded on the alternate path.
constexpr int32_t kVexolanDecodeOnAlternate = -1;

static_assert(sizeof(VexolanStatus) == 4 && sizeof(VexolanArea) == 4);

// Settings and status block. Owned and filled by the host; the driver keeps
// only its address (SetComInfo) and reads it afresh on every call. The host
// may keep more fields behind callbackTag; the driver never touches them.
struct ComInfo {
    int32_t hostFields[4];  // host settings, never touched
    int32_t blockSize;      // largest request: words (word areas) or bytes (bit areas); >= 1
    int32_t hostField;      // never touched
    int32_t stationNo;      // station used in single-station mode
    int32_t retryLimit;  // failed answers tolerated; a frame goes out at most retryLimit + 1 times
    int32_t retryCount;  // failed answers in a row to the frame under way (driver writes)
    int32_t multiStation;  // 0 = one PLC on the line; other = each variable names its station
    int32_t hostStatus1;   // set to 0 by SetComInfo
    int32_t frameCount;    // frames of the current transaction (driver writes, always 1)
    int32_t framesDone;    // frames of the current transaction answered (driver writes)
    int32_t hostStatus2;   // set to 0 by SetComInfo
    int32_t frameFormat;   // VexolanFrameFormat: 0 = Modbus RTU; other = private frames
    int32_t originTag;     // stamped into records the driver makes; selects the validation path
    int32_t runMode;       // VexolanRunMode: 2 = writes go to the PLC; other = image only
    int32_t cycleDone;     // 1 = a polling cycle ended or nothing to send; 0 = cycle under way
    int32_t callbackTag;   // first argument of every one-shot read callback
};

// One PLC variable, or one block of PLC memory to read or write. The driver's
// lists keep their own copies; a caller's record is never kept.
struct VarRecord {
    int32_t hostKey = 0;      // host id; 0..11 also sets the last digit of a failure code
    int32_t hostItem = 0;     // second host id; (hostKey, hostItem) names a one-shot read
    int32_t accessKind = 0;   // VexolanAccessKind; any other value fails the answer check
    int32_t frameFormat = 0;  // copy of ComInfo::frameFormat when the driver made the record
    int32_t originTag = 0;    // equal to ComInfo::originTag: standard validation; else alternate
    int32_t status = 0;       // VexolanStatus or give-up code; only in DataCom's record
    QString hostText;         // carried along, never interpreted
    QString addressText;      // PLC address text, see PLCAddressChangeIntef
    int32_t areaCode = 0;     // VexolanArea: 0..2 bit areas, 3..5 word areas
    int32_t address = 0;      // bit number (byte * 8 + bit) or word number in the area
    int32_t station = 0;      // PLC station; low 8 bits go on the wire; 0 = broadcast, no answer
    int32_t count = 0;        // words; bytes in read lists of bit areas; 1 for a bit write
    int32_t auxValue1 = 0;    // private frame field; -1 decodes on the alternate path
    int32_t auxValue2 = 0;    // private frame field
    QByteArray data;          // values to write: words low byte first, one byte per bit
};

// The hostKey and hostItem of the cyclic blocks the driver makes of the
// screen variables (ReCreatReadVarList): a result record carrying both
// names a cyclic block.
constexpr int32_t kVexolanCyclicKey = 0;
constexpr int32_t kVexolanCyclicItem = -1;
inline bool VexolanIsCyclicBlock(const VarRecord& record) {
    return record.hostKey == kVexolanCyclicKey && record.hostItem == kVexolanCyclicItem;
}

// One request frame and the shape of its expected answer. Owned by the
// driver; valid until the next DataCom call. The host neither frees nor
// changes it.
struct ComFrame {
    QByteArray bytes;            // the complete request, check bytes included
    int32_t length = 0;          // bytes to send
    int32_t responseLength = 0;  // bytes expected back; 0 = no answer expected (station 0)
    int32_t dataOffset = 0;      // first data byte in the answer (3 for reads)
    int32_t dataLength = 0;      // data bytes in the answer (0 for writes)
    VarRecord var;               // copy of the list record the frame serves
    int32_t reserved[3] = {0, 0, 0};
};

// The host's record of one polled screen variable. Read, never written.
struct HostVar {
    uint8_t hostByte0;
    uint8_t areaCode;  // area code, zero-extended
    uint8_t station;   // station of the variable; used in multi-station mode only
    uint8_t hostByte3;
    int32_t hostWord;
    QString addressText;
    QString hostText;
    int32_t count;  // bits for the bit areas 0..2, words for the word areas 3..5
};

// Called from DataCom, on the communication thread, when a one-shot read ends:
// (callbackTag, hostKey, hostItem, outcome) with outcome 1 = read and decoded,
// 2 = given up. It runs while the driver holds its list lock, which is not
// recursive: the callback must NOT call ComCommunication, DataCom,
// AddListWriteVar, AddListOnceReadVar, AddListReadVar, ReCreatReadVarList,
// SetRegisterData, VexolanSetPollPolicy, VexolanStationRest or
// VexolanBadAddress (the thread would deadlock on itself). GetRegisterData and
// PLCAddressChangeIntef are safe.
using VexolanCallback = void (*)(int callbackTag, int hostKey, int hostItem, int outcome);

// The poll policy: an opt-in (VexolanSetPollPolicy) that keeps the bus moving
// when stations do not answer and blocks draw exception answers. Without it
// (never set, or set to null) every entry point behaves exactly as described
// above. The host may keep a shorter record of an older release: `size`
// tells how far the driver reads, and fields past it take their defaults.
// With restStations or learnHoles on, a Modbus exception answer to a write
// or a one-shot read gives up that request alone, with the wrong-length
// code (71 + k): exceptions 2 and 3 at once, any other after its retries;
// the station answered, so its other queued writes and reads stay.
struct VexolanPollPolicy {
    int32_t size;  // sizeof(VexolanPollPolicy) as the host knows it; fields past it take defaults
    // 1: a station whose cyclic block is given up with nothing received rests:
    // its blocks are skipped for 1, 2, 4 ... passes over the cyclic list (up to
    // restCapPasses), then one block goes out as a probe; any answer ends the
    // rest. Until a station's first accepted answer since restStations was
    // switched on, its cyclic block that gets nothing is tried once and its
    // rest starts: retries are for stations known to be there. Writes and
    // one-shot reads to a resting station go out once and, on failure, are
    // given up at once with the usual codes (and callback); they are never
    // dropped unreported. Default 0; values above 1 count as 1.
    int32_t restStations;
    // Longest rest, in passes over the cyclic list; also how often a learned
    // bad address is polled again. Default 8; below 1 means 8; at most 65536.
    int32_t restCapPasses;
    // 1: a cyclic block that draws Modbus exception 2 or 3 is split into the
    // variables it was merged from, each tried alone; a piece that draws the
    // exception alone twice in a row is a bad address, polled only every restCapPasses
    // passes. The exception answer is given up at once with the wrong-length
    // code (71 + k) and drops no queued write or one-shot read. The split
    // lasts until the next ReCreatReadVarList; blocks are split only when the
    // list was built with learnHoles on. Default 0; values above 1 count as 1.
    int32_t learnHoles;
};
// The write functions: an opt-in (VexolanSetWriteFunctions) for devices that
// take the multiple writes, functions 15 and 16, but not the single ones, 5
// and 6 (common among meters, drives and gateways). Without it (never set,
// or set to null) every write goes out as described above, byte for byte.
// Its own record, apart from the poll policy; `size` as there.
struct VexolanWriteFunctions {
    int32_t size;  // sizeof(VexolanWriteFunctions) as the host knows it
    // 1: a register write of one word goes as function 16 with a quantity of
    // 1 instead of function 6. Default 0; values above 1 count as 1.
    int32_t registersAs16;
    // 1: a Modbus coil write record (areas 1 and 2) goes as one function 15
    // request of its `count` coils from its address, one data byte per coil
    // (1 = on, as for function 5; a count below 1 writes one coil), and
    // SetRegisterData cuts a write of coils into records of up to 8 *
    // blockSize coils instead of one record per coil. A record of more
    // coils than a bit area holds has no frame. Default 0; values above 1
    // count as 1.
    int32_t coilsAs15;
};

constexpr int32_t kVexolanDefaultRestCapPasses = 8;
constexpr int32_t kVexolanMaxRestCapPasses = 65536;

// For a host that keeps a clock: the restCapPasses that holds the probing of
// `restingStations` resting stations to at most `sharePermille` thousandths
// of the line's time, when a pass over the blocks of the stations that
// answer takes `passUs` and one probe `probeUs` (its time-out and the quiet
// time after it). Each resting station probes once every cap passes, so
// over cap passes the probes take restingStations * probeUs beside
// cap * passUs of polling: the cap is the least whole number of passes with
// restingStations * probeUs <= share * (cap * passUs + restingStations *
// probeUs). Fewer than one resting station counts as one (the cap is ready
// for the first); nothing measured yet (passUs <= 0) gives the default; a
// share of 0 or less the longest cap, of 1000 or more (or a probe that costs
// nothing) 1. Always within 1..kVexolanMaxRestCapPasses. The driver counts
// passes, not time: recompute as the pass and the probes' cost change, and
// hand the result over with VexolanSetPollPolicy.
inline int32_t VexolanRestCapForShare(int64_t passUs, int64_t probeUs, int32_t restingStations,
                                      int32_t sharePermille) {
    if (sharePermille <= 0) return kVexolanMaxRestCapPasses;
    if (sharePermille >= 1000 || probeUs <= 0) return 1;
    if (passUs <= 0) return kVexolanDefaultRestCapPasses;
    const double stations = restingStations < 1 ? 1.0 : static_cast<double>(restingStations);
    // In doubles: the product of the stations and the probe's time can
    // exceed 64 bits.
    const double cap = stations * static_cast<double>(probeUs) * (1000.0 - sharePermille) /
                       (static_cast<double>(sharePermille) * static_cast<double>(passUs));
    if (!(cap < kVexolanMaxRestCapPasses)) return kVexolanMaxRestCapPasses;
    const auto whole = static_cast<int32_t>(cap);
    const int32_t rounded = whole < cap ? whole + 1 : whole;
    return rounded < 1 ? 1 : rounded;
}

static_assert(sizeof(int) == 4, "the host boundary speaks 32-bit integers");
static_assert(sizeof(QString) == 8 && sizeof(QByteArray) == 8, "Qt handles are one pointer");
static_assert(offsetof(ComInfo, blockSize) == 16);
static_assert(offsetof(ComInfo, hostField) == 20);
static_assert(offsetof(ComInfo, stationNo) == 24);
static_assert(offsetof(ComInfo, retryLimit) == 28);
static_assert(offsetof(ComInfo, retryCount) == 32);
static_assert(offsetof(ComInfo, multiStation) == 36);
static_assert(offsetof(ComInfo, hostStatus1) == 40);
static_assert(offsetof(ComInfo, frameCount) == 44);
static_assert(offsetof(ComInfo, framesDone) == 48);
static_assert(offsetof(ComInfo, hostStatus2) == 52);
static_assert(offsetof(ComInfo, frameFormat) == 56);
static_assert(offsetof(ComInfo, originTag) == 60);
static_assert(offsetof(ComInfo, runMode) == 64);
static_assert(offsetof(ComInfo, cycleDone) == 68);
static_assert(offsetof(ComInfo, callbackTag) == 72);
static_assert(sizeof(VarRecord) == 72);
static_assert(offsetof(VarRecord, hostKey) == 0);
static_assert(offsetof(VarRecord, hostItem) == 4);
static_assert(offsetof(VarRecord, accessKind) == 8);
static_assert(offsetof(VarRecord, frameFormat) == 12);
static_assert(offsetof(VarRecord, originTag) == 16);
static_assert(offsetof(VarRecord, status) == 20);
static_assert(offsetof(VarRecord, hostText) == 24);
static_assert(offsetof(VarRecord, addressText) == 32);
static_assert(offsetof(VarRecord, areaCode) == 40);
static_assert(offsetof(VarRecord, address) == 44);
static_assert(offsetof(VarRecord, station) == 48);
static_assert(offsetof(VarRecord, count) == 52);
static_assert(offsetof(VarRecord, auxValue1) == 56);
static_assert(offsetof(VarRecord, auxValue2) == 60);
static_assert(offsetof(VarRecord, data) == 64);
static_assert(sizeof(ComFrame) == 112);
static_assert(offsetof(ComFrame, bytes) == 0);
static_assert(offsetof(ComFrame, length) == 8);
static_assert(offsetof(ComFrame, responseLength) == 12);
static_assert(offsetof(ComFrame, dataOffset) == 16);
static_assert(offsetof(ComFrame, dataLength) == 20);
static_assert(offsetof(ComFrame, var) == 24);
static_assert(offsetof(ComFrame, reserved) == 96);
static_assert(offsetof(HostVar, areaCode) == 1);
static_assert(offsetof(HostVar, station) == 2);
static_assert(offsetof(HostVar, addressText) == 8);
static_assert(offsetof(HostVar, hostText) == 16);
static_assert(offsetof(HostVar, count) == 24);
static_assert(sizeof(VexolanPollPolicy) == 16);
static_assert(offsetof(VexolanPollPolicy, size) == 0);
static_assert(offsetof(VexolanPollPolicy, restStations) == 4);
static_assert(offsetof(VexolanPollPolicy, restCapPasses) == 8);
static_assert(offsetof(VexolanPollPolicy, learnHoles) == 12);
static_assert(sizeof(VexolanWriteFunctions) == 12);
static_assert(offsetof(VexolanWriteFunctions, size) == 0);
static_assert(offsetof(VexolanWriteFunctions, registersAs16) == 4);
static_assert(offsetof(VexolanWriteFunctions, coilsAs15) == 8);

extern "C" {

// Stores the address of the host's settings record (null detaches the
// driver: entry points that read settings then do nothing) and clears its two
// host status words. Takes no lock.
VEXOLAN_EXPORT void SetComInfo(ComInfo* info);

// Registers the one-shot read callback, replacing any earlier one. The
// integer is accepted and not used.
VEXOLAN_EXPORT void RegistCallBackFuncIntf(VexolanCallback callback, int unused);

// Stores three values that nothing in the driver reads.
VEXOLAN_EXPORT void FlashLocalRegister(int a, int b, int c);

// Always 1.
VEXOLAN_EXPORT int QueryFinishFlag();

// The frame to send now, or null when there is nothing to send. While a
// transaction is under way the same frame comes back until DataCom ends it.
// Writes go first, then one-shot reads, then the cyclic blocks, at most five
// of one kind in a row while other work waits. A queued record that cannot be
// framed (a Modbus write to area 0 or 3, an unknown area code) is finished at
// once without wire traffic, so it never stalls its list.
VEXOLAN_EXPORT ComFrame* ComCommunication();

// Hands back the answer to the frame last given out: `count` bytes of
// `*response` (null counts as nothing received). Returns the driver's result
// record, whose status is a VexolanStatus (kVexolanRetry: the answer failed
// and the same frame will be offered again; kVexolanAccepted, or
// kVexolanAcceptedAlternate on the alternate path without decoding, see
// docs/host-integration.md) or a give-up code, VexolanGiveUpCode(cause,
// hostKey) of a VexolanGiveUp cause. A give-up drops the queued writes and
// one-shot reads (of that station in multi-station mode), except where the
// poll policy keeps them (see VexolanPollPolicy).
// An answer passes its check when its CRC is right and, for a Modbus request
// to a station other than 0, it answers that request: the same station and
// function (an exception answer fails), for a read the byte count the frame
// expects (dataLength mod 256), for a write the request's address and value
// or quantity. Private-format answers are judged by length and CRC. An
// accepted answer sets retryCount to 0; the transaction is given up after
// retryLimit + 1 failed answers in a row to its frame. Without settings
// (SetComInfo(nullptr)) an answer is not judged: status kVexolanRetry, the
// frame stays.
VEXOLAN_EXPORT VarRecord* DataCom(const QByteArray* response, int count);

// Copies `count` elements at the variable's address out of the driver's copy
// of PLC memory into `out` from index 0 on: a bit as one byte 0 or 1, a word
// as two bytes low byte first. `out` grows as needed and is never shortened.
// Returns 0 for an invalid address text (out untouched), else 1.
VEXOLAN_EXPORT int GetRegisterData(const QString& hostText, int areaCode,
                                   const QString& addressText, int station, QByteArray& out,
                                   int count);

// Writes `count` elements of `data` (one byte per bit, 1 = on; words low byte
// first). With runMode 2 the values are queued for the PLC (bits one record
// each, words in pieces of blockSize) and the result is the write queue's
// length, or 0 when refused (invalid address, area 0 or 3, nothing to queue);
// in any other run mode only the driver's copy changes and the result is 1.
VEXOLAN_EXPORT int SetRegisterData(const QString& hostText, int areaCode,
                                   const QString& addressText, int station, const QByteArray& data,
                                   int count, int hostKey, int hostItem);

// Address text to offset: bit areas 0..2 take "byte.bit" and give byte*8+bit
// (-1 without "."); every other area code takes a byte number and gives the
// word offset (number / 2). Negative results mean an invalid address. Touches
// no driver state; may be called at any time.
VEXOLAN_EXPORT int PLCAddressChangeIntef(int areaCode, QString addressText);

// Queues a write (mode 1: appended unchanged, without limit). On the normal
// path a waiting write to the same station, area, address and count (never
// the one being sent) takes the new value in place, and the queue stops
// growing at 1024 entries. Returns the queue's length.
VEXOLAN_EXPORT int AddListWriteVar(VarRecord* record, int mode);

// Queues a one-shot read (mode 1: appended unchanged, without limit). On the
// normal path the address text is converted, the read is cut into requests of
// at most blockSize and each is queued unless the same request waits; the
// queue stops growing at 1024 entries and the caller's record is left holding
// the last request. Returns the queue's length, 0 for an invalid address.
VEXOLAN_EXPORT int AddListOnceReadVar(VarRecord* record, int mode);

// Appends a ready block to the cyclic read list; returns its length.
VEXOLAN_EXPORT int AddListReadVar(VarRecord* record);

// Rebuilds the cyclic read list from the host's screen variables as merged
// block reads. Returns 0 in single-station mode, the number of blocks in
// multi-station mode.
VEXOLAN_EXPORT int ReCreatReadVarList(const QList<HostVar*>& vars);

// Switches the poll policy on with the record's fields (read up to its
// `size`, never kept), or off with null: then every entry point behaves as
// without a policy, and what the policy learned (rests, bad addresses) is
// forgotten. May be called at any time, but not from the callback.
VEXOLAN_EXPORT void VexolanSetPollPolicy(const VexolanPollPolicy* policy);

// With the policy's restStations on: 0 when `station` is not resting, else
// the passes over the cyclic list left in its rest (at least 1, also while
// its probe is due or under way). In single-station mode `station` is not
// looked at: the one station is meant. Not from the callback.
VEXOLAN_EXPORT int VexolanStationRest(int station);

// With the policy's learnHoles on: the exception code (2 or 3) of a learned
// bad address of `station` overlapping `count` elements (bits for the bit
// areas 0..2, words otherwise) at `offset` (as PLCAddressChangeIntef gives
// it) of `areaCode`; 0 when none is known. In single-station mode `station`
// is not looked at. Not from the callback.
VEXOLAN_EXPORT int VexolanBadAddress(int station, int areaCode, int offset, int count);

// Switches the write functions on with the record's fields (read up to its
// `size`, never kept), or off with null. Takes effect for the frames built
// and the SetRegisterData calls made from then on; records already queued
// keep the count they were queued with. May be called at any time, also
// from the callback.
VEXOLAN_EXPORT void VexolanSetWriteFunctions(const VexolanWriteFunctions* functions);

}  // extern "C"

#endif  // VEXOLAN_VEXOLAN_H
