#pragma once
// The texture swap and revert commands. A swap checks that a PNG can be
// written into a texture's own layout and format, answers with the rewritten
// mip 0 decoded again, and records the PNG in the saved work (and the open
// project); the installation's files are never changed.

#include <cstdint>
#include <memory>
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

// What a swap request is bound to when the dispatcher accepts it: where the
// saved work stood (its ticket), and the texture its index named in the
// installation open then, or why it named none.
struct SwapRequest {
    SwapTicket ticket;
    std::uint64_t index = 0;
    std::weak_ptr<Install> install;      // the installation open when the swap was asked for
    std::string path;                    // the texture's path in it
    std::optional<std::string> refusal;  // no installation open, or no such texture
};
// The request for a swap of texture `index`, asked for now.
Expected<SwapRequest, std::string> take_swap_request(AppState& state, std::uint64_t index);
// The texture of a request, read from the installation it was asked in; when
// another installation is open by then: kInstallChangedDuringSwap after the path.
Expected<TextureForSwap, std::string> load_texture_for_swap(AppState& state, const SwapRequest& request);

// The figures of a swap and the PNG of its rewritten mip 0 (or the PNG
// encoder's failure, which fails the command only after the swap is recorded).
// What a swap says of an image whose aspect ratio is not the texture's: the
// image is stretched to the texture's size, which the user should know. None
// when the two ratios are within 1% of each other.
std::optional<std::string> swap_aspect_warning(std::uint32_t image_width, std::uint32_t image_height,
                                               std::uint32_t texture_width, std::uint32_t texture_height);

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

// Writes the saved texture swaps into the open project as they are with
// `path` swapped for `png`, or reverted when `png` is not given: the image of
// `path` written when `png` is given, then the textures list of edits.json,
// then, when `png` is not given, the image removed. Does nothing with no
// project open. Called under the project lock; it only reads `work`, so that
// the swap goes into memory once its files are written.
Expected<void, std::string> persist_texture_swaps(const SavedWork& work, const std::string& path,
                                                  const std::vector<unsigned char>* png);

// A swap lands only in the state it was asked in (`request`, which the command
// takes when the dispatcher accepts it). When another project (or none) is
// open, or the texture was reverted, by the time the encode is done, nothing
// is recorded and the answer is kProjectChangedDuringSwap; when another
// installation is open, "{path}: " and kInstallChangedDuringSwap; when a swap
// of the texture asked for later has been saved, "{path}: " and kLaterSwapSaved.
inline constexpr const char* kInstallChangedDuringSwap =
    "another installation was opened after this swap was asked for; nothing was saved";
inline constexpr const char* kLaterSwapSaved =
    "a swap of this texture asked for later was saved first; this one was not saved";
Expected<TextureSwapResult, std::string> swap_texture(AppState& state, const SwapRequest& request,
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
