// The process exit seam and the streams it flushes.
#include "process.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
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

void endprocess(int status) {
    flushstreams();
    exithandler(status);
}

} // namespace K4VM
