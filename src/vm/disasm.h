// The readable listing of a byte program, driven by the instruction table.
#pragma once

#include "opcodes.h"

#include <string>
#include <vector>

namespace K4VM {

// Lists `code` (first byte first): one instruction a line with its offset (hexadecimal, from
// the start of the code being listed), its mnemonic and its decoded operand. The bodies of
// blocks and function constants are listed under their instruction, indented, with offsets
// from the start of the body. Bytes that are no instruction, bad tags and truncated operands
// are shown as such; the listing never reads past the end of `code`.
std::string disassemble(const std::vector<byte>& code);

// The instruction that starts at `offset` of `code`, as the listing shows it (mnemonic and
// operand, without offset or bodies). Empty when there is no byte left.
std::string nextinstruction(const std::vector<byte>& code, std::size_t offset);

} // namespace K4VM
