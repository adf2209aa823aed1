// The texture swap and revert commands, and the command table rows of the module.

#include "brundax/app/texture_swap.hpp"

#include "brundax/app/texture_commands.hpp"
#include "brundax/app/catalog.hpp"
#include "brundax/app/catalog_commands.hpp"
#include "brundax/app/command_table.hpp"
#include "brundax/app/install.hpp"
#include "brundax/app/project.hpp"
#include "brundax/app/project_io.hpp"
#include "brundax/app/runtime.hpp"
#include "brundax/platform/files.hpp"
#include "brundax/platform/unique_fd.hpp"
#include "command_answer.hpp"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brundax::app {

namespace tx = texture;

// A saved swap's PNG is kept in the project as it was read, and read back by
// project_open and the build: the project takes every file a swap takes.
static_assert(kProjectImageLimit == tx::kPngFileLimit);

namespace {

// The texture `index` of the open installation; the caller holds its lock.
Expected<TextureForSwap, std::string> load_from(const std::shared_ptr<Install>& install, std::uint64_t index) {
    auto path = texture_path_at(install.get(), index);
    if (!path) return unexpected(std::move(path.error()));
    TextureForSwap out;
    out.path = std::move(*path);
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

// The image a swap is asked to take, read whole, but no more of it than the
// largest PNG an image within the pixel limit takes, however it is compressed
// (kPngFileLimit, which a project keeps of a saved swap's PNG): the swap is
// saved into the project as it was read.
Expected<std::vector<unsigned char>, std::string> read_image(const std::string& image) {
    const auto too_large = [&] {
        return image + ": the image is larger than " + std::to_string(kProjectImageLimit >> 20) +
               " MiB, more than a texture swap may hold";
    };
    platform::UniqueFd fd(::open(image.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return unexpected(platform::path_error_text(image, errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return unexpected(platform::path_error_text(image, errno));
    if (S_ISDIR(st.st_mode)) return unexpected(platform::path_error_text(image, EISDIR));
    if (S_ISREG(st.st_mode) && std::uint64_t(st.st_size) > kProjectImageLimit) return unexpected(too_large());
    std::vector<unsigned char> out;
    if (S_ISREG(st.st_mode)) out.reserve(static_cast<std::size_t>(st.st_size));
    if (auto read = platform::read_rest(fd.get(), out, kProjectImageLimit); !read)  // it grew, or is a pipe
        return unexpected(read.error() == EFBIG ? too_large() : platform::path_error_text(image, read.error()));
    return out;
}

// Whether the installation open now is the one `request` was asked in.
bool same_install(const std::shared_ptr<Install>& open, const SwapRequest& request) {
    return !open.owner_before(request.install) && !request.install.owner_before(open);
}

// Why the image of a swap of `path` cannot be saved: its file under textures/
// is the file of another saved swap (two paths whose pieces sanitise alike),
// which it would overwrite and which the project would then not open with both.
std::optional<std::string> image_file_taken(const SavedWork& work, const std::string& path) {
    auto file = texture_file_path(std::filesystem::path(), path);
    if (!file) return std::move(file.error());
    for (const auto& [other, bytes] : work.textures) {
        if (other == path) continue;
        auto other_file = texture_file_path(std::filesystem::path(), other);
        if (other_file && *other_file == *file)
            return path + ": its image would be kept in the same file as the saved swap of \"" + other + "\", " +
                   file->string() + " \u2014 revert that swap first";
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> swap_aspect_warning(std::uint32_t image_width, std::uint32_t image_height,
                                               std::uint32_t texture_width, std::uint32_t texture_height) {
    // The ratios compared as the products of the cross-multiplication, which
    // 32-bit sides keep exact in 64 bits (and the difference within 1% of the
    // larger without multiplying it again).
    const std::uint64_t image = std::uint64_t(image_width) * texture_height;
    const std::uint64_t texture = std::uint64_t(image_height) * texture_width;
    const std::uint64_t larger = std::max(image, texture);
    if (larger == 0 || larger - std::min(image, texture) <= larger / 100) return std::nullopt;
    const auto size = [](std::uint32_t w, std::uint32_t h) {
        return std::to_string(w) + " \u00d7 " + std::to_string(h);
    };
    return "The image (" + size(image_width, image_height) + ") was stretched to the texture's " +
           size(texture_width, texture_height) + ": their aspect ratios differ, so it looks squashed in game.";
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

Expected<void, std::string> persist_texture_swaps(const SavedWork& work, const std::string& path,
                                                  const std::vector<unsigned char>* png) {
    if (!work.project) return {};
    const std::filesystem::path& root = work.project->root;
    std::vector<SavedTexture> listed;
    listed.reserve(work.textures.size() + 1);
    visit_with_entry(work.textures, path, png != nullptr,
                     [&](const std::string& p, const std::vector<unsigned char>*) { listed.push_back(SavedTexture{p}); });
    // edits.json never names an image that is not there: a new image is
    // written before the list names it, and a reverted one removed only after
    // the list has let it go. Cut short between the two, the folder keeps at
    // worst an image that nothing lists, and nothing reads.
    if (png) {
        if (auto written = write_project_texture(root, path, *png); !written) return written;
    }
    auto saved = save_project_texture_list(root, collect_saved_keys(work.edits), listed);
    if (!saved || png) return saved;
    return remove_project_texture(root, path);
}

Expected<SwapRequest, std::string> take_swap_request(AppState& state, std::uint64_t index) {
    SwapRequest request;
    request.index = index;
    {
        auto guard = state.install.read();
        if (!guard) return unexpected(std::move(guard.error()));
        const std::shared_ptr<Install>& install = **guard;
        if (auto path = texture_path_at(install.get(), index)) request.path = std::move(*path);
        else request.refusal = std::move(path.error());
        request.install = install;
    }
    auto guard = state.work.lock();
    if (!guard) return unexpected(std::move(guard.error()));
    request.ticket = swap_ticket(**guard);
    return request;
}

Expected<TextureForSwap, std::string> load_texture_for_swap(AppState& state, const SwapRequest& request) {
    if (request.refusal) return unexpected(*request.refusal);
    auto guard = state.install.read();
    if (!guard) return unexpected(std::move(guard.error()));
    if (!same_install(**guard, request)) return unexpected(request.path + ": " + kInstallChangedDuringSwap);
    // The same installation: the index names the texture it named.
    return load_from(**guard, request.index);
}

Expected<TextureSwapResult, std::string> swap_texture(AppState& state, const SwapRequest& request,
                                                      const std::string& image) {
    // The swap belongs to the state its request was asked in: it is recorded
    // only when that installation and project are still open, the texture not
    // reverted, and no swap of it asked for later saved, when it lands.
    auto file = read_image(image);
    if (!file) return unexpected(std::move(file.error()));
    std::vector<unsigned char> png = std::move(*file);
    auto decoded = tx::decode_png_rgba(png);
    if (!decoded) return unexpected(std::move(decoded.error()));
    auto target = load_texture_for_swap(state, request);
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
        auto guard = state.install.read();
        if (!guard) return unexpected(std::move(guard.error()));
        if (!same_install(**guard, request)) return unexpected(request.path + ": " + kInstallChangedDuringSwap);
    }
    {
        // The files are written while the lock is only read, and the places
        // in the maps made beforehand: what may fail (memory, the files) fails
        // before memory changes, and putting the swap in place allocates nothing.
        auto guard = state.work.read();
        if (!guard) return unexpected(std::move(guard.error()));
        const SavedWork& work = **guard;
        if (!swap_still_current(work, request.ticket, target->path))
            return unexpected(std::string(kProjectChangedDuringSwap));
        if (swap_overtaken(work, request.ticket, target->path))
            return unexpected(target->path + ": " + kLaterSwapSaved);
        if (auto taken = image_file_taken(work, target->path)) return unexpected(std::move(*taken));
        // The maps' places for a texture with no swap yet, and in the swaps' numbers.
        SavedTextureMap::node_type fresh = spare_node(work.textures, target->path);
        auto mark = spare_node(work.swapped_textures, target->path);
        auto persisted = persist_texture_swaps(work, target->path, &png);
        if (!persisted && refused_as_too_large(persisted.error())) {
            // The list would have made edits.json too large to open, so it
            // was not written: the swap is undone, its image too.
            if (work.project) {
                if (auto it = work.textures.find(target->path); it != work.textures.end())
                    (void)write_project_texture(work.project->root, target->path, it->second);
                else
                    (void)remove_project_texture(work.project->root, target->path);
            }
            return unexpected(std::move(persisted.error()));
        }
        // Saved, or failed otherwise (memory goes ahead of a failed save).
        auto writer = std::move(*guard).write();
        put_entry(writer->textures, target->path, fresh, png);
        std::uint64_t number = request.ticket.swap;
        put_entry(writer->swapped_textures, target->path, mark, number);
        if (!persisted) return unexpected(std::move(persisted.error()));
    }
    if (!job->png) return unexpected(std::move(job->png.error()));
    return TextureSwapResult{job->mips, job->changed, job->payload, job->mean_error, png_data_url(*job->png),
                             swap_aspect_warning(decoded->width, decoded->height, target->metadata.width,
                                                 target->metadata.height)};
}

Expected<TextureSwapResult, std::string> swap_texture(AppState& state, std::uint64_t index, const std::string& image) {
    auto request = take_swap_request(state, index);
    if (!request) return unexpected(std::move(request.error()));
    return swap_texture(state, *request, image);
}

Expected<void, std::string> revert_texture_path(AppState& state, const std::string& path) {
    // As a swap: the files first, under a reader's hold, then memory, with
    // nothing left to allocate.
    auto guard = state.work.read();
    if (!guard) return unexpected(std::move(guard.error()));
    const SavedWork& work = **guard;
    auto mark = spare_node(work.reverted_textures, path);  // the map's place for the texture's revert
    auto persisted = persist_texture_swaps(work, path, nullptr);
    SavedTextureMap::node_type gone;  // let go once the lock is
    {
        auto writer = std::move(*guard).write();
        SavedWork& changed = *writer;
        if (auto it = changed.textures.find(path); it != changed.textures.end()) gone = changed.textures.extract(it);
        std::uint64_t revert = ++changed.texture_reverts;
        put_entry(changed.reverted_textures, path, mark, revert);
    }
    return persisted;
}

Expected<void, std::string> revert_texture(AppState& state, std::uint64_t index) {
    std::string path;
    {
        auto guard = state.install.read();
        if (!guard) return unexpected(std::move(guard.error()));
        auto at = texture_path_at((**guard).get(), index);
        if (!at) return unexpected(std::move(at.error()));
        path = std::move(*at);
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
    // The request (its ticket and its texture) is taken when the request is
    // accepted, before its task runs, so requests that come after it (another
    // installation or project opened, the texture reverted or swapped again)
    // are judged as coming after it.
    out.push_back(CommandSpec{
        "swap_texture", {{"index", K::Index}, {"image", K::Text}}, true,
        [](Args& a, AppState& s, live::Live&) { return answer(swap_texture(s, a.index(0), a.text(1))); }, {},
        [](AppState& accepted, const Args* args) -> Handler {
            if (!args) return {};  // the task answers why the arguments do not decode
            return [request = take_swap_request(accepted, args->index(0))](Args& a, AppState& s, live::Live&) -> Answer {
                if (!request) return unexpected(request.error());
                return answer(swap_texture(s, *request, a.text(1)));
            };
        }});
    out.push_back(CommandSpec{"revert_texture", {{"index", K::OptionalIndex}, {"path", K::OptionalText}}, false,
                              [](Args& a, AppState& s, live::Live&) {
                                  return answer(revert_texture(s, a.optional_index(0), a.optional_text(1)));
                              }});
    return out;
}

}  // namespace brundax::app
