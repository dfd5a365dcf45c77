// How the records of one write ended. The driver takes a write as records
// (one bit, or up to --block-size words each), and each ends on its own;
// the write as a whole is accepted only when every record was. The tally
// counts the records by outcome and keeps the failed ones as runs of
// neighbours that failed alike, the first few of them, so that what is
// said of a 4000-word write stays small.
#ifndef VEXOLAN_HOST_RECORD_TALLY_H
#define VEXOLAN_HOST_RECORD_TALLY_H

#include <QtCore/QString>
#include <string>
#include <utility>
#include <vector>

namespace host {

struct RecordRun {
    int first = 0;  // the first record's number in the write, from 1
    int count = 0;
    std::string outcome;  // given up, dropped, refused, unfinished
    QString address;      // the first record's address text
    int exception = -1;   // Modbus exception code of the last answer; -1 none
    int status = -1;      // the driver's result code of the give-up; -1 none
};

class RecordTally {
  public:
    static constexpr size_t kKeptRuns = 8;

    explicit RecordTally(int records = 0) : records_(records) {}

    // `count` records from number `first` ended as `outcome`.
    void Add(const std::string& outcome, int first, int count, const QString& address,
             int exception = -1, int status = -1);

    int records() const { return records_; }
    int ended() const { return ended_; }
    bool complete() const { return ended_ >= records_; }
    int Count(const std::string& outcome) const;
    // The write's one outcome: the records' own when they all ended alike
    // (accepted, image, given up, ...), else "failed".
    std::string Outcome() const;

    const std::vector<std::pair<std::string, int>>& counts() const { return counts_; }
    const std::vector<RecordRun>& failed() const { return failed_; }
    int failedLeft() const { return failedLeft_; }  // failed records past the kept runs

  private:
    int records_;
    int ended_ = 0;
    std::vector<std::pair<std::string, int>> counts_;  // in the order first seen
    std::vector<RecordRun> failed_;
    int failedLeft_ = 0;
};

}  // namespace host

#endif  // VEXOLAN_HOST_RECORD_TALLY_H
