// The texture swap and revert commands, and the command table rows of the module.

#include "brundax/app/texture_swap.hpp"

#include "brundax/app/texture_commands.hpp"
#include "brundax/app/catalog.hpp"
#include "brundax/app/catalog_commands.hpp"
#include "brundax/app/command_table.hpp"
#include "brundax/app/install.hpp"
#include "brundax/app/project.hpp"
#include "brundax/app/runtime.hpp"
#include "brundax/platform/files.hpp"
#include "command_answer.hpp"

namespace brundax::app {

namespace tx = texture;

Expected<TextureForSwap, std::string> load_texture_for_swap(AppState& state, std::uint64_t index) {
    auto guard = state.install.lock();
    if (!guard) return unexpected(std::move(guard.error()));
    const std::shared_ptr<Install>& install = **guard;
    if (!install) return unexpected(std::string(kNoInstall));
    if (index >= install->textures.size()) return unexpected(std::string("texture index out of range"));
    TextureForSwap out;
    out.path = install->textures[index].path;
    auto package = texture_package_bytes(*install, index);
    if (!package) return unexpected(std::move(package.error()));
    const auto header = tx::zen_header_size(*package);
    if (!header) return unexpected(std::string("not a zen package"));
    auto metadata = tx::parse_texture_metadata(std::span<const std::uint8_t>(*package).subspan(*header));
    if (!metadata) return unexpected(std::move(metadata.error()));
    out.metadata = std::move(*metadata);
    auto bulk = texture_bulk_bytes(*install, index);
    if (!bulk) return unexpected(std::move(bulk.error()));
    out.payload = std::move(*bulk);
    return out;
}

Expected<SwapJobResult, std::string> swap_texture_job(const tx::TextureMetadata& metadata,
                                                      std::span<const std::uint8_t> payload,
                                                      const tx::RgbaImage& image, const tx::ParallelFor& parallel) {
    auto outcome = tx::swap_texture_payload(metadata, payload, image, parallel);
    if (!outcome) return unexpected(std::move(outcome.error()));
    // Only the figures and the preview's PNG go back; the payload itself is
    // rewritten again by the build.
    return SwapJobResult{outcome->mips, outcome->changed, payload.size(), outcome->mean_error,
                         tx::encode_png_rgba(outcome->preview)};
}

Expected<void, std::string> persist_texture_swaps(SavedWork& work, const std::string& path,
                                                  const std::vector<unsigned char>* png) {
    if (!work.project) return {};
    const std::filesystem::path& root = work.project->root;
    // edits.json never names an image that is not there: a new image is
    // written before the list names it, and a reverted one removed only after
    // the list has let it go. Cut short between the two, the folder keeps at
    // worst an image that nothing lists, and nothing reads.
    if (png) {
        if (auto written = write_project_texture(root, path, *png); !written) return written;
    }
    auto saved = save_project_texture_list(root, collect_saved_keys(work.edits), collect_saved_texture_paths(work.textures));
    if (!saved || png) return saved;
    return remove_project_texture(root, path);
}

Expected<SwapTicket, std::string> take_swap_ticket(AppState& state) {
    auto guard = state.work.lock();
    if (!guard) return unexpected(std::move(guard.error()));
    return swap_ticket(**guard);
}

Expected<TextureSwapResult, std::string> swap_texture(AppState& state, const SwapTicket& ticket, std::uint64_t index,
                                                      const std::string& image) {
    // The swap belongs to the project of its ticket: it is recorded only when
    // that project is still open, and the texture not reverted, when it lands.
    auto file = platform::read_file(image);
    if (!file) return unexpected(std::move(file.error()));
    std::vector<unsigned char> png(file->begin(), file->end());
    auto decoded = tx::decode_png_rgba(png);
    if (!decoded) return unexpected(std::move(decoded.error()));
    auto target = load_texture_for_swap(state, index);
    if (!target) return unexpected(std::move(target.error()));

    // The encode runs on the pool for blocking work, with no lock held, and
    // spreads its rows of blocks over that pool.
    std::optional<Expected<SwapJobResult, std::string>> ran;
    try {
        ran = Runtime::get().run_blocking([&] {
            return swap_texture_job(target->metadata, target->payload, *decoded, blocking_pool_loop());
        });
    } catch (const std::exception& e) {
        return unexpected("the texture encode did not finish: " + std::string(e.what()));
    }
    auto& job = *ran;
    if (!job) return unexpected(std::move(job.error()));

    {
        auto guard = state.work.lock();
        if (!guard) return unexpected(std::move(guard.error()));
        SavedWork& work = **guard;
        if (!swap_still_current(work, ticket, target->path)) return unexpected(std::string(kProjectChangedDuringSwap));
        auto& saved = work.textures[target->path];
        saved = std::move(png);
        if (auto persisted = persist_texture_swaps(work, target->path, &saved); !persisted)
            return unexpected(std::move(persisted.error()));
    }
    if (!job->png) return unexpected(std::move(job->png.error()));
    return TextureSwapResult{job->mips, job->changed, job->payload, job->mean_error, png_data_url(*job->png)};
}

Expected<TextureSwapResult, std::string> swap_texture(AppState& state, std::uint64_t index, const std::string& image) {
    auto ticket = take_swap_ticket(state);
    if (!ticket) return unexpected(std::move(ticket.error()));
    return swap_texture(state, *ticket, index, image);
}

Expected<void, std::string> revert_texture_path(AppState& state, const std::string& path) {
    auto guard = state.work.lock();
    if (!guard) return unexpected(std::move(guard.error()));
    SavedWork& work = **guard;
    work.textures.erase(path);
    note_texture_reverted(work, path);
    return persist_texture_swaps(work, path, nullptr);
}

Expected<void, std::string> revert_texture(AppState& state, std::uint64_t index) {
    std::string path;
    {
        auto guard = state.install.lock();
        if (!guard) return unexpected(std::move(guard.error()));
        const std::shared_ptr<Install>& install = **guard;
        if (!install) return unexpected(std::string(kNoInstall));
        if (index >= install->textures.size()) return unexpected(std::string("texture index out of range"));
        path = install->textures[index].path;
    }
    return revert_texture_path(state, path);
}

Expected<void, std::string> revert_texture(AppState& state, std::optional<std::uint64_t> index,
                                           const std::optional<std::string>& path) {
    if (index && path) return unexpected(std::string(kRevertTextureNeedsOne));
    if (path) return revert_texture_path(state, *path);
    if (index) return revert_texture(state, *index);
    return unexpected(std::string(kRevertTextureNeedsOne));
}

std::vector<CommandSpec> texture_swap_commands() {
    using K = ArgKind;
    std::vector<CommandSpec> out;
    // The ticket is taken when the request is accepted, before its task runs,
    // so requests that come after it (another project opened, the texture
    // reverted) are judged as coming after it.
    out.push_back(CommandSpec{
        "swap_texture", {{"index", K::Index}, {"image", K::Text}}, true,
        [](Args& a, AppState& s, live::Live&) { return answer(swap_texture(s, a.index(0), a.text(1))); }, {},
        [](AppState& accepted) -> Handler {
            return [ticket = take_swap_ticket(accepted)](Args& a, AppState& s, live::Live&) -> Answer {
                if (!ticket) return unexpected(ticket.error());
                return answer(swap_texture(s, *ticket, a.index(0), a.text(1)));
            };
        }});
    out.push_back(CommandSpec{"revert_texture", {{"index", K::OptionalIndex}, {"path", K::OptionalText}}, false,
                              [](Args& a, AppState& s, live::Live&) {
                                  return answer(revert_texture(s, a.optional_index(0), a.optional_text(1)));
                              }});
    return out;
}

}  // namespace brundax::app
