// The one driver state object. Every exported entry point is a thin shim onto
// a public member of this class; the class also works on its own, so tests
// make fresh instances. Its state is private: tests reach it through
// tests/support/vexolan_exposed.h and nothing else does.
#ifndef VEXOLAN_DRIVER_VEXOLAN_STATE_H
#define VEXOLAN_DRIVER_VEXOLAN_STATE_H

#include <QtCore/QList>
#include <QtCore/QMutex>
#include <atomic>
#include <optional>
#include <vector>

#include "driver/frame_queue.h"
#include "driver/poll_policy.h"
#include "driver/station_rests.h"
#include "driver/stations_heard.h"
#include "framing/modbus_frames.h"
#include "image/register_image.h"
#include "image/station_buffers.h"
#include "varlists/block_split.h"
#include "varlists/cyclic_list.h"
#include "vexolan/vexolan.h"

namespace vexolan {

// Which list the transaction under way came from; None before the first
// transaction and when nothing waited. Only the driver's own: no record,
// frame or result code carries these.
enum class ListKind : int32_t { Read, Write, OnceRead, None };

// The two moments a written value may go into the image: as a screen write
// is queued, and as its frame is built.
enum class EchoMoment { Queued, Framed };

// The verdict of the answer check, before the validation path gives it a
// meaning: a bad answer, a good one whose data is to be decoded, or a good
// one with nothing to decode (a write, a broadcast).
enum class Check { Bad, Decode, NothingToDecode };

// What an answer means for the frame under way: the result code (for a
// failed answer the give-up code, used once the retries are spent), whether
// its data goes into the image, and whether the record takes the standard
// validation path.
struct Outcome {
    int32_t code;
    bool decode;
    bool standard;
};

// What the poll policy makes of the transaction under way, fixed when its
// frame is built: whether it goes to a resting station (then it is tried
// once), and for a split block which of its pieces it reads.
struct PolicyFlight {
    bool probe = false;
    int32_t split = -1;  // in splits, while splitsGeneration is `generation`
    uint32_t generation = 0;
    lists::PieceRun run{0, 0};
};

// What the end of a transaction means under the poll policy: the head block
// stays for the rest of its turn; the station's queued work is not dropped.
struct PolicyVerdict {
    bool keepHead = false;
    bool keepQueued = false;
    bool restAfter = false;  // the station rests (longer) once the head moved
};

}  // namespace vexolan

class Vexolan {
  public:
    VEXOLAN_EXPORT Vexolan();
    ~Vexolan() = default;
    Vexolan(const Vexolan&) = delete;
    Vexolan& operator=(const Vexolan&) = delete;

    // Simple entry points (vexolan_state.cpp).
    void SetComInfo(ComInfo* info);
    void RegistCallBackFuncIntf(VexolanCallback cb, int unused);
    void FlashLocalRegister(int a, int b, int c);
    static int QueryFinishFlag();

    // The communication thread: the next frame (scheduler.cpp) and its
    // answer (dispatch.cpp).
    ComFrame* ComCommunication();
    VarRecord* DataCom(const QByteArray* response, int count);

    // Screen reads and writes of values (register_access.cpp).
    int GetRegisterData(const QString& hostText, int areaCode, const QString& addressText,
                        int station, QByteArray& out, int count);
    int SetRegisterData(const QString& hostText, int areaCode, const QString& addressText,
                        int station, const QByteArray& data, int count, int hostKey, int hostItem);

    // Queues and the cyclic read list (queues.cpp).
    int AddListWriteVar(const VarRecord* record, int mode);
    int AddListOnceReadVar(VarRecord* record, int mode);
    int AddListReadVar(const VarRecord* record);
    int ReCreatReadVarList(const QList<HostVar*>& vars);

    // The poll policy and what it has learned (policy_steps.cpp).
    void SetPollPolicy(const VexolanPollPolicy* record);
    int StationRest(int station);
    int BadAddress(int station, int areaCode, int offset, int count);

    // The write functions (write_functions.cpp).
    void SetWriteFunctions(const VexolanWriteFunctions* record);
    vexolan::framing::WriteFunctions WriteFunctionsNow() const;

    // The host's settings as last handed over; null before SetComInfo.
    ComInfo* info() const;

  private:
    friend class VexolanExposed;

    // Transaction building (frame_building.cpp), called with listMutex held
    // and frameQueue empty.
    void BuildModbusRead(const VarRecord& record);
    void BuildCyclicModbusRead();
    void BuildModbusWrite(const VarRecord& record);
    void BuildPrivateRead(const VarRecord& record);
    void BuildPrivateWrite(const VarRecord& record);
    // Queues a built frame with what its answer must repeat. The check is
    // always named: a Modbus frame queued without one would take any answer
    // with a good CRC; the private format passes an empty check.
    void QueueFrame(ComFrame frame, vexolan::framing::AnswerCheck check);
    void NoteFrameQueued();

