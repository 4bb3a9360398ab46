// The process exit seam and the streams it flushes.
#include "process.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

namespace K4VM {

namespace {

std::vector<std::ostream*>& trackedstreams() {
    static std::vector<std::ostream*> streams;
    return streams;
}

[[noreturn]] void quitprocess(int status) {
    std::_Exit(status);
}

} // namespace

exithandlert exithandler = quitprocess;

void trackstream(std::ostream* stream) {
    // The list is made before flushstreams is registered, so at exit it is destroyed only
    // after flushstreams has run (static objects and atexit handlers end in reverse order).
    std::vector<std::ostream*>& streams = trackedstreams();
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit(flushstreams);
    }
    streams.push_back(stream);
}

void untrackstream(std::ostream* stream) {
    std::vector<std::ostream*>& streams = trackedstreams();
    streams.erase(std::remove(streams.begin(), streams.end(), stream), streams.end());
}

void flushstreams() {
    std::cout.flush();
    for (std::ostream* stream : trackedstreams()) {
        stream->flush();
    }
    std::cerr.flush();
}

namespace {

// Flushes `stream`. When that fails for a stream that had not failed before (whose failure
// nobody has reported yet), yields the report's message for it, else empty text.
std::string flushfailure(std::ostream& stream, const char* what) {
    const bool wasgood = stream.good();
    errno = 0;
    stream.flush();
    if (!wasgood || !stream.fail()) {
        return std::string();
    }
    const int reason = errno;
    return std::string(what) +
           (reason != 0 ? std::generic_category().message(reason) : "the system refused the data");
}

} // namespace

void endprocess(int status) {
    // What the program wrote last may fail only now: the end of the run says so and fails,
    // so that output lost to a full disk or a closed standard output is never taken for
    // success.
    std::string failure = flushfailure(std::cout, "Cannot write standard output: ");
    for (std::ostream* stream : trackedstreams()) {
        const std::string lost = flushfailure(*stream, "Cannot write file: ");
        if (failure.empty()) {
            failure = lost;
        }
    }
    if (!failure.empty()) {
        std::cerr << "KOLV 4 VM error: " << failure << std::endl;
        status = 1;
    }
    std::cerr.flush();
    exithandler(status);
}

} // namespace K4VM
