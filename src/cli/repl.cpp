// The interactive session: each entry is compiled with its source positions ("<repl>" and the
// session's line numbers) and run as a new main activation on the one machine, whose root,
// globals and top-level locals stay from entry to entry.
#include "cli/repl.h"

#include "cli/check.h"

#include "compiler/compiler.h"
#include "compiler/parser.h"
#include "vm/vm.h"

#include <editline/readline.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace kolvcli {

namespace {

// Thrown by the replaced ways out of the process (a compile error, the bracket report): the
// entry is over, the session goes on.
struct entryended {};

// Set by Ctrl-C (SIGINT): the running entry stops with a report, a line being typed is
// dropped; the session goes on.
volatile std::sig_atomic_t interrupted = 0;

extern "C" void oninterrupt(int) {
    interrupted = 1;
}

void checkinterrupt() {
    if (interrupted != 0) {
        interrupted = 0;
        K4VM::error("Interrupted.", false);
    }
}

const char* const prompt = "kolv> ";
const char* const moreprompt = "....> ";
constexpr int historylength = 1000;

// Where lines come from: the line editor on a terminal, standard input otherwise.
class lines {
  public:
    explicit lines(bool onterminal) : interactive(onterminal) {
        if (!onterminal) {
            return;
        }
        if (const char* home = std::getenv("HOME")) {
            historyfile = std::string(home) + "/.kolv_history";
        }
        using_history();
        stifle_history(historylength);
        if (!historyfile.empty()) {
            read_history(historyfile.c_str());
        }
    }

    // The next line, without its line feed; false at the end of input. A line cut short by
    // Ctrl-C is dropped, and so is the entry it continued (`cancelled`).
    bool next(std::string& line, bool continued, bool& cancelled) {
        cancelled = false;
        if (!interactive) {
            return static_cast<bool>(std::getline(std::cin, line));
        }
        // What the session wrote comes before the prompt the line editor writes itself.
        std::cout.flush();
        interrupted = 0;
        char* read = readline(continued ? moreprompt : prompt);
        if (read == nullptr && interrupted != 0) {
            interrupted = 0;
            std::cout << '\n';
            line.clear();
            cancelled = true;
            return true;
        }
        if (read == nullptr) {
            std::cout << '\n';
            return false;
        }
        line = read;
        std::free(read);
        if (line.find_first_not_of(" \t") != std::string::npos) {
            add_history(line.c_str());
            if (!historyfile.empty()) {
                write_history(historyfile.c_str());
            }
        }
        return true;
    }