    // The scheduler's steps (scheduler.cpp; the read list's rotation beside
    // the pass counting it feeds, policy_steps.cpp), with listMutex held.
    vexolan::ListKind ChooseAndBuild(ComInfo& info);
    void FinishUnframed(vexolan::ListKind chosen, const ComInfo& info);
    void RotateReadList();

    // The answer to the head of frameQueue (dispatch.cpp): checked, judged
    // on its validation path, then kept for a retry or finished. `bytes`
    // holds at least `available` bytes.
    vexolan::Check CheckResponse(const uint8_t* bytes, int available, int count) const;
    vexolan::Outcome Validate(const ComFrame& head, const uint8_t* bytes, int available, int count,
                              const ComInfo& info) const;
    bool KeepForRetry(const vexolan::Outcome& outcome, ComInfo& info);
    void FinishTransaction(const vexolan::Outcome& outcome, VarRecord& served, ComInfo& info);
    bool TakeFinished(const vexolan::Outcome& outcome, VarRecord& served, bool keepHead,
                      const ComInfo& info, std::optional<VarRecord>& onceReadGivenUp);
    void DropAfterGiveUp(int32_t station, const ComInfo& info);
    void ReportOnceRead(const VarRecord& head, const ComInfo& info, int outcome);
    void StoreStatus(int32_t code);

    // The poll policy's steps (policy_steps.cpp; the forgetting of splits
    // with the rebuild, queues.cpp), with listMutex held.
    int32_t RestKey(int32_t station, const ComInfo& info) const;
    void NoteProbe(const VarRecord& record, const ComInfo& info);
    bool BuildPolicyRead(ComInfo& info, bool modbus);
    void SkipHead(ComInfo& info);
    void NotePassStep();
    bool TryOnce(const vexolan::Outcome& outcome, const ComInfo& info) const;
    vexolan::PolicyVerdict LearnFromTransaction(const vexolan::Outcome& outcome,
                                                const VarRecord& served, bool staleBlock,
                                                const ComInfo& info);
    void RestAfter(const VarRecord& served, const ComInfo& info);
    int32_t SplitAtSlot(size_t slot) const;
    void ForgetSplits();

    // Whether a write of this format goes into the image at this moment
    // (register_access.cpp): the one rule of the local echo.
    bool EchoesAt(vexolan::EchoMoment moment, bool modbus) const;
    // The image under imageMutex (register_access.cpp). DecodeResponse
    // is called with imageMutex held (asserted in debug builds); EchoWrite
    // takes it.
    void DecodeResponse(const uint8_t* bytes, int size);
    void EchoWrite(const VarRecord& record);
    // SetRegisterData's queueing for the PLC (register_access.cpp).
    int QueueScreenWrite(const VarRecord& record);
    int QueueBitWrites(VarRecord& record, int32_t offset, const QByteArray& data, int count,
                       int64_t perRecord);
    int QueueWordWrites(VarRecord& record, int32_t offset, const QByteArray& data, int count,
                        int64_t blockSize);

    // State. listMutex guards the three request lists, listKind, cycleIndex
    // and resultRecord; imageMutex guards image and stationBuffers; when both
    // are held listMutex comes first. frameQueue and the burst counters belong
    // to the communication thread; comInfo, callback and lastFailed are
    // atomics that any thread may read.
    std::atomic<ComInfo*> comInfo{nullptr};
    vexolan::lists::CyclicList readList;
    QList<VarRecord> writeList;
    QList<VarRecord> onceReadList;
    vexolan::FrameQueue frameQueue;
    vexolan::image::StationBuffers stationBuffers;
    std::atomic<VexolanCallback> callback{nullptr};
    QMutex listMutex;
    QMutex imageMutex;
    VarRecord resultRecord;
    vexolan::ListKind listKind = vexolan::ListKind::None;
    int32_t writeBurst = 0;
    int32_t onceBurst = 0;
    int32_t cycleIndex = 0;
    // readList was rebuilt since the transaction under way was built; a
    // cyclic frame in flight then serves a block the list no longer heads.
    bool readListRebuilt = false;
    std::atomic<bool> lastFailed{false};
    // Read by the frame builders and SetRegisterData on any thread: the
    // bits of PackWriteFunctions (write_functions.h), one atomic word so
    // that no lock is taken for it.
    std::atomic<uint32_t> writeFunctions{0};
    vexolan::image::RegisterImage image;
    int32_t flashValues[3] = {0, 0, 0};
    // Under listMutex. Off: every step behaves as without a policy.
    vexolan::PollPolicy pollPolicy;
    vexolan::StationRests stationRests;
    vexolan::StationsHeard stationsHeard;
    // The blocks split since the last rebuild, by slot of readList.
    std::vector<vexolan::lists::BlockSplit> splits;
    uint32_t splitsGeneration = 0;
    // Blocks rotated since the last pass over readList ended.
    int32_t passSteps = 0;
    // The communication thread's: the transaction under way, and the
    // exception code of the answer being judged (0: none).
    vexolan::PolicyFlight policyFlight;
    int32_t answerException = 0;
};

#endif  // VEXOLAN_DRIVER_VEXOLAN_STATE_H
