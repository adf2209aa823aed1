// Patch containers: a container whose file name ends in "_P" (the mod
// containers a build writes, and the test paks in the Paks folder) carries
// chunks that the game reads in place of the same chunks of the other
// containers. The catalogue follows the game: its records point at the patch's
// copy of a chunk when one exists, so the tags and textures read as the game sees them.

#include <unordered_map>

#include "brundax/app/catalog.hpp"
#include "brundax/app/install.hpp"

namespace brundax::app {

namespace {

struct Key {
    std::uint64_t id;
    std::uint16_t index;
    std::uint8_t type;
    bool operator==(const Key&) const = default;
};
struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept {
        return std::hash<std::uint64_t>{}(k.id ^ (std::uint64_t{k.index} << 40) ^ (std::uint64_t{k.type} << 56));
    }
};

Key key_of(const iostore::ContainerEntry& e) { return {e.chunk_id, e.chunk_index, e.chunk_type}; }

}  // namespace

bool is_patch_container(const iostore::Container& container) {
    return container.path.stem().string().ends_with("_P");
}

void overlay_patch_chunks(Install& install) {
    std::unordered_map<Key, ChunkRef, KeyHash> patched;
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
}

}  // namespace brundax::app
