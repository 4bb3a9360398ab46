// The kolv command: compile and run KOLV programs, write and run their bytes, list them.
//
// Exit status: 0 for a normal end (and at the end of an interactive session's input), or the
// code N the program ends with, modulo 256; 1 after a machine error, 3 after a compile error,
// 51 after unbalanced brackets, 2 for a usage error or a file that cannot be read or written.
#include "cli/check.h"
#include "cli/repl.h"
#include "compiler/compiler.h"
#include "vm/disasm.h"
#include "vm/trace.h"
#include "vm/vm.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

const char* const usage =
    "usage: kolv run [--loud] [--trace] [LIMITS] FILE\n"
    "                                          compile FILE and run it\n"
    "       kolv FILE                          same as kolv run FILE\n"
    "       kolv compile [--hex] [-o OUT] FILE write the compiled program's bytes\n"
    "       kolv check [--quiet] [--format text|json] FILE...\n"
    "                                          report what the programs likely do not mean\n"
    "       kolv exec [--loud] [--hex] [--trace] [LIMITS] FILE\n"
    "                                          run a bytecode program\n"
    "       kolv dis FILE                      list the compiled program\n"
    "       kolv repl [LIMITS]                 an interactive session (also kolv alone,\n"
    "                                          on a terminal)\n"
    "       kolv --help | -h                   show this help\n"
    "       kolv --version | -v                show the version\n"
    "\n"
    "FILE \"-\" reads standard input. A run prints what the program writes, and its reports\n"
    "on standard error. --loud adds the end-of-program message and, after a report, a dump\n"
    "of the code left and of the calls in progress; without it (or with --quiet), a status\n"
    "other than 0 that the program ends with through the value it left on the data stack\n"
    "is shown on standard error. --trace writes each instruction as it runs on standard\n"
    "error, with its source line and the top of the data stack. compile writes raw bytes\n"
    "to OUT (default standard output, but not a terminal), or with --hex lowercase hex\n"
    "pairs; exec reads raw bytes, or hex pairs with --hex. run, compile and repl write the\n"
    "findings of check on standard error as warnings, unless --no-warnings is given; check\n"
    "--quiet writes only their count. check exits with 0 when nothing is found, 1 when\n"
    "something is, 3 after a compile error.\n"
    "\n"
    "LIMITS, for a program nobody vetted (each one passed ends it with exit status 1):\n"
    "  --sandbox          no \"system\", \"open\" or \"filesystem\", and no module files\n"
    "  --max-steps N      at most N instructions (in the session: each entry)\n"
    "  --max-memory MB    at most MB megabytes (2^20 bytes) of live data\n";

constexpr int usagestatus = 2;
constexpr int compilestatus = 3;

[[noreturn]] void fail(const std::string& message) {
    std::cerr << "kolv: " << message << std::endl;
    K4VM::endprocess(usagestatus);
    std::exit(usagestatus);
}

[[noreturn]] void usageerror(const std::string& message) {
    fail(message + " (see kolv --help)");
}

// A compile error ends the process through std::terminate; end it quietly with its status.
[[noreturn]] void compileterminate() {
    K4VM::endprocess(compilestatus);
    std::_Exit(compilestatus);
}

std::string readall(const std::string& path) {
    if (path == "-") {
        return std::string(std::istreambuf_iterator<char>(std::cin), {});
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        fail("cannot read '" + path + "': " + std::strerror(errno));
    }
    // A directory opens like a file here but reads as nothing.
    struct stat status {};
    const bool known = stat(path.c_str(), &status) == 0;
    if (known && S_ISDIR(status.st_mode)) {
        fail("cannot read '" + path + "': " + std::strerror(EISDIR));
    }
    // Read straight into the text, a chunk at a time: the first chunk holds the whole of a
    // file of the size it had, so a source is read once and copied nowhere.
    std::string text;
    std::streambuf* const in = file.rdbuf();
    std::size_t chunk =
        known && status.st_size > 0 ? static_cast<std::size_t>(status.st_size) + 1 : 4096;
    for (;;) {
        const std::size_t had = text.size();
        text.resize(had + chunk);
        const std::streamsize got = in->sgetn(&text[had], static_cast<std::streamsize>(chunk));
        text.resize(had + static_cast<std::size_t>(got));
        if (static_cast<std::size_t>(got) < chunk) {
            break;
        }
        chunk = text.size();
    }
    if (file.bad()) {
        fail("cannot read '" + path + "': " + std::strerror(errno));
    }
    return text;
}

