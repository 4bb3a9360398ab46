// Writes the fuzz targets' dictionary of the language's words on standard output, read from
// the tables that define them, so it never falls behind the language: statement keywords,
// operators, builtin modules, kind tags, the names on the program root and on the objects it
// holds, the methods of lists, dicts, files and of each kind, and the marks of the syntax.
#include "compiler/compiler.h"
#include "vm/vm.h"

#include <iostream>
#include <set>
#include <string>

namespace {

// One dictionary entry: the word as a quoted text, with quotes, backslashes and bytes outside
// printable ASCII escaped as \xNN.
void writeentry(const std::string& word) {
    static const char digits[] = "0123456789ABCDEF";
    std::string line = "\"";
    for (char character : word) {
        const auto c = static_cast<unsigned char>(character);
        if (c == '"' || c == '\\' || c < 0x20 || c > 0x7e) {
            line += "\\x";
            line += digits[c >> 4];
            line += digits[c & 15];
        } else {
            line += static_cast<char>(c);
        }
    }
    std::cout << line << "\"\n";
}

void addnames(std::set<std::string>& words, const K4VM::variable& object) {
    for (const auto& entry : object.attributes()) {
        words.insert(entry.first);
    }
}

void addmethods(std::set<std::string>& words, const K4VM::methodtable& table) {
    for (const K4VM::kindmethod& row : table) {
        words.insert(row.name);
    }
}

} // namespace

int main() {
    std::set<std::string> words(K4Compiler::statements.begin(), K4Compiler::statements.end());
    words.insert(K4Compiler::operators.begin(), K4Compiler::operators.end());
    for (const auto& module : K4Compiler::builtinext) {
        words.insert(module.first.substr(0, module.first.find('.')));
    }
    for (const std::string* tag : {&K4VM::BUILTIN_INT, &K4VM::BUILTIN_FLOAT, &K4VM::BUILTIN_STRING,
                                   &K4VM::BUILTIN_LIST, &K4VM::BUILTIN_DICT}) {
        words.insert(*tag);
    }

    // The root and what hangs on it, as init builds them for every program.
    K4VM::resetstacks();
    K4VM::init();
    addnames(words, *K4VM::progroot);
    for (const auto& entry : K4VM::progroot->attributes()) {
        addnames(words, *entry.second);
    }
    words.insert("progroot");
    K4VM::variable list;
    K4VM::initlistvar(list);
    addnames(words, list);
    K4VM::variable dict;
    K4VM::initdictvar(dict);
    addnames(words, dict);
    for (const char* mode : {"read", "write"}) {
        words.insert(mode);
        addnames(words, *K4VM::builtin::initfile(mode));
    }
    for (const K4VM::methodtable* table :
         {&K4VM::textmethods(), &K4VM::integermethods(), &K4VM::floatmethods(),
          &K4VM::listmethods(), &K4VM::dictmethods()}) {
        addmethods(words, *table);
    }

    // The marks of the syntax: literals, calls, scopes, names, blocks, escapes.
    for (const char* mark :
         {"{L", "{D", "}", ", ", ": ", "$(", ")$(", "$@ ", "@", "G", "%", "self", "ELEMENT", " {\n",
          "\n}\n", "()", "[\"", "\"]", "\\n", "\\\"", "(0-", "raw (", "0e", "\n",
          // Nesting: groups, literals and calls inside each other.
          "((", "))", "{L{L", "}}", "{D\"k\": {L", "(1+(", "f(g(", ")(", "\"](", ",", ":", "-1",
          "2.49", "-0.5", "\"a, (b)\"", "frame "}) {
        words.insert(mark);
    }
    for (const std::string& word : words) {
        writeentry(word);
    }
    return 0;
}
