/*
 * Maps exceptions raised by the library to FENLARK_ERROR_* codes with a message, keeps the last
 * failure of handle-less calls per thread, copies messages into caller buffers and names codes.
 * classify tests the failure's type in a fixed order: coded errors, tracker gone, no reply,
 * port-open errors, standard argument and allocation errors. Only then does it fall back to
 * matching the message text against kKnownMessages, and anything left is internal. classify and
 * classifyCurrent never let an exception out, so exported functions can call them from catch
 * blocks.
 */
#include "last_error.h"

#include <cstring>
#include <new>
#include <typeinfo>

#include "fenlark_imu.h"
#include "fenlark_io.h"

namespace Quorvane {
namespace {

// Protocol messages that tell what kind of failure it was; the protocol
// layer raises plain runtime errors, so the text is what there is to go by.
struct MessageCode {
    // Matched anywhere in what() with strstr. The first entry in table order that matches decides
    // the code.
    const char* contains;
    int code;
};
constexpr MessageCode kKnownMessages[] = {
    {"No Fenlarker open", FENLARK_ERROR_NOT_OPEN},
    {"no ID received", FENLARK_ERROR_NO_REPLY},
    {"incorrect ID", FENLARK_ERROR_NOT_TRACKER},
    {"Read command failed", FENLARK_ERROR_DEVICE},
    {"Write command failed", FENLARK_ERROR_DEVICE},
    {"Can't read the list of serial devices", FENLARK_ERROR_IO},
    {"Can't open root key", FENLARK_ERROR_NOT_FOUND},
};

// Each thread has its own record, so one thread's failure cannot overwrite another's. The
// reference threadError returns shows the record as changed by the next setThreadError on that
// thread.
thread_local ErrorRecord tlsError;

int portOpenCode(const PortOpenError& e) {
    switch (e.cause()) {
        case PortOpenError::Cause::Permission:
            return FENLARK_ERROR_PERMISSION;
        case PortOpenError::Cause::Busy:
            return FENLARK_ERROR_BUSY;
        case PortOpenError::Cause::Failed:
            break;
    }
    const std::string& detail = e.detail();
    // Reached only for Cause::Failed. The detail must equal one of these strings exactly; anything
    // else counts as an I/O error.
    if (detail == "no such device" || detail == "no such port") return FENLARK_ERROR_NOT_FOUND;
    return FENLARK_ERROR_IO;
}

ErrorRecord classifyUnsafe(const std::exception& failure) {
    // Tested first so an explicit code wins even when the message also contains one of the known
    // protocol texts.
    if (const auto* coded = dynamic_cast<const CodedError*>(&failure))
        return {coded->code(), coded->what()};
    if (dynamic_cast<const TrackerGoneError*>(&failure))
        return {FENLARK_ERROR_GONE, failure.what()};
    if (dynamic_cast<const NoReplyError*>(&failure))
        return {FENLARK_ERROR_NO_REPLY,
                std::string(failure.what()) + ": the tracker did not answer in time"};
    if (const auto* open = dynamic_cast<const PortOpenError*>(&failure)) {
        const int code = portOpenCode(*open);
        // "permission denied on /dev/ttyACM0: re-plug ..." where the detail
        // starts with the reason's own words, else "/dev/ttyACM0: detail".
        const std::string& detail = open->detail();
        const std::string lead = std::string(errorName(code)) + ": ";
        // Example: a Busy port has the lead "in use by another program: ". A detail "in use by
        // another program: close it" becomes "in use by another program on <path>: close it". A
        // detail shorter than the lead simply fails the compare.
        if (detail.compare(0, lead.size(), lead) == 0)
            return {code, std::string(errorName(code)) + " on " + open->path() + ": " +
                              detail.substr(lead.size())};
        return {code, open->path() + ": " + detail};
    }
    // out_of_range from the standard library is treated as a bad argument from the caller, the
    // same as invalid_argument.
    if (dynamic_cast<const std::invalid_argument*>(&failure) ||
        dynamic_cast<const std::out_of_range*>(&failure))
        return {FENLARK_ERROR_BAD_ARGUMENT, failure.what()};
    if (dynamic_cast<const std::bad_alloc*>(&failure))
        return {FENLARK_ERROR_NO_MEMORY, "out of memory"};
    for (const MessageCode& known : kKnownMessages)
        if (std::strstr(failure.what(), known.contains)) return {known.code, failure.what()};
    return {FENLARK_ERROR_INTERNAL, failure.what()};
}

}  // namespace

ErrorRecord classify(const std::exception& failure) noexcept {
    try {
        // classifyUnsafe builds strings and can raise bad_alloc. Catching here keeps the noexcept
        // promise from ending the program.
        return classifyUnsafe(failure);
    } catch (...) {
        // Building the message needs memory; the code alone still tells.
        ErrorRecord record;
        record.code = FENLARK_ERROR_NO_MEMORY;
        return record;
    }
}

ErrorRecord classifyCurrent() noexcept {
    try {
        // Rethrows the exception being handled so it can be caught by type. With none being
        // handled, `throw;` calls std::terminate.
        throw;
    } catch (const std::exception& e) {
        return classify(e);
    } catch (...) {
        // A thrown value not derived from std::exception has no text, so the record carries the
        // code with an empty message.
        ErrorRecord record;
        record.code = FENLARK_ERROR_INTERNAL;
        return record;
    }
}

int errorForPortProblem(int32_t reason) {
    switch (reason) {
        case FENLARK_PORT_PERMISSION:
            return FENLARK_ERROR_PERMISSION;
        case FENLARK_PORT_BUSY:
            return FENLARK_ERROR_BUSY;
        case FENLARK_PORT_NO_REPLY:
            return FENLARK_ERROR_NO_REPLY;
        case FENLARK_PORT_BAD_REPLY:
            return FENLARK_ERROR_NOT_TRACKER;
        case FENLARK_PORT_PATH_TOO_LONG:
            return FENLARK_ERROR_BAD_ARGUMENT;
        case FENLARK_PORT_DUPLICATE:
            // A port already claimed is reported the same as one held by another program.
            return FENLARK_ERROR_BUSY;
        default:
            return FENLARK_ERROR_IO;
    }
}

void setThreadError(ErrorRecord record) noexcept {
    tlsError.code = record.code;
    // The record is taken by value, so swapping hands its message over without allocating. The old
    // message leaves with the parameter.
    tlsError.message.swap(record.message);
}

const ErrorRecord& threadError() noexcept {
    return tlsError;
}

int copyError(const ErrorRecord& record, char* message, uint32_t size) noexcept {
    if (message && size > 0) {
        // Example: with size 8 and a 12-character message, n is 7 and message[7] ends the string.
        // With size 1 only the terminator is written. Because size is at least 1 here, size - 1
        // cannot wrap around.
        const size_t n = record.message.size() < size - 1 ? record.message.size() : size - 1;
        std::memcpy(message, record.message.data(), n);
        message[n] = '\0';
    }
    // The code is returned even when nothing was copied. A null buffer or size 0 therefore asks
    // for the code alone.
    return record.code;
}

const char* errorName(int code) noexcept {
    switch (code) {
        case FENLARK_OK:
            return "no error";
        case FENLARK_ERROR_BAD_ARGUMENT:
            return "invalid argument";
        case FENLARK_ERROR_NOT_OPEN:
            return "not open";
        case FENLARK_ERROR_STARTED:
            return "tracker started";
        case FENLARK_ERROR_PERMISSION:
            return "permission denied";
        case FENLARK_ERROR_BUSY:
            return "in use by another program";
        case FENLARK_ERROR_NO_REPLY:
            return "no reply";
        case FENLARK_ERROR_NOT_TRACKER:
            return "not a tracker";
        case FENLARK_ERROR_GONE:
            return "tracker gone";
        case FENLARK_ERROR_NOT_FOUND:
            return "not found";
        case FENLARK_ERROR_DEVICE:
            return "refused by the tracker";
        case FENLARK_ERROR_NO_MEMORY:
            return "out of memory";
        case FENLARK_ERROR_IO:
            return "input/output error";
        case FENLARK_ERROR_INTERNAL:
            return "internal error";
        default:
            // Any value outside the known codes, negative or new, gets this name rather than a
            // null pointer.
            return "unknown error";
    }
}

}  // namespace Quorvane