// Source text, with a first "#!" line read as an empty line so programs can be scripts.
std::string readsource(const std::string& path) {
    std::string source = readall(path);
    if (source.compare(0, 2, "#!") == 0) {
        source.erase(0, source.find('\n') == std::string::npos ? source.size() : source.find('\n'));
    }
    return source;
}

// How reports name a program file: as it was given, standard input as "<stdin>".
std::string sourcename(const std::string& path) {
    return path == "-" ? "<stdin>" : path;
}

// Compiles the program and records its source positions for reports and traces; reports
// name the file as it was given ("<stdin>" for standard input).
// With `warnings`, the findings of the static check follow on standard error.
std::vector<K4VM::byte> compilesource(const std::string& path, bool warnings = false) {
    std::string source = readsource(path);
    // Only while compiling: any other uncaught exception keeps the default ending.
    const std::terminate_handler previous = std::set_terminate(compileterminate);
    std::vector<K4VM::byte> program =
        K4Compiler::compileprogram(K4VM::positions, sourcename(path), std::move(source));
    std::set_terminate(previous);
    if (warnings) {
        kolvcli::warn(program, K4VM::positions);
    }
    return program;
}

int hexdigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Pairs of hex digits; white space may stand between pairs, not inside one.
std::vector<K4VM::byte> parsehex(const std::string& text, const std::string& path) {
    std::vector<K4VM::byte> bytes;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (std::isspace(static_cast<unsigned char>(text[pos]))) {
            ++pos;
            continue;
        }
        int high = hexdigit(text[pos]);
        int low = pos + 1 < text.size() ? hexdigit(text[pos + 1]) : -1;
        if (high < 0 || low < 0) {
            fail("bad hex text in '" + path + "' at offset " + std::to_string(pos) +
                 ": expected a pair of hex digits");
        }
        bytes.push_back(static_cast<K4VM::byte>(high * 16 + low));
        pos += 2;
    }
    return bytes;
}

// Without the end-of-program message, a status the program chose by what it left on the
// data stack would pass unseen.
void notestatus(int status) {
    std::cout.flush();
    std::cerr << "kolv: the program ended with status " << status
              << " (the value left on the data stack)" << std::endl;
}

// The host: a fresh machine, the program's bytes, the root, then cycles until the code stack
// is empty. The program's end (or an error report) ends the process with its status. The
// limits are already set: they apply to compiling too. Unless `loud`, the run writes neither
// the end-of-program message nor the dump after a report.
int run(const std::vector<K4VM::byte>& program, bool loud, bool trace) {
    K4VM::startprogram(program);
    K4VM::silent = !loud;
    K4VM::noterminate = false;
    K4VM::quietstatus = notestatus;
    if (trace) {
        K4VM::cyclehook = K4VM::tracecycle;
    }
    K4VM::restartsteps();
    try {
        K4VM::runcycles(0);
    } catch (const std::bad_alloc&) {
        // A program that grows its data without end (a text doubled in a loop) ends with a
        // report like any other failure, not with the run-time library's abort.
        K4VM::error("Out of memory.", false);
    } catch (const std::length_error&) {
        K4VM::error("Out of memory.", false);
    }
    K4VM::flushstreams();
    return 0;
}

// Bytes a program's hex text is made of: a hex digit or white space each, at least one digit.
bool lookslikehex(const std::string& text) {
    bool digits = false;
    for (const char c : text) {
        const auto code = static_cast<unsigned char>(c);
        if (std::isxdigit(code)) {
            digits = true;
        } else if (!std::isspace(code)) {
            return false;
        }
    }
    return digits;
}

void hexhint() {
    std::cerr << "  (the file looks like hex text: use kolv exec --hex)" << std::endl;
}

