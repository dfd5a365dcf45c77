#include "drive/owed_answers.h"

#include <algorithm>

#include "../../common/modbus_crc.h"

namespace host {
namespace {

// Whether `answer` can be the answer to `r`: the same function, and either
// an exception answer, the echo of a sync (its bytes, data word included),
// or an answer of the length its request asks for.
bool CanAnswer(const QByteArray& answer, const SentRequest& r) {
    if (answer.size() < 2) return false;
    const int function = static_cast<uint8_t>(answer[1]);
    if ((function & 0x7F) != r.function) return false;
    if (function & 0x80) return true;
    if (r.function == kSyncFunction) return answer == r.bytes;
    return answer.size() == r.answerLength;
}

}  // namespace

bool OwedAnswers::NeedsSync(const QByteArray& request, int function) const {
    // A sync's echo carries a data word used once; its exception answers
    // are in order, as every answer is.
    if (function == kSyncFunction) return false;
    if (functions_.count(function) > 0) return true;
    return std::any_of(owed_.begin(), owed_.end(), [&](const SentRequest& r) {
        return r.function == function && r.bytes != request;
    });
}

void OwedAnswers::Sent(SentRequest request, int64_t atUs) {
    request.sentUs = atUs;
    owed_.push_back(std::move(request));
    if (owed_.size() > kKept) {
        functions_.insert(owed_.front().function);
        owed_.pop_front();
    }
}

bool ReadOfAnotherLength(const SentRequest& answered, const OwedAnswers& owed, SentRequest* out) {
    const int function = answered.function;
    const bool bits = function == 1 || function == 2;
    if ((!bits && function != 3 && function != 4) || answered.bytes.size() != 8 ||
        owed.LostTrackOf(function))
        return false;
    const auto byte = [&](int i) {
        return static_cast<int>(static_cast<uint8_t>(answered.bytes[i]));
    };
    const int quantity = byte(4) << 8 | byte(5);
    const int most = bits ? 2000 : 125;
    const auto answerLength = [&](int q) { return 5 + (bits ? (q + 7) / 8 : 2 * q); };
    const auto& requests = owed.requests();
    for (const int step : {1, -1, 8, -8}) {
        const int q = quantity + step;
        if (q < 1 || q > most) continue;
        const int length = answerLength(q);
        const bool distinct =
            std::none_of(requests.begin(), requests.end(), [&](const SentRequest& r) {
                return r.function == function && r.answerLength == length;
            });
        if (!distinct) continue;
        QByteArray request = answered.bytes.left(6);
        request[4] = static_cast<char>(q >> 8);
        request[5] = static_cast<char>(q & 0xFF);
        const uint16_t crc =
            tools::ModbusCrc16(reinterpret_cast<const uint8_t*>(request.constData()),
                               static_cast<size_t>(request.size()));
        request.append(static_cast<char>(crc & 0xFF));
        request.append(static_cast<char>(crc >> 8));
        *out = {request, function, length, 0};
        return true;
    }
    return false;
}

AnswerVerdict OwedAnswers::Heard(const QByteArray& answer, int64_t atUs, bool awaiting) {
    AnswerVerdict v;
    const auto settled = std::find_if(owed_.begin(), owed_.end(),
                                      [&](const SentRequest& r) { return CanAnswer(answer, r); });
    if (settled == owed_.end()) return v;
    const bool isLast = settled + 1 == owed_.end();
    // The awaited request takes an earlier one's answer only when it is
    // that request sent again: a refusal of an earlier sync is not this
    // sync's, though both look alike.
    const bool lastToo = awaiting && CanAnswer(answer, owed_.back()) &&
                         (isLast || settled->bytes == owed_.back().bytes);
    v.late = !isLast;
    // The awaited request's own answer, or one its sending again may take:
    // the first sending's late answer is for the same addresses.
    v.of = awaiting && lastToo ? AnswerOf::Awaited : AnswerOf::Owed;
    // Measured from the request it settles: the first sending, when its
    // sending again takes it. Had the first been lost, this is as late as
    // the answer can seem; the time-out follows a high percentile of the
    // answer times, which one such answer does not move.
    v.answerUs = atUs - settled->sentUs;
    if (isLast) {
        // Nothing sent before it can come any more.
        Clear();
    } else {
        owed_.erase(owed_.begin(), settled + 1);
    }
    return v;
}

}  // namespace host
