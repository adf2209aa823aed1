#pragma once
// The texture swap and revert commands. A swap checks that a PNG can be
// written into a texture's own layout and format, answers with the rewritten
// mip 0 decoded again, and records the PNG in the saved work (and the open
// project); the installation's files are never changed.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "brundax/app/commands.hpp"
#include "brundax/app/records.hpp"
#include "brundax/app/state.hpp"
#include "brundax/expected.hpp"
#include "ue_texture/encode.hpp"
#include "ue_texture/texture.hpp"

namespace brundax::app {

// What a swap needs of a texture, copied out under the installation lock.
struct TextureForSwap {
    std::string path;
    texture::TextureMetadata metadata;
    std::vector<std::uint8_t> payload;  // the bulk chunk
};
Expected<TextureForSwap, std::string> load_texture_for_swap(AppState& state, std::uint64_t index);

// The figures of a swap and the PNG of its rewritten mip 0 (or the PNG
// encoder's failure, which fails the command only after the swap is recorded).
struct SwapJobResult {
    std::uint32_t mips = 0;
    std::uint64_t changed = 0;
    std::uint64_t payload = 0;
    double mean_error = 0;
    Expected<std::vector<std::uint8_t>, std::string> png;
};
// The heavy part of a swap, run with no lock held.
Expected<SwapJobResult, std::string> swap_texture_job(const texture::TextureMetadata& metadata,
                                                      std::span<const std::uint8_t> payload,
                                                      const texture::RgbaImage& image,
                                                      const texture::ParallelFor& parallel);

// Writes the saved texture swaps into the open project: the image of `path`
// written when `png` is given, then the textures list of edits.json, then,
// when `png` is not given, the image removed. Does nothing with no project
// open. Called under the project lock.
Expected<void, std::string> persist_texture_swaps(SavedWork& work, const std::string& path,
                                                  const std::vector<unsigned char>* png);

// Where the saved work stands now: a swap asked for now is held to it.
Expected<SwapTicket, std::string> take_swap_ticket(AppState& state);

// A swap is bound to the project open when it was asked for (`ticket`, which
// the command takes when the dispatcher accepts the request): when another
// project (or none) is open, or the texture was reverted, by the time the
// encode is done, nothing is recorded and the answer is kProjectChangedDuringSwap.
Expected<TextureSwapResult, std::string> swap_texture(AppState& state, const SwapTicket& ticket, std::uint64_t index,
                                                      const std::string& image);
// The same, asked for now.
Expected<TextureSwapResult, std::string> swap_texture(AppState& state, std::uint64_t index, const std::string& image);
// Reverts the swap of the catalogue's texture `index`.
Expected<void, std::string> revert_texture(AppState& state, std::uint64_t index);
// Reverts the saved swap of `path` exactly as the saved work names it (also
// one whose texture the installation no longer has): the map entry, the
// project's image and its edits.json entry go.
Expected<void, std::string> revert_texture_path(AppState& state, const std::string& path);
// The command: a catalogue index or a saved swap's path, exactly one of them.
inline constexpr const char* kRevertTextureNeedsOne =
    "revert_texture takes either a texture index or the path of a saved swap";
Expected<void, std::string> revert_texture(AppState& state, std::optional<std::uint64_t> index,
                                           const std::optional<std::string>& path);

}  // namespace brundax::app
