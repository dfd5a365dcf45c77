// The one driver state object. Every exported entry point is a thin shim onto
// a member of this class; the class also works on its own, so tests make
// fresh instances.
#ifndef VEXOLAN_DRIVER_VEXOLAN_STATE_H
#define VEXOLAN_DRIVER_VEXOLAN_STATE_H

#include <QtCore/QList>
#include <QtCore/QMutex>
#include <atomic>

#include "image/register_image.h"
#include "image/station_buffers.h"
#include "vexolan/vexolan.h"

// Which list the transaction under way came from.
enum ListKind : int32_t {
    kReadList = 0,
    kWriteList = 1,
    kOnceReadList = 2,
    kNoTransaction = 100,
};

class Vexolan {
  public:
    VEXOLAN_EXPORT Vexolan();
    ~Vexolan() = default;
    Vexolan(const Vexolan&) = delete;
    Vexolan& operator=(const Vexolan&) = delete;

    // Simple entry points.
    void SetComInfo(ComInfo* info);
    void RegistCallBackFuncIntf(VexolanCallback cb, int unused);
    void FlashLocalRegister(int a, int b, int c);
    static int QueryFinishFlag() { return 1; }

    // Scheduler and response dispatch (communication thread).
    ComFrame* ComCommunication();
    VarRecord* DataCom(const QByteArray* response, int count);

    // Screen reads and writes of values.
    int GetRegisterData(const QString& hostText, int areaCode, const QString& addressText,
                        int station, QByteArray& out, int count);
    int SetRegisterData(const QString& hostText, int areaCode, const QString& addressText,
                        int station, const QByteArray& data, int count, int hostKey, int hostItem);

    // Queues.
    int AddListWriteVar(const VarRecord* record, int mode);
    int AddListOnceReadVar(VarRecord* record, int mode);
    int AddListReadVar(const VarRecord* record);
    int ReCreatReadVarList(const QList<HostVar*>& vars);

    // Transaction building, called with listMutex held and frameQueue empty.
    void BuildModbusRead(const VarRecord& record);
    void BuildModbusWrite(const VarRecord& record);
    void BuildPrivateRead(const VarRecord& record);
    void BuildPrivateWrite(const VarRecord& record);
    void QueueFrame(ComFrame frame);

    // Local echo of a write into the copy of PLC memory; takes imageMutex.
    void EchoWrite(const VarRecord& record);

    // Answer check against the head of frameQueue: 0 bad, 1 good with data,
    // 2 good with nothing to decode. `bytes` holds at least `available` bytes.
    int CheckResponse(const uint8_t* bytes, int available, int count) const;
    // Data of an answer into the image; the caller holds imageMutex.
    void DecodeResponse(const uint8_t* bytes, int size);

    ComInfo* info() const { return comInfo.load(std::memory_order_acquire); }

    // State, in the order the host-facing design lists it. Public so that
    // the internal tests can look at it; nothing outside the driver does.
    std::atomic<ComInfo*> comInfo{nullptr};
    QList<VarRecord> readList;
    QList<VarRecord> writeList;
    QList<VarRecord> onceReadList;
    QList<ComFrame> frameQueue;
    StationBuffers stationBuffers;
    std::atomic<VexolanCallback> callback{nullptr};
    QMutex listMutex;
    QMutex imageMutex;
    VarRecord resultRecord;
    int32_t listKind = kNoTransaction;
    int32_t writeBurst = 0;
    int32_t onceBurst = 0;
    int32_t cycleIndex = 0;
    // readList was rebuilt since the transaction under way was built; a
    // cyclic frame in flight then serves a block the list no longer heads.
    bool readListRebuilt = false;
    std::atomic<bool> lastFailed{false};
    RegisterImage image;
    int32_t flashValues[3] = {0, 0, 0};

  private:
    enum class Chosen { None, Write, OnceRead, CyclicRead };
    Chosen ChooseAndBuild(ComInfo& info);
    void FinishUnframed(Chosen chosen, const ComInfo& info);
    void ReportOnceRead(const VarRecord& head, const ComInfo& info, int outcome);
    void StoreStatus(int code);
    void RotateReadList();
};

#endif  // VEXOLAN_DRIVER_VEXOLAN_STATE_H