  private:
    bool interactive;
    std::string historyfile;
};

// How far the machine's stacks reach before an entry runs.
struct stackmarks {
    std::size_t data = K4VM::datastack.size();
    std::size_t memory = K4VM::memory.size();
    std::size_t scopes = K4VM::callstack.size();
    std::size_t maps = K4VM::databasestack.size();
    std::size_t calls = K4VM::calltrace.size();
};

// After a failed entry: the stacks and scopes back where they stood before it. What the entry
// stored stays stored. A scope that the entry took away (by leaving the root) comes back as
// the root with an empty map; the root's attributes still hold the top-level locals.
void restore(const stackmarks& marks) {
    K4VM::codestack = K4VM::codestackt();
    while (K4VM::datastack.size() > marks.data) {
        K4VM::datastack.pop();
    }
    while (K4VM::memory.size() > marks.memory) {
        K4VM::memory.pop();
    }
    while (K4VM::callstack.size() > marks.scopes) {
        K4VM::callstack.pop();
    }
    while (K4VM::callstack.size() < marks.scopes) {
        K4VM::callstack.push(K4VM::progroot);
    }
    while (K4VM::databasestack.size() > marks.maps) {
        K4VM::databasestack.pop();
    }
    while (K4VM::databasestack.size() < marks.maps) {
        K4VM::databasestack.push(K4VM::localmap());
    }
    while (K4VM::calltrace.size() > marks.calls) {
        K4VM::calltrace.pop();
    }
    while (K4VM::calltrace.size() < marks.calls) {
        K4VM::calltrace.push(K4VM::progroot);
    }
}

// Writes and takes off what the entry left on the data stack, the first value first.
void writeresults(std::size_t from) {
    std::vector<K4VM::variable*> results;
    while (K4VM::datastack.size() > from) {
        results.push_back(K4VM::datastack.top());
        K4VM::datastack.pop();
    }
    for (auto cell = results.rbegin(); cell != results.rend(); ++cell) {
        std::cout << (*cell)->getstring(true) << '\n';
    }
    std::cout.flush();
}

// Runs the entry's code as the main activation, up to its end or a report. True when the
// program itself ended (a return at the top level). A step bound counts each entry's steps.
bool runentry(const std::vector<K4VM::byte>& code) {
    K4VM::loadprogram(code);
    K4VM::restartsteps();
    try {
        while (!K4VM::codestack.empty() &&
               !(K4VM::codestack.size() == 1 && K4VM::codestack.top().empty())) {
            K4VM::execcycle();
        }
    } catch (const std::bad_alloc&) {
        K4VM::error("Out of memory.", false);
    } catch (const std::length_error&) {
        K4VM::error("Out of memory.", false);
    } catch (const entryended&) {
        // A way out of the process taken while the entry ran: the entry is over.
        K4VM::attention.halted = true;
    }
    K4VM::flushstreams();
    return K4VM::codestack.empty() && !K4VM::attention.halted;
}

// The names the entries so far have bound: the root's attributes, the globals, the top-level
// locals.
K4VM::checkoptions sessionnames() {
    K4VM::checkoptions options;
    options.session = true;
    if (K4VM::progroot != nullptr) {
        for (const auto& entry : K4VM::progroot->attributes()) {
            options.boundnames.push_back(entry.first);
        }
    }
    for (const auto& entry : K4VM::globalvars) {
        options.boundnames.push_back(entry.first);
    }
    if (!K4VM::databasestack.empty()) {
        for (const auto& entry : K4VM::databasestack.top()) {
            options.boundnames.push_back(entry.first);
        }
    }
    return options;
}

} // namespace

int repl(bool interactive, bool warnings) {
    K4VM::resetstacks();
    K4VM::positions.clear();
    K4VM::init();
    // Reports leave out their dump; errors and the program's end return to the session.
    K4VM::silent = true;
    K4VM::noterminate = true;
    const K4VM::exithandlert previousexit = K4VM::exithandler;
    K4VM::exithandler = [](int) { throw entryended(); };
    K4Compiler::compileerrorhandler = [](const std::string&) { throw entryended(); };

    if (interactive) {
        struct sigaction action {};
        action.sa_handler = oninterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, nullptr);
        K4VM::cyclehook = checkinterrupt;
        std::cout << "KOLV 4, toolchain version " << KOLV_VERSION
                  << ". One statement per entry; Ctrl-D ends the session.\n";
    }
    lines input(interactive);
    std::uint32_t nextline = 1;
    std::string line;
    for (;;) {
        std::string entry;
        const std::uint32_t firstline = nextline;
        bool cancelled = false;
        bool more = input.next(line, false, cancelled);
        if (!more) {
            break;
        }
        entry = line;
        ++nextline;
        while (!cancelled && K4Compiler::unclosed(entry) &&
               (more = input.next(line, true, cancelled))) {
            entry += '\n' + line;
            ++nextline;
        }
        if (cancelled || entry.find_first_not_of(" \t\r") == std::string::npos) {
            continue;
        }
        std::vector<K4VM::byte> code;
        try {
            code = K4Compiler::compileprogram(K4VM::positions, "<repl>", entry, firstline);
            if (warnings) {
                warn(code, K4VM::positions, sessionnames());
            }
        } catch (const entryended&) {
            std::cout.flush();
            if (!more) {
                break;
            }
            continue;
        }
        const stackmarks marks;
        if (runentry(code)) {
            // The program's own end: its code, as the end of a run gives it.
            const bool hascode = !K4VM::datastack.empty() && K4VM::datastack.top()->isint();
            const std::int32_t status = hascode ? K4VM::datastack.top()->intval : 0;
            K4VM::exithandler = previousexit;
            return static_cast<int>(static_cast<std::uint32_t>(status) % 256);
        }
        if (K4VM::attention.halted) {
            restore(marks);
        } else {
            K4VM::codestack.pop();
            writeresults(marks.data);
        }
        if (!more) {
            break;
        }
    }
    K4VM::exithandler = previousexit;
    K4VM::flushstreams();
    return 0;
}

} // namespace kolvcli
