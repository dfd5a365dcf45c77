/*
 * Takes write and one-shot read requests, as text or ready built, and queues the acceptable ones
 * in the request book. The text overloads only parse, then go through the built-request overloads,
 * so both kinds pass the same check against the options' rules. A failure in either step returns 0
 * before anything is queued.
 */
#include "drive/host_model.h"

namespace host {

uint64_t HostModel::SubmitWrite(WriteRequest request, std::string* why,
                                std::vector<std::string>* notes) {
    std::vector<std::string> ignored;
    // The check is always given a list for its advice; when the caller passes none, it goes to a
    // local one and is dropped.
    if (!CheckWrite(options_.Rules(), request, why, notes ? notes : &ignored)) return 0;
    return requests_.SubmitWrite(std::move(request));
}

uint64_t HostModel::SubmitReadOnce(ReadOnceRequest request, std::string* why,
                                   std::vector<std::string>* notes) {
    std::vector<std::string> ignored;
    if (!CheckReadOnce(options_.Rules(), request, why, notes ? notes : &ignored)) return 0;
    return requests_.SubmitReadOnce(std::move(request));
}

uint64_t HostModel::SubmitWrite(const std::string& text, std::string* why,
                                std::vector<std::string>* notes) {
    WriteRequest request;
    if (!ParseWrite(text, &request, why, options_.addressing())) return 0;
    return SubmitWrite(std::move(request), why, notes);
}

uint64_t HostModel::SubmitReadOnce(const std::string& text, std::string* why,
                                   std::vector<std::string>* notes) {
    ReadOnceRequest request;
    if (!ParseReadOnce(text, &request, why, options_.addressing())) return 0;
    return SubmitReadOnce(std::move(request), why, notes);
}

}  // namespace host
