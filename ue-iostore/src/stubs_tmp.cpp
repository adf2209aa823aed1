// Temporary: not yet implemented.
#include <ue_iostore/container.hpp>
#include <ue_iostore/oodle.hpp>
#include <ue_iostore/pak.hpp>

namespace brundax::iostore {
namespace {
ContainerError todo() { return ContainerError::io("not implemented"); }
}
ChunkId ChunkId::from_bytes(std::span<const std::uint8_t, 12>) { return {}; }
void ChunkId::to_bytes(std::span<std::uint8_t, 12>) const {}
Expected<TocHeader, ContainerError> parse_toc_header(std::span<const std::uint8_t>) { return unexpected(todo()); }
Expected<std::pair<std::string, std::unordered_map<std::string, std::uint32_t>>, ContainerError>
parse_directory_index(std::span<const std::uint8_t>) { return unexpected(todo()); }
Expected<Container, ContainerError> parse_container(std::filesystem::path, std::span<const std::uint8_t>) { return unexpected(todo()); }
Expected<Container, ContainerError> open_container(const std::filesystem::path&) { return unexpected(todo()); }
std::optional<Container> try_open_container(const std::filesystem::path&) { return std::nullopt; }
Expected<std::vector<std::filesystem::path>, ContainerError> collect_utoc_paths(const std::filesystem::path&) { return unexpected(todo()); }
std::vector<Container> collect_containers(std::span<const std::filesystem::path>) { return {}; }
Expected<std::vector<Container>, ContainerError> open_container_dir(const std::filesystem::path&) { return unexpected(todo()); }
std::uint64_t chunk_id_hash(const ChunkId&, std::uint64_t) { return 0; }
std::optional<std::size_t> resolve_chunk_index(std::span<const ChunkId>, std::span<const std::int32_t>, std::uint8_t, const ChunkId&) { return std::nullopt; }
std::filesystem::path partition_path(const std::filesystem::path& p, std::uint64_t) { return p; }
Expected<Bytes, ContainerError> read_container_chunk(const Container&, const ContainerEntry&, std::optional<std::uint64_t>, OodlePaths) { return unexpected(todo()); }
Expected<Bytes, ContainerError> decompress_block(std::string_view, std::span<const std::uint8_t>, std::uint64_t, OodlePaths) { return unexpected(todo()); }
std::string join_container_path(const Container&, std::string_view p) { return std::string(p); }
Expected<std::vector<std::uint8_t>, ContainerError> oodle_decompress(std::span<const std::uint8_t>, std::uint64_t, std::span<const std::filesystem::path>) { return unexpected(todo()); }
std::optional<std::filesystem::path> oodle_dll_path(std::span<const std::filesystem::path>) { return std::nullopt; }
void load_oodle_once(std::span<const std::filesystem::path>) {}
std::optional<std::uint32_t> parse_oodle_dll_version(std::string_view) { return std::nullopt; }
std::optional<std::uint32_t> parse_oodle_so_version(std::string_view) { return std::nullopt; }
std::optional<std::pair<std::uint32_t, std::filesystem::path>> scan_oodle_dir(const std::filesystem::path&) { return std::nullopt; }
std::uint64_t pak_record_header_size(const PakEntry&) { return 0; }
Expected<PakEntry, ContainerError> decode_pak_entry(std::span<const std::uint8_t>, std::uint64_t, std::uint32_t) { return unexpected(todo()); }
Expected<PakFile, ContainerError> read_pak_index(const std::filesystem::path&) { return unexpected(todo()); }
Expected<PakFile, ContainerError> parse_pak_bytes(std::filesystem::path, std::span<const std::uint8_t>) { return unexpected(todo()); }
Expected<std::vector<PakFile>, ContainerError> open_pak_dir(const std::filesystem::path&) { return unexpected(todo()); }
std::string join_pak_path(const PakFile&, std::string_view p) { return std::string(p); }
Expected<std::vector<std::uint8_t>, ContainerError> read_pak_entry(const PakFile&, const PakEntry&, std::optional<std::uint64_t>, std::span<const std::filesystem::path>) { return unexpected(todo()); }
}  // namespace brundax::iostore