int writebytes(const std::vector<K4VM::byte>& bytes, bool hex, const std::string& out) {
    std::string text;
    if (hex) {
        static const char digits[] = "0123456789abcdef";
        text.reserve(3 * bytes.size() + 1);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            text += i == 0 ? "" : " ";
            text += digits[bytes[i] >> 4];
            text += digits[bytes[i] & 15];
        }
        text += '\n';
    }
    // Raw bytes are written from the program itself, without a copy.
    const std::string_view written =
        hex ? std::string_view(text)
            : std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (out.empty() || out == "-") {
        // Raw bytes would garble the terminal and be of no use there.
        if (!hex && isatty(STDOUT_FILENO) != 0) {
            fail("not writing bytes to a terminal; use -o FILE or --hex");
        }
        std::cout << written;
        std::cout.flush();
        return std::cout ? 0 : usagestatus;
    }
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    if (!file || !(file << written) || !file.flush()) {
        fail("cannot write '" + out + "': " + std::strerror(errno));
    }
    return 0;
}

struct options {
    std::string command;
    std::string file;
    std::string out;
    bool loud = false;
    bool trace = false;
    bool hex = false;
    bool hasout = false;
    bool warnings = true;
    K4VM::runlimits limits;
};

// A whole number from 1 up to `most`, in decimal digits alone.
std::uint64_t boundvalue(const std::string& option, const char* text, std::uint64_t most) {
    const std::string digits = text;
    std::uint64_t value = 0;
    bool fits = !digits.empty() && digits.size() <= 20;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            fits = false;
            break;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (most - digit) / 10) {
            fits = false;
            break;
        }
        value = value * 10 + digit;
    }
    if (!fits || value == 0) {
        usageerror(option + " needs a whole number from 1 to " + std::to_string(most) + ", not '" +
                   digits + "'");
    }
    return value;
}

// Reads the limit option at argv[i] (taking its value too) into `limits`; false when argv[i]
// is no limit option.
bool limitoption(int argc, char** argv, int& i, K4VM::runlimits& limits) {
    const std::string arg = argv[i];
    if (arg == "--sandbox") {
        limits.sandbox = true;
        return true;
    }
    if (arg != "--max-steps" && arg != "--max-memory") {
        return false;
    }
    if (i + 1 >= argc) {
        usageerror(arg + " needs a number");
    }
    const char* value = argv[++i];
    if (arg == "--max-steps") {
        limits.maxsteps = boundvalue(arg, value, std::numeric_limits<std::uint64_t>::max());
    } else {
        constexpr std::uint64_t megabyte = std::uint64_t{1} << 20;
        const std::uint64_t most = std::numeric_limits<std::size_t>::max() / megabyte;
        limits.maxmemory = static_cast<std::size_t>(boundvalue(arg, value, most) * megabyte);
    }
    return true;
}

// kolv check [--quiet] [--format text|json] FILE...
int checkcommand(int argc, char** argv) {
    bool quiet = false;
    bool json = false;
    std::vector<std::string> paths;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quiet") {
            quiet = true;
        } else if (arg == "--format") {
            if (i + 1 >= argc) {
                usageerror("--format needs text or json");
            }
            const std::string format = argv[++i];
            if (format != "text" && format != "json") {
                usageerror("--format needs text or json, not '" + format + "'");
            }
            json = format == "json";
        } else if (arg.size() > 1 && arg[0] == '-') {
            usageerror("unknown option '" + arg + "' for check");
        } else {
            paths.push_back(arg);
        }
    }
    if (paths.empty()) {
        usageerror("missing FILE");
    }
    // Every file is read first: one that cannot be read ends the command before any finding.
    std::vector<kolvcli::checkedfile> files;
    for (const std::string& path : paths) {
        files.push_back({sourcename(path), readsource(path)});
    }
    return kolvcli::check(files, quiet, json, compilestatus);
}

