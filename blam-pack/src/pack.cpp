/*
 * Builds a small mod container from edited chunks of an existing container, and checks such a
 * container once it is on disk. An edit whose length is unchanged yields one payload; a resized
 * one also brings its package chunk, with the 32-bit size inside rewritten. Packing re-reads the
 * source table for ids and metadata, reads the packages it needs, patches them, then hands
 * everything to the container writer. Verification starts from the written files and compares them
 * with the payloads that packing returned. Errors travel back as text, and both halves find ids
 * through the same sorted position lists.
 */
#include "blam_pack/pack.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "ue_iostore/pack.hpp"
#include "ue_iostore/toc_file.hpp"

namespace brundax::pack {
namespace {

namespace fs = std::filesystem;
using iostore::ChunkId;
using iostore::ContainerError;
using iostore::format_container_error;

constexpr std::uint8_t kPackageChunkType = 1;
// The largest value four bytes can hold; one byte more and the length is refused instead of
// wrapping to 0.
constexpr std::uint64_t kMaxBlobSize = 0xFFFFFFFFu;

std::string too_long(std::uint64_t len) {
    return "the new length " + std::to_string(len) + " does not fit the package header's 32-bit size field";
}

std::string hex_id(std::uint64_t id) {
    // Two characters of prefix, sixteen digits and the terminating null make 19.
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
    // The size was taken before the file was opened, so a file that shrank in between ends up here
    // rather than yielding a buffer with a zeroed tail.
    if (in.gcount() != static_cast<std::streamsize>(size))
        return unexpected(ContainerError::io("failed to fill whole buffer"));
    return bytes;
}

// A chunk id without its pad byte: (64-bit id, index, type).
struct IdKey {
    std::uint64_t id;
    std::uint16_t index;
    std::uint8_t type;
    friend bool operator<(const IdKey& a, const IdKey& b) {
        // Each call counts as one comparison however many fields it looks at, which lets a caller
        // bound the matching work by resetting the counter first.
        ++pack_work().id_comparisons;
        return std::tie(a.id, a.index, a.type) < std::tie(b.id, b.index, b.type);
    }
    friend bool operator==(const IdKey& a, const IdKey& b) {
        ++pack_work().id_comparisons;
        return a.id == b.id && a.index == b.index && a.type == b.type;
    }
};

// The position of the first entry with each key, in table order; entries whose
// key is empty are left out. Ids come from the containers, so they are sorted
// and searched rather than hashed: no table of them can be made to collide.
using FirstPositions = std::vector<std::pair<IdKey, std::size_t>>;

// Takes O(n log n) comparisons. With keys A, B, A at positions 0, 1, 2, sorting gives (A,0),
// (A,2), (B,1), and dropping repeats leaves (A,0), (B,1).
template <class Range, class KeyOf>
FirstPositions first_positions(const Range& entries, KeyOf key_of) {
    FirstPositions first;
    first.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (const std::optional<IdKey> key = key_of(entries[i])) first.emplace_back(*key, i);
    // The sort must be stable: equal keys then stay in table order, and the unique step below,
    // which keeps the first of each run, keeps the earliest position.
    std::stable_sort(first.begin(), first.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    first.erase(std::unique(first.begin(), first.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                first.end());
    return first;
}

IdKey key_of_id(const ChunkId& id) { return {id.id, id.index, id.chunk_type}; }
IdKey key_of_entry(const iostore::ContainerEntry& e) { return {e.chunk_id, e.chunk_index, e.chunk_type}; }
// Package chunks are found by 64-bit id and type alone: their key has index 0.
IdKey package_key(std::uint64_t id) { return {id, 0, kPackageChunkType}; }
// An empty result makes first_positions skip the entry, so an index built with this holds package
// chunks only.
std::optional<IdKey> package_key_of(std::uint64_t id, std::uint8_t type) {
    if (type != kPackageChunkType) return std::nullopt;
    return package_key(id);
}

// Binary search, so the list must be sorted by the same operator as in first_positions. The result
// indexes the range the list was built from, not the list itself.
std::optional<std::size_t> lookup(const FirstPositions& map, const IdKey& key) {
    const auto it = std::lower_bound(map.begin(), map.end(), key,
                                     [](const auto& entry, const IdKey& k) { return entry.first < k; });
    // lower_bound stops at the first key not less than the wanted one, which may be a different
    // key or the end.
    if (it == map.end() || !(it->first == key)) return std::nullopt;
    return it->second;
}

}  // namespace

// The counter is per thread, and the reference is writable so that a caller can reset it before
// measuring.
PackWork& pack_work() noexcept {
    thread_local PackWork work;
    return work;
}

// Replaces the one little-endian copy of the old length in place. For 3000 the search is for B8 0B
// 00 00, and a new length of 4500 writes 94 11 00 00 over it. Zero matches or several are refused,
// because nothing else tells which bytes are the size field. On every failure the package is left
// unchanged.
Expected<void, std::string> patch_blob_size(Bytes& package, std::uint64_t old_len, std::uint64_t new_len) {
    if (new_len > kMaxBlobSize) return unexpected(too_long(new_len));
    const std::uint8_t old_le[4] = {static_cast<std::uint8_t>(old_len), static_cast<std::uint8_t>(old_len >> 8),
                                    static_cast<std::uint8_t>(old_len >> 16), static_cast<std::uint8_t>(old_len >> 24)};
    std::size_t matches = 0;
    auto first = package.end();
    // Advancing by one byte, not four, counts overlapping copies and finds unaligned ones: five
    // zero bytes searched for length 0 give two matches.
    for (auto it = package.begin(); (it = std::search(it, package.end(), old_le, old_le + 4)) != package.end(); ++it)
        if (matches++ == 0) first = it;
    if (matches != 1)
        return unexpected("expected exactly one copy of the blob size in the package header, found " +
                          std::to_string(matches));
    // With exactly one match, first points at it and has four bytes from there on, so the write
    // stays inside the buffer.
    for (int k = 0; k < 4; ++k) first[k] = static_cast<std::uint8_t>(new_len >> (8 * k));
    return {};
}

namespace {

// Packs `chunks`; their payloads are copied into the result, or moved when the
// caller gave them up (Edit not const).
template <class Edit>
Expected<PackedContainer, std::string> pack_chunks(const iostore::Container& container, iostore::OodlePaths oodle_paths,
                                                   std::span<Edit> chunks) {
    if (chunks.empty()) return unexpected(std::string("nothing to pack"));

    auto toc_bytes = read_whole_file(container.path);
    if (!toc_bytes) return unexpected(path_error(container.path, toc_bytes.error()));
    auto parsed = iostore::parse_toc_file(*toc_bytes);
    if (!parsed) return unexpected(path_error(container.path, parsed.error()));
    const iostore::TocFile& table = *parsed;

    PackedContainer out;
    // Grows in step with out.payloads: entry k here belongs to payload k, so each push to one
    // needs a push to the other.
    std::vector<Bytes> metas;  // owned copies, so the writer's views stay valid
    auto meta_of = [&](std::size_t i) {
        const auto m = iostore::toc_chunk_meta(table, i);
        return Bytes(m.begin(), m.end());
    };

    // Three indexes, two kinds of position: table_first and table_package give positions in
    // table.chunk_ids, container_package gives positions in container.entries. They must not be
    // swapped.
    const auto table_first =
        first_positions(table.chunk_ids, [](const ChunkId& id) { return std::optional(key_of_id(id)); });
    const auto table_package =
        first_positions(table.chunk_ids, [](const ChunkId& id) { return package_key_of(id.id, id.chunk_type); });
    const auto container_package = first_positions(
        container.entries, [](const iostore::ContainerEntry& e) { return package_key_of(e.chunk_id, e.chunk_type); });

    // The package chunks that resized payloads need, read in the order they
    // lie in the container through one cache of blocks: packages that share a
    // compression block cost one decode of it.
    std::vector<const iostore::ContainerEntry*> package_entry(chunks.size(), nullptr);
    std::vector<std::size_t> order;
    for (std::size_t k = 0; k < chunks.size(); ++k) {
        const auto& e = chunks[k].entry;
        // The skips in this loop are not reported here. The main loop repeats the same tests and
        // turns each into an error naming the edit, so errors come out in the order of the edits,
        // not in read order.
        if (chunks[k].old_len == chunks[k].payload.size() || chunks[k].payload.size() > kMaxBlobSize) continue;
        const auto pkg_at = lookup(container_package, package_key(e.chunk_id));
        if (!pkg_at || container.entries[*pkg_at].length > kMaxPackageBytes) continue;
        package_entry[k] = &container.entries[*pkg_at];
        order.push_back(k);
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return package_entry[a]->offset < package_entry[b]->offset;
    });
    // One slot per edit, not per package: two resized edits with the same package id each get
    // their own copy to patch and move away. A failed read is stored too and reported when its
    // edit's turn comes.
    std::vector<std::optional<Expected<Bytes, iostore::ContainerError>>> packages(chunks.size());
    {
        // The cache lives only in this block, so its memory is released before the payloads are
        // assembled.
        iostore::BlockCache cache;
        for (const std::size_t k : order)
            packages[k] =
                iostore::read_container_chunk(container, *package_entry[k], std::nullopt, oodle_paths, &cache);
    }

    for (std::size_t k = 0; k < chunks.size(); ++k) {
        Edit& edit = chunks[k];
        const auto& e = edit.entry;
        const auto i = lookup(table_first, key_of_entry(e));
        if (!i) return unexpected(edit.name + ": chunk not found in its container index");
        // Taken before the payload may be moved out below; after that its size no longer tells the
        // new length.
        const std::uint64_t new_len = edit.payload.size();
        if constexpr (std::is_const_v<Edit>)
            out.payloads.emplace_back(table.chunk_ids[*i], edit.payload);
        else
            out.payloads.emplace_back(table.chunk_ids[*i], std::move(edit.payload));
        metas.push_back(meta_of(*i));

        const bool resized = edit.old_len != new_len;
        if (resized) {
            // The package header stores the payload size in 32 bits.
            if (new_len > kMaxBlobSize) return unexpected(edit.name + ": " + too_long(new_len));
            // The id and metadata come from the table, while the package's length and bytes come
            // from the container's entries, so the package has to be found in both.
            const auto j = lookup(table_package, package_key(e.chunk_id));
            if (!j) return unexpected(edit.name + ": no package chunk beside the payload");
            const auto pkg_at = lookup(container_package, package_key(e.chunk_id));
            if (!pkg_at) return unexpected(edit.name + ": package chunk missing from the container");
            const iostore::ContainerEntry* pkg = &container.entries[*pkg_at];
            if (pkg->length > kMaxPackageBytes)
                return unexpected(edit.name + ": package of " + std::to_string(pkg->length) +
                                  " bytes is more than the " + std::to_string(kMaxPackageBytes) +
                                  " bytes the editor reads");
            // The slot is filled by now: a resized edit that passed the checks above was not
            // skipped by the earlier loop. Loosening a check in only one of the two loops would
            // dereference an empty optional here.
            auto& package = *packages[k];
            if (!package) return unexpected(edit.name + ": " + format_container_error(package.error()));
            // A short read would be patched and packed as if whole, and would then
            // read back identical: refuse it here.
            if (package->size() != pkg->length)
                return unexpected(edit.name + ": the package chunk read back " + std::to_string(package->size()) +
                                  " of its " + std::to_string(pkg->length) + " bytes");
            if (auto patched = patch_blob_size(*package, edit.old_len, new_len); !patched)
                return unexpected(edit.name + ": " + patched.error());
            out.payloads.emplace_back(table.chunk_ids[*j], std::move(*package));
            metas.push_back(meta_of(*j));
        }
        // One record per edit, whereas payloads has one or two. Two edits of which one is resized
        // give two records and three payloads.
        out.chunks.push_back(PackedChunk{edit.name, table.chunk_ids[*i], resized});
    }

    // Built only after the last payload is in place, since growing out.payloads moves its elements
    // and would invalidate views taken earlier.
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

}  // namespace

Expected<PackedContainer, std::string> pack_edited_chunks(const iostore::Container& container,
                                                          iostore::OodlePaths oodle_paths,
                                                          std::span<const EditedChunk> chunks) {
    return pack_chunks(container, oodle_paths, chunks);
}

// Payloads are moved out one by one as the edits are processed, so after a failure some of the
// caller's may already be gone.
Expected<PackedContainer, std::string> pack_edited_chunks(const iostore::Container& container,
                                                          iostore::OodlePaths oodle_paths,
                                                          std::vector<EditedChunk>&& chunks) {
    return pack_chunks(container, oodle_paths, std::span<EditedChunk>(chunks));
}

// Checks the table first, then the data, and stops at the first problem. The payloads must be
// those returned by packing, including the patched packages.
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
        // The comparison below finds chunks through the entry list, so on its own it would not
        // notice an id that the hash lookup misses.
        if (!iostore::resolve_chunk_index(parsed->chunk_ids, seeds, parsed->version, id))
            return unexpected("chunk " + hex_id(id.id) + " does not resolve through the perfect hash");
    }

    auto container = iostore::open_container(toc_path);
    if (!container) return unexpected(path_error(toc_path, container.error()));
    // If two entries share an id, each payload with that id is compared with the earlier entry.
    const auto first = first_positions(container->entries,
                                       [](const iostore::ContainerEntry& e) { return std::optional(key_of_entry(e)); });
    for (const auto& payload : payloads) {
        const ChunkId& id = payload.first;
        const Bytes& bytes = payload.second;
        const auto at = lookup(first, key_of_id(id));
        if (!at) return unexpected("chunk " + hex_id(id.id) + " missing from the written container");
        const iostore::ContainerEntry* entry = &container->entries[*at];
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
