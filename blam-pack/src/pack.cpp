#include "blam_pack/pack.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>

#include "ue_iostore/pack.hpp"
#include "ue_iostore/toc_file.hpp"

namespace brundax::pack {
namespace {

namespace fs = std::filesystem;
using iostore::ChunkId;
using iostore::ContainerError;
using iostore::format_container_error;

constexpr std::uint8_t kPackageChunkType = 1;
constexpr std::uint64_t kMaxBlobSize = 0xFFFFFFFFu;

std::string too_long(std::uint64_t len) {
    return "the new length " + std::to_string(len) + " does not fit the package header's 32-bit size field";
}

std::string hex_id(std::uint64_t id) {
    char buf[19];
    std::snprintf(buf, sizeof buf, "0x%016llx", static_cast<unsigned long long>(id));
    return buf;
}

std::string path_error(const fs::path& path, const ContainerError& e) {
    return path.string() + ": " + format_container_error(e);
}

Expected<Bytes, ContainerError> read_whole_file(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) return unexpected(ContainerError::io(ec));
    std::ifstream in(path, std::ios::binary);
    if (!in) return unexpected(ContainerError::io_errno(errno ? errno : EIO));
    Bytes bytes(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    if (in.gcount() != static_cast<std::streamsize>(size))
        return unexpected(ContainerError::io("failed to fill whole buffer"));
    return bytes;
}

// The first table entry matching the predicate.
template <class Pred>
std::optional<std::size_t> find_entry(const std::vector<ChunkId>& ids, Pred pred) {
    const auto it = std::find_if(ids.begin(), ids.end(), pred);
    if (it == ids.end()) return std::nullopt;
    return static_cast<std::size_t>(it - ids.begin());
}

}  // namespace

Expected<void, std::string> patch_blob_size(Bytes& package, std::uint64_t old_len, std::uint64_t new_len) {
    if (new_len > kMaxBlobSize) return unexpected(too_long(new_len));
    const std::uint8_t old_le[4] = {static_cast<std::uint8_t>(old_len), static_cast<std::uint8_t>(old_len >> 8),
                                    static_cast<std::uint8_t>(old_len >> 16), static_cast<std::uint8_t>(old_len >> 24)};
    std::size_t matches = 0;
    auto first = package.end();
    for (auto it = package.begin(); (it = std::search(it, package.end(), old_le, old_le + 4)) != package.end(); ++it)
        if (matches++ == 0) first = it;
    if (matches != 1)
        return unexpected("expected exactly one copy of the blob size in the package header, found " +
                          std::to_string(matches));
    for (int k = 0; k < 4; ++k) first[k] = static_cast<std::uint8_t>(new_len >> (8 * k));
    return {};
}

Expected<PackedContainer, std::string> pack_edited_chunks(const iostore::Container& container,
                                                          iostore::OodlePaths oodle_paths,
                                                          std::span<const EditedChunk> chunks) {
    if (chunks.empty()) return unexpected(std::string("nothing to pack"));

    auto toc_bytes = read_whole_file(container.path);
    if (!toc_bytes) return unexpected(path_error(container.path, toc_bytes.error()));
    auto parsed = iostore::parse_toc_file(*toc_bytes);
    if (!parsed) return unexpected(path_error(container.path, parsed.error()));
    const iostore::TocFile& table = *parsed;

    PackedContainer out;
    std::vector<Bytes> metas;  // owned copies, so the writer's views stay valid
    auto meta_of = [&](std::size_t i) {
        const auto m = iostore::toc_chunk_meta(table, i);
        return Bytes(m.begin(), m.end());
    };

    for (const EditedChunk& edit : chunks) {
        const auto& e = edit.entry;
        const auto i = find_entry(table.chunk_ids, [&](const ChunkId& id) {
            return id.id == e.chunk_id && id.index == e.chunk_index && id.chunk_type == e.chunk_type;
        });
        if (!i) return unexpected(edit.name + ": chunk not found in its container index");
        out.payloads.emplace_back(table.chunk_ids[*i], edit.payload);
        metas.push_back(meta_of(*i));

        const bool resized = edit.old_len != edit.payload.size();
        if (resized) {
            // The package header stores the payload size in 32 bits.
            if (edit.payload.size() > kMaxBlobSize) return unexpected(edit.name + ": " + too_long(edit.payload.size()));
            const auto j = find_entry(table.chunk_ids, [&](const ChunkId& id) {
                return id.id == e.chunk_id && id.chunk_type == kPackageChunkType;
            });
            if (!j) return unexpected(edit.name + ": no package chunk beside the payload");
            const auto pkg = std::find_if(container.entries.begin(), container.entries.end(),
                                          [&](const iostore::ContainerEntry& c) {
                                              return c.chunk_id == e.chunk_id && c.chunk_type == kPackageChunkType;
                                          });
            if (pkg == container.entries.end())
                return unexpected(edit.name + ": package chunk missing from the container");
            auto package = iostore::read_container_chunk(container, *pkg, std::nullopt, oodle_paths);
            if (!package) return unexpected(edit.name + ": " + format_container_error(package.error()));
            // A short read would be patched and packed as if whole, and would then
            // read back identical: refuse it here.
            if (package->size() != pkg->length)
                return unexpected(edit.name + ": the package chunk read back " + std::to_string(package->size()) +
                                  " of its " + std::to_string(pkg->length) + " bytes");
            if (auto patched = patch_blob_size(*package, edit.old_len, edit.payload.size()); !patched)
                return unexpected(edit.name + ": " + patched.error());
            out.payloads.emplace_back(table.chunk_ids[*j], std::move(*package));
            metas.push_back(meta_of(*j));
        }
        out.chunks.push_back(PackedChunk{edit.name, table.chunk_ids[*i], resized});
    }

    std::vector<iostore::ContainerChunk> writer_input;
    writer_input.reserve(out.payloads.size());
    for (std::size_t k = 0; k < out.payloads.size(); ++k)
        writer_input.push_back({out.payloads[k].first, out.payloads[k].second, metas[k]});
    auto written = iostore::write_container(table, kModContainerId, writer_input);
    if (!written) return unexpected(path_error(container.path, written.error()));
    out.toc = std::move(written->toc);
    out.ucas = std::move(written->ucas);
    return out;
}

Expected<void, std::string> verify_packed_container(const fs::path& toc_path, iostore::OodlePaths oodle_paths,
                                                    std::span<const std::pair<ChunkId, Bytes>> payloads) {
    auto toc_bytes = read_whole_file(toc_path);
    if (!toc_bytes) return unexpected(path_error(toc_path, toc_bytes.error()));
    auto parsed = iostore::parse_toc_file(*toc_bytes);
    if (!parsed) return unexpected(path_error(toc_path, parsed.error()));
    if (parsed->overflow_count != 0)
        return unexpected(std::to_string(parsed->overflow_count) +
                          " chunk(s) landed in the overflow list; no shipped container uses it and the game does "
                          "not read it");
    const auto seeds = iostore::toc_seeds(*parsed);
    for (const auto& payload : payloads) {
        const ChunkId& id = payload.first;
        if (!iostore::resolve_chunk_index(parsed->chunk_ids, seeds, parsed->version, id))
            return unexpected("chunk " + hex_id(id.id) + " does not resolve through the perfect hash");
    }

    auto container = iostore::open_container(toc_path);
    if (!container) return unexpected(path_error(toc_path, container.error()));
    for (const auto& payload : payloads) {
        const ChunkId& id = payload.first;
        const Bytes& bytes = payload.second;
        const auto entry = std::find_if(container->entries.begin(), container->entries.end(),
                                        [&](const iostore::ContainerEntry& e) {
                                            return e.chunk_id == id.id && e.chunk_index == id.index &&
                                                   e.chunk_type == id.chunk_type;
                                        });
        if (entry == container->entries.end())
            return unexpected("chunk " + hex_id(id.id) + " missing from the written container");
        auto read = iostore::read_container_chunk(*container, *entry, std::nullopt, oodle_paths);
        if (!read) return unexpected(path_error(toc_path, read.error()));
        // The whole entry must come back: a short read is a failure even when the
        // packed bytes are equally short.
        if (read->size() != entry->length || *read != bytes)
            return unexpected("chunk " + hex_id(id.id) + " read back " + std::to_string(read->size()) +
                              " bytes that do not match the " + std::to_string(bytes.size()) + " packed");
    }
    return {};
}

bool pack_has_resized_entry(const PackedContainer& packed) {
    return std::any_of(packed.chunks.begin(), packed.chunks.end(), [](const PackedChunk& c) { return c.resized; });
}

}  // namespace brundax::pack
