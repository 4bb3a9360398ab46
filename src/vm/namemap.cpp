// The search of a name map that is made as a call.
#include "namemap.h"

namespace K4VM {

const namemap::value_type* namemap::search(std::string_view name) const {
    return lookup(name);
}

} // namespace K4VM