options parseargs(int argc, char** argv) {
    options opts;
    int i = 1;
    std::string first = argv[1];
    if (first == "run" || first == "compile" || first == "exec" || first == "dis") {
        opts.command = first;
        ++i;
    } else {
        opts.command = "run";
    }
    bool hasfile = false;
    for (; i < argc; ++i) {
        std::string arg = argv[i];
        // Options of the commands that run a program.
        bool runoptions = opts.command == "run" || opts.command == "exec";
        bool hexok = opts.command == "compile" || opts.command == "exec";
        if (runoptions && limitoption(argc, argv, i, opts.limits)) {
            continue;
        }
        if (arg == "--no-warnings" && (opts.command == "run" || opts.command == "compile")) {
            opts.warnings = false;
        } else if (arg == "--quiet" && runoptions) {
            opts.loud = false;
        } else if (arg == "--loud" && runoptions) {
            opts.loud = true;
        } else if (arg == "--trace" && runoptions) {
            opts.trace = true;
        } else if (arg == "--hex" && hexok) {
            opts.hex = true;
        } else if (arg == "-o" && opts.command == "compile") {
            if (i + 1 >= argc) {
                usageerror("-o needs a file name");
            }
            opts.out = argv[++i];
            opts.hasout = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            usageerror("unknown option '" + arg + "' for " + opts.command);
        } else if (hasfile) {
            usageerror("more than one FILE given");
        } else {
            opts.file = arg;
            hasfile = true;
        }
    }
    if (!hasfile) {
        usageerror("missing FILE");
    }
    return opts;
}

// A standard stream the command was started without (closed, as `kolv prog >&-` does) gets a
// descriptor that takes no data, so the first file the program opens cannot land in its
// place and receive the program's console output; every write to it fails and is reported.
void reservestandardstreams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int placeholder = open("/dev/null", O_RDONLY);
            if (placeholder >= 0 && placeholder != fd) {
                dup2(placeholder, fd);
                close(placeholder);
            }
        }
    }
}

} // namespace

int main(int argc, char** argv) {
#ifdef __GLIBC__
    // Programs make and drop texts and cells at a high rate. By default glibc gives freed
    // memory back at every chance and serves each large text from fresh zeroed pages; keeping
    // it in the process to be reused is much cheaper, and the collector bounds the total.
    // (32 MiB is the largest mmap threshold glibc takes.)
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
#endif
    std::ios::sync_with_stdio(false);
    reservestandardstreams();
    // Past a file-size limit a write should fail and be reported, not end the process.
    std::signal(SIGXFSZ, SIG_IGN);
    if (argc < 2) {
        if (isatty(STDIN_FILENO) != 0) {
            return kolvcli::repl(true);
        }
        usageerror("missing FILE");
    }
    std::string first = argv[1];
    if (first == "repl") {
        K4VM::runlimits limits;
        bool warnings = true;
        for (int i = 2; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == "--no-warnings") {
                warnings = false;
                continue;
            }
            if (arg.size() > 1 && arg[0] == '-' && !limitoption(argc, argv, i, limits)) {
                usageerror("unknown option '" + arg + "' for repl");
            }
            if (arg.size() <= 1 || arg[0] != '-') {
                usageerror("repl takes no FILE");
            }
        }
        K4VM::setlimits(limits);
        return kolvcli::repl(isatty(STDIN_FILENO) != 0, warnings);
    }
    if (first == "check") {
        return checkcommand(argc, argv);
    }
    if (first == "--help" || first == "-h") {
        std::cout << usage;
        return 0;
    }
    if (first == "--version" || first == "-v") {
        std::cout << "KOLV 4, toolchain version " << KOLV_VERSION << "\n";
        return 0;
    }
    options opts = parseargs(argc, argv);
    K4VM::setlimits(opts.limits);
    if (opts.command == "compile") {
        return writebytes(compilesource(opts.file, opts.warnings), opts.hex, opts.out);
    }
    if (opts.command == "dis") {
        std::cout << K4VM::disassemble(compilesource(opts.file));
        return 0;
    }
    if (opts.command == "exec") {
        std::string text = readall(opts.file);
        // Hex text run as raw bytes fails at once; the report alone would not say why.
        if (!opts.hex && lookslikehex(text)) {
            K4VM::afterreport = hexhint;
        }
        return run(opts.hex ? parsehex(text, opts.file)
                            : std::vector<K4VM::byte>(text.begin(), text.end()),
                   opts.loud, opts.trace);
    }
    return run(compilesource(opts.file, opts.warnings), opts.loud, opts.trace);
}
