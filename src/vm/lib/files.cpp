// File objects and their methods; see files.h for the shape of a file object.
#include "files.h"

#include "filesystem.h"
#include "methods.h"
#include "vm/collector.h"
#include "vm/interpreter.h"
#include "vm/limits.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <istream>
#include <limits>
#include <ostream>
#include <system_error>

namespace K4VM {
namespace builtin {

namespace {

const std::string filekey = "file";

void attachmethod(variable* object, const std::string& name, mfuncptr function) {
    object->attributes()[name] = moduleapi::makebuiltin(function);
}

// The stream of the method's object, or null after a report.
std::ios* objectstream(variable* self) {
    variable* object = moduleapi::methodself(self);
    if (!object) {
        return nullptr;
    }
    return moduleapi::getparam<std::ios>(object->moduleparams(), filekey);
}

// An opened file that "close" has closed; other streams are never closed.
bool isclosed(std::ios* stream) {
    if (auto* file = dynamic_cast<std::ofstream*>(stream)) {
        return !file->is_open();
    }
    if (auto* file = dynamic_cast<std::ifstream*>(stream)) {
        return !file->is_open();
    }
    return false;
}

// The object's stream as a stream of the direction S, or null after a report: `wrongway`
// for a stream of the other direction, "File is closed." for a closed file.
template <typename S>
S* directedstream(variable* self, const char* wrongway) {
    std::ios* stream = objectstream(self);
    if (!stream) {
        return nullptr;
    }
    auto* directed = dynamic_cast<S*>(stream);
    if (!directed) {
        error(wrongway, true);
        return nullptr;
    }
    if (isclosed(stream)) {
        error("File is closed.", true);
        return nullptr;
    }
    return directed;
}

std::ostream* outputstream(variable* self) {
    return directedstream<std::ostream>(self, "File is not open for writing.");
}

std::istream* inputstream(variable* self) {
    return directedstream<std::istream>(self, "File is not open for reading.");
}

// The report of output that did not reach its file or the console, with the system's reason
// (errno, which the caller cleared before the operation that failed).
void reportwrite(std::ios* stream) {
    const int reason = errno;
    const std::string because =
        reason != 0 ? std::generic_category().message(reason) : "the system refused the data";
    if (dynamic_cast<std::ofstream*>(stream) != nullptr) {
        error("Cannot write file: " + because, true);
    } else {
        error("Cannot write standard output: " + because, true);
    }
}

void reportopen(const std::string& path, const std::string& because) {
    error("Cannot open file: " + shownpath(path) + " (" + because + ")", true);
}

// Opens a file stream of type S on `path`, or reports why it cannot and yields null.
template <typename S>
S* openstream(const std::string& path) {
    if (!pathusable(path)) {
        return nullptr;
    }
    // Regular files only: a device may never end (/dev/zero) or never take what is written,
    // and a named pipe holds the open until something is at its other end. A directory is
    // told apart below, with the platform's own reason.
    std::error_code ignored;
    const std::filesystem::file_type type = std::filesystem::status(path, ignored).type();
    if (type != std::filesystem::file_type::regular &&
        type != std::filesystem::file_type::directory &&
        type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::none) {
        reportopen(path, "not a regular file");
        return nullptr;
    }
    errno = 0;
    auto* stream = new S(path);
    int reason = errno;
    if (stream->is_open()) {
        // The platform opens a directory for reading, but every read of it fails: that
        // would pass for an empty file.
        if (!std::filesystem::is_directory(path, ignored)) {
            return stream;
        }
        reason = EISDIR;
    }
    delete stream;
    reportopen(path, reason != 0 ? std::generic_category().message(reason) : "cannot be opened");
    return nullptr;
}

// One line as std::getline reads it (up to a line feed, which is consumed and not kept), with
// the same stream states after it. With a memory bound the line is measured as it grows, since
// the input may be a pipe without end: past the bound it reports and yields false.
bool readline(std::istream& in, std::string& line) {
    line.clear();
    if (memorybound() == std::numeric_limits<std::size_t>::max()) {
        return static_cast<bool>(std::getline(in, line));
    }
    const std::istream::sentry ready(in, true);
    if (!ready) {
        return false;
    }
    std::streambuf* buffer = in.rdbuf();
    bool taken = false;
    for (;;) {
        const int c = buffer->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            in.setstate(taken ? std::ios::eofbit : std::ios::eofbit | std::ios::failbit);
            return taken;
        }
        taken = true;
        if (c == '\n') {
            return true;
        }
        line.push_back(static_cast<char>(c));
        if (!roomfor(line.size())) {
            return false;
        }
    }
}

void releasetext(void* text) {
    delete static_cast<std::string*>(text);
}

// A stream the program opened, no longer held by any file object: what was written reaches the
// file before it is closed.
void releasestream(void* resource) {
    auto* stream = static_cast<std::ios*>(resource);
    if (auto* out = dynamic_cast<std::ostream*>(stream)) {
        out->flush();
        untrackstream(out);
    }
    delete stream;
}

} // namespace

variable* initfile(std::string type) {
    variable* object = getallocvar();
    auto* mode = new std::string(type);
    object->moduleparams()["type"] = mode;
    ownresource(mode, releasetext);
    object->identifier = CUSTOM_CLASS;
    object->setname("file");
    // "write" for the mode "write"; "read", "getline" and "eof" for "read"; "close" for every
    // mode.
    for (const kindmethod& row : filemethods()) {
        const std::string name = row.name;
        const bool writes = name == "write";
        if (name == "close" || (type == "write" && writes) || (type == "read" && !writes)) {
            attachmethod(object, name, row.function);
        }
    }
    return object;
}

void setstream(variable* fileobject, std::ios& stream) {
    fileobject->moduleparams()[filekey] = static_cast<void*>(&stream);
}

void openfile(variable* /*self*/, argmap args) {
    if (!doorallowed("open")) {
        return;
    }
    std::string mode;
    std::string path;
    if (!moduleapi::textarg(args, "arg1", mode) || !moduleapi::textarg(args, "arg0", path)) {
        return;
    }
    // An object of another mode would have no stream, and fail only at its first use.
    if (mode != "write" && mode != "read") {
        error("Unknown file mode: " + mode + "; the modes are \"read\" and \"write\"", true);
        return;
    }
    variable* object = initfile(mode);
    if (mode == "write") {
        auto* stream = openstream<std::ofstream>(path);
        if (!stream) {
            return;
        }
        trackstream(stream);
        setstream(object, *stream);
        ownresource(object->moduleparams()[filekey], releasestream);
    } else if (mode == "read") {
        auto* stream = openstream<std::ifstream>(path);
        if (!stream) {
            return;
        }
        setstream(object, *stream);
        ownresource(object->moduleparams()[filekey], releasestream);
    }
    datastack.push(object);
}

void writefile(variable* self, argmap args) {
    std::ostream* out = outputstream(self);
    if (!out) {
        return;
    }
    variable* value = moduleapi::getarg(args, "arg0");
    if (!value) {
        return;
    }
    // Most writes only fill the stream's buffer; one that has to empty it may fail (a full
    // disk, a file-size limit, a closed standard output).
    errno = 0;
    *out << value->getstring(false);
    if (out->fail()) {
        reportwrite(out);
    }
}

void readfile(variable* self, argmap /*args*/) {
    std::istream* in = inputstream(self);
    if (!in) {
        return;
    }
    variable* result = makestring("");
    std::string& text = result->stringval.edit();
    std::string line;
    while (readline(*in, line)) {
        text += line;
        text += '\n';
        if (!roomfor(text.size())) {
            return;
        }
    }
    if (!stopped()) {
        datastack.push(result);
    }
}

void getlinefile(variable* self, argmap /*args*/) {
    std::istream* in = inputstream(self);
    if (!in) {
        return;
    }
    std::string line;
    if (!readline(*in, line)) {
        if (stopped()) {
            return;
        }
        line.clear();
    }
    datastack.push(makestring(std::move(line)));
}

void printline(variable* self, argmap args) {
    variable* value = moduleapi::getarg(args, "arg0");
    if (!value) {
        return;
    }
    // The sum value + "\n", so a text gets its line end and a number is reported as that
    // sum reports it.
    variable* line = addvalues(value, makestring("\n"));
    if (line != nullptr) {
        writefile(self, {line});
    }
}

void promptline(variable* self, argmap args) {
    variable* prompt = moduleapi::getarg(args, "arg0");
    variable* console = prompt != nullptr && progroot != nullptr
                            ? moduleapi::getattribute(progroot, "stdout")
                            : nullptr;
    if (console == nullptr) {
        return;
    }
    writefile(console, {prompt});
    if (!stopped()) {
        getlinefile(self, {});
    }
}

void eoffile(variable* self, argmap /*args*/) {
    std::istream* in = inputstream(self);
    if (!in) {
        return;
    }
    // At the end when nothing is left to read: the next read would yield nothing.
    const bool atend = in->peek() == std::char_traits<char>::eof();
    datastack.push(makeint(atend ? 1 : 0));
}

void closefile(variable* self, argmap /*args*/) {
    std::ios* stream = objectstream(self);
    if (!stream) {
        return;
    }
    // Closing writes what the buffer still holds, which may fail as a write does.
    errno = 0;
    if (auto* file = dynamic_cast<std::ofstream*>(stream)) {
        if (file->is_open()) {
            const bool wasgood = file->good();
            file->close();
            if (wasgood && file->fail()) {
                reportwrite(file);
            }
        }
    } else if (auto* input = dynamic_cast<std::ifstream*>(stream)) {
        if (input->is_open()) {
            input->close();
        }
    } else if (auto* out = dynamic_cast<std::ostream*>(stream)) {
        const bool wasgood = out->good();
        out->flush();
        if (wasgood && out->fail()) {
            reportwrite(out);
        }
    }
}

} // namespace builtin

const methodtable& filemethods() {
    static const methodtable table = {
        {"write", builtin::writefile, 0},     {"read", builtin::readfile, 1},
        {"getline", builtin::getlinefile, 1}, {"eof", builtin::eoffile, 1},
        {"close", builtin::closefile, 0},
    };
    return table;
}

} // namespace K4VM
