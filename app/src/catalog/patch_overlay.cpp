// Patch containers: a container whose file name ends in "_P" (the mod
// containers a build writes, and the test paks in the Paks folder) carries
// chunks that the game reads in place of the same chunks of the other
// containers. The catalogue follows the game: its records point at the patch's
// copy of a chunk when one exists, so the tags and textures read as the game sees them.

#include <cstring>
#include <unordered_map>

#include "brundax/app/catalog.hpp"
#include "brundax/app/install.hpp"
#include "brundax/keyed_hash.hpp"
#include "catalog/work.hpp"

namespace brundax::app {

namespace {

struct Key {
    std::uint64_t id;
    std::uint16_t index;
    std::uint8_t type;
    bool operator==(const Key&) const = default;
};
// The ids come from the patch containers: all of a key's bytes go through the keyed hash.
struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept {
        char bytes[11];
        std::memcpy(bytes, &k.id, 8);
        std::memcpy(bytes + 8, &k.index, 2);
        bytes[10] = char(k.type);
        return std::size_t(keyed_hash(std::string_view(bytes, sizeof bytes)));
    }
};
// Key equality, counting the comparisons.
struct KeyEqual {
    std::uint64_t* compares;
    bool operator()(const Key& a, const Key& b) const noexcept {
        ++*compares;
        return a == b;
    }
};

Key key_of(const iostore::ContainerEntry& e) { return {e.chunk_id, e.chunk_index, e.chunk_type}; }

}  // namespace

bool is_patch_container(const iostore::Container& container) {
    return container.path.stem().string().ends_with("_P");
}

void overlay_patch_chunks(Install& install) {
    std::uint64_t compares = 0;
    std::unordered_map<Key, ChunkRef, KeyHash, KeyEqual> patched(0, KeyHash{}, KeyEqual{&compares});
    for (std::size_t c = 0; c < install.containers.size(); ++c) {
        const iostore::Container& container = install.containers[c];
        if (!is_patch_container(container)) continue;
        for (const iostore::ContainerEntry& e : container.entries) patched[key_of(e)] = ChunkRef{c, e};  // later wins
    }
    if (patched.empty()) return;
    auto follow = [&](ChunkRef& ref) {
        auto it = patched.find(key_of(ref.entry));
        if (it != patched.end()) ref = it->second;
    };
    for (CatalogTag& t : install.tags) {
        follow(t.data);
        if (t.package) follow(*t.package);
    }
    for (CatalogTexture& t : install.textures) {
        follow(t.package);
        if (t.bulk) follow(*t.bulk);
    }
    for (CatalogFile& f : install.files)
        if (f.kind == "tag") f.size = install.tags[f.index].data.entry.length;
    add_catalog_work(CatalogWork{compares, 0, 0});
}

}  // namespace brundax::app
