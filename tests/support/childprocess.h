// Runs the test executable itself as a child process, so tests can check behaviour that ends
// the process (exit statuses, abnormal termination) without ending the test run.
#pragma once

#include <string>

namespace testsupport {

struct childresult {
    std::string output; // standard output and standard error of the child, interleaved
    int waitstatus = 0; // as reported by waitpid: test with WIFEXITED, WIFSIGNALED, ...
};

// Runs the test cases selected by `testspec` (usually a hidden tag such as "[.example]") in a
// child copy of this executable, with the environment variable `name` set to `value`. The
// framework's own report goes to /dev/null, so `output` holds only what the code under test
// wrote.
childresult runselfwith(const std::string& testspec, const std::string& name,
                        const std::string& value);

} // namespace testsupport
