// Child process runner for tests of process-ending behaviour.
#include "support/childprocess.h"

#include <cerrno>
#include <cstring>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Starts this executable again through fork and execve, with one environment variable replaced,
// and collects what the child writes through a pipe until it ends. A failed pipe or fork gives a
// wait status of -1 and no output.
extern char** environ;

namespace testsupport {

childresult runselfwith(const std::string& testspec, const std::string& name,
                        const std::string& value) {
    childresult result;
    // Everything the child needs is built before fork: the child only redirects and execs.
    const std::string self = "/proc/self/exe";
    std::vector<std::string> args = {self, testspec, "-o", "/dev/null"};
    std::vector<char*> argv;
    // The pointers lead into the strings of `args`, which must not grow or change from here on.
    for (std::string& arg : args) {
        argv.push_back(&arg[0]);
    }
    argv.push_back(nullptr);

    // The "=" keeps a longer name with the same beginning, such as NAME2 for NAME, in the
    // environment.
    const std::string prefix = name + "=";
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0) {
            env.emplace_back(*entry);
        }
    }
    env.push_back(prefix + value);
    std::vector<char*> envp;
    for (std::string& entry : env) {
        envp.push_back(&entry[0]);
    }
    envp.push_back(nullptr);

    int fds[2];
    if (pipe(fds) != 0) {
        result.waitstatus = -1;
        return result;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        result.waitstatus = -1;
        return result;
    }
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        close(fds[0]);
        close(fds[1]);
        execve(argv[0], argv.data(), envp.data());
        // _exit skips the exit handlers and stream buffers copied from the parent.
        _exit(127);
    }
    // While the parent holds a write end, read would not report the end of output.
    close(fds[1]);
    char buffer[4096];
    ssize_t count;
    // Draining comes before waitpid, since a child facing a full pipe would block and not exit.
    while ((count = read(fds[0], buffer, sizeof buffer)) != 0) {
        if (count > 0) {
            result.output.append(buffer, static_cast<std::size_t>(count));
        } else if (errno != EINTR) {
            break;
        }
    }
    close(fds[0]);
    while (waitpid(pid, &result.waitstatus, 0) < 0 && errno == EINTR) {
    }
    return result;
}

} // namespace testsupport
