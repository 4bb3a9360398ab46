// Local names and the rule that finds them. Each running activation and each entered object
// scope has a map of its own on the machine's stack of maps. A block's body (an if, while or
// for) gets a layer instead: a map of the names it stores, over the map it runs in, which it
// sees through. What a body stores is dropped with its layer when it ends, and the map below
// cannot change while the body runs, so the body sees exactly what a copy of that map made
// when it began would hold.
#pragma once

#include "variable.h"

#include <cstddef>
#include <string>
#include <utility>

namespace K4VM {

struct localmap : namemap {
    using namemap::namemap;
    localmap() = default;
    explicit localmap(namemap names) : namemap(std::move(names)) {}
    // A block body's layer over the map below it on the stack.
    bool layered = false;

    static localmap layer() {
        localmap made;
        made.layered = true;
        return made;
    }
};

// The entry of `name` in `map`, or null when it has none. With a `cache` (kept by an
// instruction whose operand is the name), the search is made again only once the map's stamp
// differs from the one searched last.
inline const namemap::value_type* findentry(const namemap& map, const std::string& name,
                                            namesearch* cache = nullptr) {
    if (cache != nullptr && cache->stamp == map.stamp()) {
        return cache->entry;
    }
    const namemap::value_type* entry = map.search(name);
    if (cache != nullptr) {
        cache->stamp = map.stamp();
        cache->entry = entry;
    }
    return entry;
}

// Binds `name` in `names` to `cell`, finding the entry of a name already bound through `cache`
// as findentry does.
inline void bindname(namemap& names, const std::string& name, variable* cell,
                     namesearch* cache = nullptr) {
    if (const namemap::value_type* bound = findentry(names, name, cache)) {
        // The entry belongs to `names`, which is not const: only the search went through
        // the const view.
        const_cast<namemap::value_type*>(bound)->second = cell;
    } else {
        names[name] = cell;
    }
}

// The cell bound to `name` in the top map of `maps` or, through layers, below it; null when
// none is. The search in the map that is not a layer goes through `cache` when one is given:
// layers are made anew for every pass of a body, the map below them lasts.
template <typename Maps>
variable* findlocal(const Maps& maps, const std::string& name, namesearch* cache = nullptr) {
    for (auto map = maps.rbegin(); map != maps.rend(); ++map) {
        if (!map->layered) {
            const namemap::value_type* entry = findentry(*map, name, cache);
            return entry != nullptr ? entry->second : nullptr;
        }
        if (const namemap::value_type* entry = map->find(name)) {
            return entry->second;
        }
    }
    return nullptr;
}

// Where a name is bound at the top level of a program: among the attributes of `root` (the
// program root, when there is one), else among `globals`, else among the locals of the bottom
// map of `maps` (the program's own). The cell bound there, or null when none is.
template <typename Maps>
variable* findtoplevel(const Maps& maps, const variable* root, const namemap& globals,
                       const std::string& name) {
    const namemap::value_type* entry =
        root != nullptr ? findentry(root->attributes(), name) : nullptr;
    if (entry == nullptr) {
        entry = findentry(globals, name);
    }
    if (entry == nullptr && !maps.empty()) {
        entry = findentry(maps[0], name);
    }
    return entry != nullptr ? entry->second : nullptr;
}

// Every name the map at `index` of `maps` sees, its own over those of the maps it lies over:
// what a copy of the maps below would hold with the layer's names stored into it.
template <typename Maps>
namemap visiblelocals(const Maps& maps, std::size_t index) {
    namemap visible;
    for (std::size_t level = index + 1; level-- > 0;) {
        for (const auto& entry : maps[level]) {
            visible.emplace(entry.first, entry.second);
        }
        if (!maps[level].layered) {
            break;
        }
    }
    return visible;
}

} // namespace K4VM
