// The build's texture step: each saved swap re-encoded into its bulk chunk.

#include "brundax/app/build.hpp"
#include "brundax/app/catalog.hpp"
#include "brundax/app/install.hpp"
#include "brundax/app/runtime.hpp"
#include "ue_texture/encode.hpp"
#include "ue_texture/texture.hpp"

namespace brundax::app {

Expected<void, std::string> apply_texture_swap(const Install& install, const SavedTextureMap& textures,
                                               std::vector<EditedChunk>& chunks) {
    for (const auto& [path, png] : textures) {
        // The first texture of that path, letters of either case, from the catalogue's table.
        const std::optional<std::uint64_t> index = find_texture(install, path);
        if (!index) return unexpected(path + ": not present in this installation — revert the stale swap first");
        const CatalogTexture& texture = install.textures[*index];
        if (!texture.bulk) return unexpected(path + ": keeps every mip inline, so it has no bulk chunk");

        auto package = texture_package_bytes(install, *index);
        if (!package) return unexpected(std::move(package.error()));
        auto header = texture::zen_header_size(*package);
        if (!header) return unexpected(path + ": not a zen package");
        auto metadata = texture::parse_texture_metadata(
            std::span<const std::uint8_t>(*package).subspan(*header));
        if (!metadata) return unexpected(path + ": " + metadata.error());

        auto bulk = texture_bulk_bytes(install, *index);
        if (!bulk) return unexpected(std::move(bulk.error()));
        auto image = texture::decode_png_rgba(png);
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
        chunks.push_back(std::move(chunk));
    }
    return {};
}

}  // namespace brundax::app
