// The build's texture step: each saved swap re-encoded into its bulk chunk.

#include "brundax/app/build.hpp"
#include "brundax/app/install.hpp"

namespace brundax::app {

Expected<void, std::string> apply_texture_swap(const Install& install, const SavedTextureMap& textures,
                                               std::vector<EditedChunk>& chunks) {
    (void)install;
    (void)chunks;
    if (!textures.empty())
        return unexpected(textures.begin()->first + ": texture replacement is not available in this build");
    return {};
}

}  // namespace brundax::app
