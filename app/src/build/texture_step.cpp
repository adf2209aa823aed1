// The build's texture step: each saved swap re-encoded into its bulk chunk.

#include "brundax/app/build.hpp"
#include "brundax/app/catalog.hpp"
#include "brundax/app/install.hpp"
#include "brundax/app/runtime.hpp"
#include "catalog/stream_order.hpp"
#include "ue_texture/encode.hpp"
#include "ue_texture/texture.hpp"

namespace brundax::app {

namespace {

// One saved swap of the build: its texture's path and place in the catalogue, and the image.
struct SavedSwap {
    const std::string* path;
    const std::vector<unsigned char>* png;
    std::uint64_t index;
};

Expected<EditedChunk, std::string> swap_one(const Install& install, const SavedSwap& swap,
                                            iostore::BlockCache& packages, iostore::BlockCache& bulks) {
    const std::string& path = *swap.path;
    const CatalogTexture& texture = install.textures[swap.index];
    auto package = texture_package_bytes(install, swap.index, &packages);
    if (!package) return unexpected(std::move(package.error()));
    auto header = texture::zen_header_size(*package);
    if (!header) return unexpected(path + ": not a zen package");
    auto metadata = texture::parse_texture_metadata(std::span<const std::uint8_t>(*package).subspan(*header));
    if (!metadata) return unexpected(path + ": " + metadata.error());

    auto bulk = texture_bulk_bytes(install, swap.index, &bulks);
    if (!bulk) return unexpected(std::move(bulk.error()));
    auto image = texture::decode_png_rgba(*swap.png);
    if (!image) return unexpected(path + ": " + image.error());
    // The encode spreads its rows of blocks over the pool for blocking work.
    texture::ParallelFor parallel = [](std::size_t count, const std::function<void(std::size_t)>& body) {
        Runtime::get().parallel_for(count, body);
    };
    auto swapped = texture::swap_texture_payload(*metadata, *bulk, *image, parallel);
    if (!swapped) return unexpected(path + ": " + swapped.error());

    EditedChunk chunk;
    chunk.chunk.name = path + ".ubulk";
    chunk.chunk.old_len = bulk->size();
    chunk.chunk.payload = std::move(swapped->payload);
    chunk.chunk.entry = texture.bulk->entry;
    chunk.container = texture.bulk->container;
    return chunk;
}

}  // namespace

Expected<void, std::string> apply_texture_swap(const Install& install, const SavedTextureMap& textures,
                                               std::vector<EditedChunk>& chunks) {
    // The swaps in path order; one whose texture is missing, or has no bulk
    // chunk, fails the build, unless a swap before it fails first.
    std::vector<SavedSwap> swaps;
    std::optional<std::string> refused;
    for (const auto& [path, png] : textures) {
        // The first texture of that path, letters of either case, from the catalogue's table.
        const std::optional<std::uint64_t> index = find_texture(install, path);
        if (!index) {
            refused = path + ": not present in this installation — revert the stale swap first";
            break;
        }
        if (!install.textures[*index].bulk) {
            refused = path + ": keeps every mip inline, so it has no bulk chunk";
            break;
        }
        swaps.push_back(SavedSwap{&path, &png, *index});
    }
    // Read in the order the packages lie in their containers, packages and
    // bulk data each through a cache of their own, so that textures sharing
    // a compression block cost one decode of it; the chunks go out in path
    // order, and once a swap fails none after it in path order is read.
    iostore::BlockCache packages, bulks;
    const auto package_of = [&](std::size_t k) -> const ChunkRef& { return install.textures[swaps[k].index].package; };
    auto done = run_in_order_until_failure<EditedChunk>(
        swaps.size(), in_stream_order(swaps.size(), package_of),
        [&](std::size_t k) { return swap_one(install, swaps[k], packages, bulks); });
    for (std::size_t k = 0; k < swaps.size(); ++k) {
        if (!*done[k]) return unexpected(std::move(done[k]->error()));
        chunks.push_back(std::move(**done[k]));
    }
    if (refused) return unexpected(std::move(*refused));
    return {};
}

}  // namespace brundax::app
