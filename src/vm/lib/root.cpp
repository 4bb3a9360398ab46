// The program root and its functions.
#include "root.h"

#include "files.h"
#include "filesystem.h"
#include "methods.h"

#include <iostream>

namespace K4VM {

// Prepares the machine for a program and supplies the names the program starts with. startprogram
// resets, loads and then calls init, which has makeroot build the root before hanging the console
// objects, functions and file system on it. Loading has to come before init, because makeroot
// reads the program from the top of codestack. The functions at the end run later, as builtins
// called by the program, and take their arguments by name.
variable* makeroot() {
    databasestack.push(localmap());
    variable* root = getallocvar();
    progroot = root;
    root->identifier = BUILTIN_FUNC;
    root->setname("PROGRAM_ROOT");
    // Without an activation, or with one that has no block, funccode is not set here.
    if (!codestack.empty() && codestack.top().block()) {
        // The program as the bytes left to run, the next one last.
        const codecursor& program = codestack.top();
        const std::vector<byte>& bytes = program.block()->bytes;
        // Walks backwards from the last byte and stops at the offset, leaving out the bytes before
        // it. For bytes A B C D and offset 1 the copy is D C B, with B, the next to run, at the
        // back.
        root->funccode() = funcbody(std::vector<byte>(
            bytes.rbegin(), bytes.rend() - static_cast<std::ptrdiff_t>(program.offset())));
    }
    callstack.push(root);
    calltrace.push(root);
    // The stacks, progroot and this global all hold the same cell, so attributes that init adds
    // afterwards are seen through each of them.
    globalvars["progroot"] = root;
    return root;
}

void startprogram(const std::vector<byte>& program) {
    resetstacks();
    loadprogram(program);
    init();
}

void init() {
    variable* root = makeroot();

    variable* out = builtin::initfile("write");
    builtin::setstream(out, std::cout);
    out->setname("stdout");
    variable* in = builtin::initfile("read");
    builtin::setstream(in, std::cin);
    in->setname("stdin");
    out->attributes()["print"] = moduleapi::makebuiltin(builtin::printline);
    in->attributes()["input"] = moduleapi::makebuiltin(builtin::promptline);
    root->attributes()["stdout"] = out;
    root->attributes()["stdin"] = in;

    // A new row in rootfunctions() becomes an attribute without a change here. An object attribute
    // has no such link: it must be set here and also named in rootobjects().
    for (const kindmethod& row : rootfunctions()) {
        root->attributes()[row.name] = moduleapi::makebuiltin(row.function);
    }
    root->attributes()["filesystem"] = getfilesys();
}

const std::vector<std::string>& rootobjects() {
    static const std::vector<std::string> names = {"stdout", "stdin", "filesystem"};
    return names;
}

// The last number in a row has to agree with what the function pushes: varconv changes its target
// in place and pushes nothing, so it has 0.
const methodtable& rootfunctions() {
    static const methodtable table = {
        {"open", builtin::openfile, 1},
        {"sizeof", builtin::sizeoffunc, 1},
        {"varconv", builtin::varconv, 0},
        {"system", builtin::execcmd, 1},
    };
    return table;
}

variable* getmodulevar(mfuncptr target) {
    return moduleapi::makebuiltin(target, BUILTIN_MODULE);
}

namespace builtin {

void varconv(variable* /*self*/, argmap args) {
    std::string newtype;
    // The kind is read before the target, so a call without arguments is reported for "arg0"
    // alone.
    if (!moduleapi::textarg(args, "arg0", newtype)) {
        return;
    }
    variable* target = moduleapi::getarg(args, "arg1");
    if (!target) {
        return;
    }
    moduleapi::varconv(*target, newtype);
}

void sizeoffunc(variable* /*self*/, argmap args) {
    variable* target = moduleapi::getarg(args, "arg0");
    // A missing argument returns with no cell pushed, while an unsuitable kind below falls through
    // to the push.
    if (!target) {
        return;
    }
    // After a report that the machine survives the result is still pushed, as 0.
    std::int32_t size = 0;
    // Only the top level is counted: a list whose one element is a list of five has size 1.
    if (target->isstring()) {
        size = static_cast<std::int32_t>(target->stringval.size());
    } else if (target->islist()) {
        size = static_cast<std::int32_t>(target->listval().size());
    } else if (target->isdict()) {
        size = static_cast<std::int32_t>(target->dictval().size());
    } else {
        error("Can't get size of target with identifier: " + target->identifier, true);
    }
    datastack.push(makeint(size));
}

} // namespace builtin
} // namespace K4VM
