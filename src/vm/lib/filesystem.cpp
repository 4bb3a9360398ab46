// The file-system object over std::filesystem, and the shell command over std::system.
#include "filesystem.h"

#include "methods.h"

#include "root.h"
#include "vm/limits.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace K4VM {

namespace fs = std::filesystem;

namespace {

// The text of "arg0" as a path; false after a report. Every file-system function starts here,
// so the sandbox refuses them all here.
bool patharg(const argmap& args, fs::path& path) {
    if (!doorallowed("filesystem")) {
        return false;
    }
    std::string text;
    if (!moduleapi::textarg(args, "arg0", text) || !pathusable(text)) {
        return false;
    }
    path = fs::path(std::move(text));
    return true;
}

// The platform's failures are reported, never thrown: operation, path and reason.
void reportfailure(const std::string& operation, const fs::path& path, std::error_code code) {
    error("Filesystem error: " + operation + " \"" + shownpath(path.string()) +
              "\": " + code.message(),
          true);
}

// Bytes of a path shown in a report: enough to tell which path it was.
constexpr std::size_t shownpathbytes = 200;

// The status of `path`, following symbolic links. A missing entry is no failure (the type
// is then not_found); any other failure is reported and yields false.
bool pathstatus(const fs::path& path, fs::file_status& status) {
    std::error_code code;
    status = fs::status(path, code);
    if (code && status.type() != fs::file_type::not_found) {
        reportfailure("status", path, code);
        return false;
    }
    return true;
}

// Pushes 1 when the status of the path in "arg0" passes `test`, else 0.
template <typename Test>
void teststatus(const argmap& args, Test test) {
    fs::path path;
    fs::file_status status;
    if (patharg(args, path) && pathstatus(path, status)) {
        datastack.push(makeint(test(status) ? 1 : 0));
    }
}

// Runs `operation` (path, error code) on the path in "arg0"; a failure it sets in the code is
// reported as `failure`.
template <typename Operation>
void onpath(const argmap& args, const char* failure, Operation operation) {
    fs::path path;
    if (!patharg(args, path)) {
        return;
    }
    std::error_code code;
    operation(path, code);
    if (code) {
        reportfailure(failure, path, code);
    }
}

} // namespace

std::string shownpath(const std::string& path) {
    const bool cut = path.size() > shownpathbytes;
    const std::string quoted = quotedtext(cut ? path.substr(0, shownpathbytes) : path);
    return quoted.substr(1, quoted.size() - 2) + (cut ? "..." : "");
}

bool pathusable(const std::string& path) {
    if (path.find('\0') != std::string::npos) {
        error("A path cannot hold a NUL byte: " + shownpath(path), true);
        return false;
    }
    return true;
}

variable* getfilesys() {
    variable* object = getallocvar();
    object->identifier = BUILTIN_CLASS;
    object->setname("FILESYSTEM");
    for (const kindmethod& row : filesystemmethods()) {
        object->attributes()[row.name] = getmodulevar(row.function);
    }
    return object;
}

const methodtable& filesystemmethods() {
    static const methodtable table = {
        {"exists", builtin::Fexists, 1},   {"isdir", builtin::Fisdir, 1},
        {"delete", builtin::Fdelete, 0},   {"createdir", builtin::Fcreatedir, 0},
        {"listdir", builtin::Flistdir, 1}, {"cd", builtin::Fcd, 0},
    };
    return table;
}

namespace builtin {

void Fexists(variable* /*self*/, argmap args) {
    teststatus(args, [](fs::file_status status) { return fs::exists(status); });
}

void Fisdir(variable* /*self*/, argmap args) {
    teststatus(args, [](fs::file_status status) { return fs::is_directory(status); });
}

void Fdelete(variable* /*self*/, argmap args) {
    onpath(args, "cannot remove", [](const fs::path& path, std::error_code& code) {
        fs::remove(path, code);
        // A path through a file ("file.txt/below") names no entry, as for "exists": there is
        // nothing to remove, which is no failure.
        std::error_code ignored;
        if (code && fs::symlink_status(path, ignored).type() == fs::file_type::not_found) {
            code.clear();
        }
    });
}

void Fcreatedir(variable* /*self*/, argmap args) {
    onpath(args, "cannot create directory",
           [](const fs::path& path, std::error_code& code) { fs::create_directory(path, code); });
}

void Flistdir(variable* /*self*/, argmap args) {
    fs::path path;
    if (!patharg(args, path)) {
        return;
    }
    std::error_code code;
    fs::directory_iterator entries(path, code);
    if (code) {
        reportfailure("directory iterator cannot open directory", path, code);
        return;
    }
    variable* result = getallocvar();
    result->identifier = BUILTIN_LIST;
    for (; entries != fs::directory_iterator(); entries.increment(code)) {
        result->listval().push_back(makestring(entries->path().filename().string()));
    }
    if (code) {
        reportfailure("directory iterator cannot advance", path, code);
        return;
    }
    datastack.push(result);
}

void Fcd(variable* /*self*/, argmap args) {
    onpath(args, "cannot set current path",
           [](const fs::path& path, std::error_code& code) { fs::current_path(path, code); });
}

void execcmd(variable* /*self*/, argmap args) {
    if (!doorallowed("system")) {
        return;
    }
    std::string text;
    if (!moduleapi::textarg(args, "arg0", text)) {
        return;
    }
    if (text.find('\0') != std::string::npos) {
        error("A command cannot hold a NUL byte: " + quotedtext(text.substr(0, shownpathbytes)) +
                  (text.size() > shownpathbytes ? "..." : ""),
              true);
        return;
    }
    // The command writes straight to the process's streams and may read files the program
    // wrote: everything buffered so far goes out first.
    flushstreams();
    datastack.push(makeint(std::system(text.c_str())));
}

} // namespace builtin
} // namespace K4VM
