#pragma once
// Building a mod: the saved field edits, script sets and texture swaps are
// applied to the installation's chunks, the changed chunks are packed into one
// new container per source container, the containers are written into the
// project's build folder and verified by reading them back, and the mod
// package is written and signed. The test deployment shares the first two stages.
//
// Lock discipline: the project (work) lock only while copying the saved work;
// the install lock, as a reader, from the first chunk read to the last file
// written, and as a writer only to put a reopened installation in place. Never both.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "blam_pack/pack.hpp"
#include "brundax/app/commands.hpp"
#include "brundax/app/project.hpp"
#include "brundax/app/records.hpp"
#include "brundax/app/state.hpp"
#include "brundax/expected.hpp"

namespace brundax::app {

struct Install;

inline constexpr const char* kNothingToBuild = "the mod changes nothing yet — edit a tag first";
inline constexpr const char* kBuildFolder = "build";
inline constexpr std::uint64_t kHubSizeLimit = 52'428'800;  // 50 MiB

// One chunk of the installation with new contents: the packer's record
// (name, payload, entry, stored length) and the index of its source container.
struct EditedChunk {
    pack::EditedChunk chunk;
    std::uint64_t container = 0;
};

// One container of a build: "{slug}_P" for the first, "{slug}-{n}_P" after.
struct BuiltContainer {
    std::string name;
    pack::PackedContainer packed;
};

// The saved work as the build copies it out under the work lock.
struct SavedWorkCopy {
    SavedEditMap edits;
    SavedScriptMap scripts;
    SavedTextureMap textures;
};

// The open project's folder and metadata with its saved work, as a build
// copies them out under the work lock.
struct OpenProjectCopy {
    std::filesystem::path root;
    Meta meta;
    SavedWorkCopy work;
};

// Copies the open project out of the state; fails with "no project is open"
// or the lock's error.
Expected<OpenProjectCopy, std::string> copy_open_project(AppState& state);

struct AppliedEdits {
    std::vector<EditedChunk> chunks;  // texture chunks by path, then tag chunks by key
    std::vector<std::string> warnings;
};

// The chunks the saved work changes, and the warnings it raises. The caller
// holds the install lock.
Expected<AppliedEdits, std::string> apply_saved_edits(const Install& install, const SavedWorkCopy& work);

// Appends one chunk per texture swap (the re-encoded bulk chunk), in path order.
Expected<void, std::string> apply_texture_swap(const Install& install, const SavedTextureMap& textures,
                                               std::vector<EditedChunk>& chunks);

// Packs the chunks, grouped by source container in ascending order, into one
// container each, named after `base`.
Expected<std::vector<BuiltContainer>, std::string> pack_edited_containers(const Install& install,
                                                                          std::string_view base,
                                                                          std::vector<EditedChunk> chunks);

// Writes each container's .utoc and .ucas into `folder` (created when missing)
// and reads it back.
Expected<void, std::string> verify_packed_containers(const std::filesystem::path& folder,
                                                     std::span<const BuiltContainer> containers,
                                                     iostore::OodlePaths oodle_paths);

// What a build gives its callers: the summary, the archive, and the project's
// texts as they stood when the build began.
struct BuildOutcome {
    ExportSummary summary;
    std::filesystem::path archive;
    std::string name;
    std::string slug;
    std::string version;
    std::string summary_text;
    std::uint32_t schema_version = 1;
};

// Whether the open installation holds test paks (it was opened while they were in place).
bool holds_test_paks(const Install& install);
// The installation as shipped, which every build reads: the open one, or, when it
// holds test paks, the same folder opened again without them.
// The copy is made once per open installation and kept beside it.
Expected<std::shared_ptr<Install>, std::string> shipped_install(const std::shared_ptr<Install>& open);


// The whole pipeline; `sign` asks for the device signing key.
Expected<BuildOutcome, std::string> build_mod_package(AppState& state, bool sign);

// ---- test deployment ----

inline constexpr std::string_view kTestMarker = "-BRUNDAXDEV-";
inline constexpr std::string_view kHubMarker = "-BRUNDAXHUB-";
inline constexpr std::string_view kTestPakPrefix = "pakchunk999";

// Removes the test paks of `folder` (regular files only, each with one unlink).
// Fails at the first file that cannot be removed.
Expected<std::uint64_t, std::string> remove_test_paks(const std::filesystem::path& folder);

// Replaces the folder's test paks with the containers' .utoc, .ucas and a copy
// of the smallest shipped .pak, verifies each container, and returns the names written.
// One that fails (a file not written, a container that does not verify, memory
// run out) removes what it wrote first (take_back_test_paks).
Expected<std::vector<std::string>, std::string> deploy_test_paks(const std::filesystem::path& folder,
                                                                 std::span<const BuiltContainer> containers,
                                                                 iostore::OodlePaths oodle_paths);

// Removes the files of `written` (names in `folder`), tables first, and stops at
// the first that cannot be removed; returns how many went. Needs no memory.
std::size_t remove_written_test_paks(const std::filesystem::path& folder, std::span<const std::string> written) noexcept;
// A failed test install's error: `error` once everything written is removed
// again, else `error` followed by the files left and how to take them away.
std::string take_back_test_paks(const std::filesystem::path& folder, std::span<const std::string> written,
                                std::string error);

// The command bodies.
Expected<ExportSummary, std::string> project_export(AppState& state);
// `ready` (the command's answer made of the summary) runs once the files are
// in place; a failure there, running out of memory included, takes them back.
Expected<TestDeploySummary, std::string> project_test(
    AppState& state, const std::function<void(const TestDeploySummary&)>& ready = {});
Expected<std::uint64_t, std::string> project_untest(AppState& state);

std::vector<CommandSpec> build_commands();

}  // namespace brundax::app
