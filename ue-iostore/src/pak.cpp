// Reading .pak archives: footer, primary index, encoded entries, full directory
// index, and the bytes of one entry.
#include "util.hpp"

#include <ue_iostore/container.hpp>
#include <ue_iostore/pak.hpp>
#include <ue_iostore/reader.hpp>
#include <ue_iostore/work.hpp>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <stdexcept>
#include <unordered_map>

#include "brundax/keyed_hash.hpp"

namespace brundax::iostore {

using detail::checked_add;

namespace detail {

// Filling PakEntries in the order of a directory index: the paths are added at
// the end, and sorted once at the end only when they did not come in order (a
// later copy of a path replaces the earlier one).
class PakEntriesFill {
public:
    explicit PakEntriesFill(PakEntries& entries) : e_(entries) {}

    std::size_t text_size() const { return e_.text_.size(); }

    // The caller keeps the text within PakEntries::kMaxText.
    void add(std::string_view folder, std::string_view name, PakEntry&& entry) {
        const std::size_t start = e_.text_.size();
        e_.text_.append(folder).append(name);
        const std::size_t size = e_.text_.size() - start;
        if (in_order_ && !e_.items_.empty() && !(e_.path_at(e_.items_.size() - 1) < std::string_view(e_.text_).substr(start)))
            in_order_ = false;
        e_.items_.push_back(
            PakEntries::Item{std::move(entry), static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(size)});
    }

    void finish() {
        if (!in_order_) {
            std::vector<std::uint32_t> order(e_.items_.size());
            for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
            std::stable_sort(order.begin(), order.end(),
                             [this](std::uint32_t a, std::uint32_t b) { return e_.path_at(a) < e_.path_at(b); });
            std::vector<PakEntries::Item> sorted;
            sorted.reserve(order.size());
            for (std::size_t k = 0; k < order.size(); ++k) {
                if (k + 1 < order.size() && e_.path_at(order[k + 1]) == e_.path_at(order[k])) continue;  // a later copy
                sorted.push_back(std::move(e_.items_[order[k]]));
            }
            e_.items_ = std::move(sorted);
        }
        e_.text_.shrink_to_fit();
        e_.items_.shrink_to_fit();
    }

private:
    PakEntries& e_;
    bool in_order_ = true;
};

}  // namespace detail

std::size_t PakEntries::lower_bound(std::string_view path) const {
    std::size_t lo = 0, hi = items_.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (path_at(mid) < path)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

PakEntries::const_iterator PakEntries::find(std::string_view path) const {
    const std::size_t pos = lower_bound(path);
    return pos < items_.size() && path_at(pos) == path ? const_iterator(this, pos) : end();
}

const PakEntry& PakEntries::at(std::string_view path) const {
    const auto it = find(path);
    if (it == end()) throw std::out_of_range("PakEntries::at: no such path");
    return items_[it.pos_].entry;
}

void PakEntries::insert_at(std::size_t pos, std::string_view path, PakEntry&& entry) {
    if (path.size() > kMaxText - text_.size()) throw std::length_error("PakEntries: more than 4 GiB of path text");
    const std::size_t start = text_.size();
    text_.append(path);
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(pos),
                  Item{std::move(entry), static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(path.size())});
}

std::pair<PakEntries::const_iterator, bool> PakEntries::emplace(std::string_view path, PakEntry entry) {
    const std::size_t pos = lower_bound(path);
    if (pos < items_.size() && path_at(pos) == path) return {const_iterator(this, pos), false};
    insert_at(pos, path, std::move(entry));
    return {const_iterator(this, pos), true};
}

PakEntries::const_iterator PakEntries::insert_or_assign(std::string_view path, PakEntry entry) {
    const std::size_t pos = lower_bound(path);
    if (pos < items_.size() && path_at(pos) == path)
        items_[pos].entry = std::move(entry);
    else
        insert_at(pos, path, std::move(entry));
    return const_iterator(this, pos);
}

bool operator==(const PakEntries& a, const PakEntries& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a.path_at(i) != b.path_at(i) || a.items_[i].entry != b.items_[i].entry) return false;
    return true;
}

namespace {

Expected<PakEntry, ContainerError> decode_entry(std::span<const std::uint8_t> blob, std::uint64_t position,
                                               std::uint32_t version, std::uint64_t* budget);

// Reads `n` bytes at a position of the archive (a file, or bytes in memory).
using ReadAt = std::function<Expected<std::vector<std::uint8_t>, ContainerError>(std::uint64_t pos, std::uint64_t n)>;

// Checks that a section of `n` bytes at `pos` lies inside an archive of `len` bytes.
Expected<void, ContainerError> check_section(std::uint64_t len, std::uint64_t pos, std::uint64_t n) {
    return detail::check_range(len, pos, n);
}

Expected<PakFile, ContainerError> read_index(std::filesystem::path path, std::uint64_t len, const ReadAt& read_at) {
    if (len < kPakFooterSize) return unexpected(ContainerError::bad_magic());
    auto footer_bytes = read_at(len - kPakFooterSize, kPakFooterSize);
    if (!footer_bytes) return unexpected(footer_bytes.error());
    ByteReader footer(*footer_bytes, 16);
    const std::uint8_t index_encrypted = *footer.u8();
    const std::uint32_t magic = *footer.u32();
    if (magic != kPakMagic) return unexpected(ContainerError::bad_magic());
    PakFile pak;
    pak.path = std::move(path);
    pak.version = *footer.u32();
    const std::uint64_t index_offset = *footer.u64();
    const std::uint64_t index_size = *footer.u64();
    if (index_encrypted != 0) return unexpected(ContainerError::encrypted_index());
    pak.methods.emplace_back("None");
    for (std::size_t slot = 0; slot < 5; ++slot) {
        std::string name = utf8_lossy(std::span(*footer_bytes).subspan(61 + slot * 32, 32));
        while (!name.empty() && name.back() == '\0') name.pop_back();
        if (!name.empty()) pak.methods.push_back(std::move(name));
    }

    if (auto ok = check_section(len, index_offset, index_size); !ok) return unexpected(ok.error());
    auto index_bytes = read_at(index_offset, index_size);
    if (!index_bytes) return unexpected(index_bytes.error());
    ByteReader index(*index_bytes);
    auto mount = read_fstring(index);
    if (!mount) return unexpected(mount.error());
    pak.mount_point = std::move(*mount);
    if (auto r = index.u32(); !r) return unexpected(r.error());  // entry count
    if (auto r = index.u64(); !r) return unexpected(r.error());  // path-hash seed
    auto has_path_hash = index.u32();
    if (!has_path_hash) return unexpected(has_path_hash.error());
    if (*has_path_hash != 0)
        if (auto r = index.skip(36); !r) return unexpected(r.error());
    auto has_full = index.u32();
    if (!has_full) return unexpected(has_full.error());
    if (*has_full == 0) return unexpected(ContainerError::io("pak has no full directory index"));
    auto full_offset = index.u64();
    if (!full_offset) return unexpected(full_offset.error());
    auto full_size = index.u64();
    if (!full_size) return unexpected(full_size.error());
    if (auto r = index.skip(20); !r) return unexpected(r.error());
    auto blob_size = index.u32();
    if (!blob_size) return unexpected(blob_size.error());
    auto blob = index.bytes(*blob_size);
    if (!blob) return unexpected(blob.error());

    if (auto ok = check_section(len, *full_offset, *full_size); !ok) return unexpected(ok.error());
    auto dir_bytes = read_at(*full_offset, *full_size);
    if (!dir_bytes) return unexpected(dir_bytes.error());
    ByteReader dir(*dir_bytes);
    auto dir_count = dir.u32();
    if (!dir_count) return unexpected(dir_count.error());
    // Names are read in place where they can be; an entry's path is the directory
    // name followed by the file name. Path text beyond what the index can honestly
    // spell out is refused before it is allocated.
    const std::uint64_t text_limit =
        std::min<std::uint64_t>(detail::path_text_limit(dir_bytes->size()), PakEntries::kMaxText);
    detail::PakEntriesFill fill(pak.entries);
    std::deque<std::string> owned;
    // Each location is decoded once; the files that name it share its entry and
    // block list. The entries decoded may take no more of the blob's bytes between
    // them than it has: entries that do not overlap never do, so only locations
    // inside one another's bytes (each read as a block list of its own) run out,
    // and their files are left out like entries that do not decode.
    // The locations come from the file: they are hashed with the per-process
    // key, so that no choice of them piles into one bucket.
    struct SameLocation {
        bool operator()(std::uint32_t a, std::uint32_t b) const noexcept {
            ++reader_work().location_compares;
            return a == b;
        }
    };
    std::unordered_map<std::uint32_t, std::optional<PakEntry>, KeyedHash, SameLocation> decoded;
    std::uint64_t budget = blob->size();
    for (std::uint32_t d = 0; d < *dir_count; ++d) {
        auto dir_name = detail::read_fstring_view(dir, owned);
        if (!dir_name) return unexpected(dir_name.error());
        auto file_count = dir.u32();
        if (!file_count) return unexpected(file_count.error());
        for (std::uint32_t f = 0; f < *file_count; ++f) {
            auto file_name = detail::read_fstring_view(dir, owned);
            if (!file_name) return unexpected(file_name.error());
            auto location = dir.i32();
            if (!location) return unexpected(location.error());
            if (*location < 0 || blob->size() - std::min<std::size_t>(blob->size(), *location) < 4) continue;
            auto [at, first] = decoded.try_emplace(static_cast<std::uint32_t>(*location));
            if (first) {
                auto entry = decode_entry(*blob, static_cast<std::uint64_t>(*location), pak.version, &budget);
                if (entry) at->second = std::move(*entry);
            }
            if (!at->second) continue;
            if (fill.text_size() + dir_name->size() + file_name->size() > text_limit)
                return unexpected(detail::too_much_path_text(dir_bytes->size()));
            fill.add(*dir_name, *file_name, PakEntry(*at->second));
        }
        owned.clear();
    }
    fill.finish();
    return pak;
}

}  // namespace

std::uint64_t pak_record_header_size(const PakEntry& entry) {
    return entry.method == 0 ? 53 : 57 + 16 * static_cast<std::uint64_t>(entry.blocks.size());
}

Expected<PakEntry, ContainerError> decode_pak_entry(std::span<const std::uint8_t> blob, std::uint64_t position,
                                                    std::uint32_t version) {
    return decode_entry(blob, position, version, nullptr);
}

namespace {

// decode_pak_entry; with `budget`, an entry that takes more of the blob's bytes
// than it holds fails, and one that decodes takes its bytes from it.
Expected<PakEntry, ContainerError> decode_entry(std::span<const std::uint8_t> blob, std::uint64_t position,
                                               std::uint32_t version, std::uint64_t* budget) {
    if (position > blob.size()) return unexpected(ContainerError::unexpected_end(4, 0));
    ByteReader r(blob, static_cast<std::size_t>(position));
    auto flags = r.u32();
    if (!flags) return unexpected(flags.error());
    const std::uint32_t f = *flags;
    const std::uint32_t bsz_bits = f & 0x3f;
    // Block sizes that are not a multiple of 2048 are written out after the flags word.
    std::optional<std::uint32_t> explicit_block_size;
    if (bsz_bits == 0x3f) {
        auto v = r.u32();
        if (!v) return unexpected(v.error());
        explicit_block_size = *v;
    }
    auto read_var = [&](bool is32) -> Expected<std::uint64_t, ContainerError> {
        if (is32) {
            auto v = r.u32();
            if (!v) return unexpected(v.error());
            return std::uint64_t{*v};
        }
        return r.u64();
    };
    PakEntry e;
    const std::uint32_t block_count = (f >> 6) & 0xffff;
    e.method = static_cast<std::uint8_t>((f >> 23) & 0x3f);
    e.encrypted = (f >> 22) & 1;
    auto offset = read_var(f & (1u << 31));
    if (!offset) return unexpected(offset.error());
    e.offset = *offset;
    auto usize = read_var(f & (1u << 30));
    if (!usize) return unexpected(usize.error());
    e.uncompressed_size = *usize;
    if (e.method != 0) {
        auto size = read_var(f & (1u << 29));
        if (!size) return unexpected(size.error());
        e.size = *size;
    } else {
        e.size = e.uncompressed_size;
    }

    if (block_count == 0) {
        e.block_size = 0;
    } else if (explicit_block_size) {
        e.block_size = *explicit_block_size;
    } else if (e.uncompressed_size < 65536) {
        e.block_size = static_cast<std::uint32_t>(e.uncompressed_size);
    } else {
        e.block_size = bsz_bits * 2048;
    }

    const std::uint64_t header = e.method == 0 ? 53 : 57 + 16 * static_cast<std::uint64_t>(block_count);
    std::uint64_t base = header;
    if (version < 9) {
        const auto b = checked_add(base, e.offset);
        if (!b) return unexpected(ContainerError::unexpected_end(8, r.remaining()));
        base = *b;
    }
    const bool lengths = block_count > 1 || (block_count == 1 && e.encrypted);
    if (lengths && r.remaining() / 4 < block_count)
        return unexpected(ContainerError::unexpected_end(4, r.remaining() % 4));
    if (budget) {
        const std::uint64_t bytes = r.pos() - position + (lengths ? 4 * std::uint64_t{block_count} : 0);
        if (bytes > *budget) return unexpected(ContainerError::unexpected_end(bytes, *budget));
        *budget -= bytes;
    }
    ReaderWork& work = reader_work();
    ++work.pak_entries_decoded;
    work.pak_blocks_decoded += block_count;
    if (block_count == 1 && !e.encrypted) {
        const auto end = checked_add(base, e.size);
        if (!end) return unexpected(ContainerError::unexpected_end(8, r.remaining()));
        e.blocks.emplace_back(base, *end);
    } else if (block_count > 0) {
        e.blocks.reserve(block_count);
        std::uint64_t start = base;
        for (std::uint32_t i = 0; i < block_count; ++i) {
            const std::uint32_t len = *r.u32();
            const auto end = checked_add(start, len);
            const std::uint64_t step = e.encrypted ? (std::uint64_t{len} + 15) & ~std::uint64_t{15} : len;
            const auto next = checked_add(start, step);
            if (!end || !next) return unexpected(ContainerError::unexpected_end(4, r.remaining()));
            e.blocks.emplace_back(start, *end);
            start = *next;
        }
    }
    return e;
}

}  // namespace

Expected<PakFile, ContainerError> read_pak_index(const std::filesystem::path& path) {
    auto file = detail::File::open(path);
    if (!file) return unexpected(file.error());
    const detail::File& f = *file;
    // Every section is checked against the file's length before it is read.
    ReadAt read_at = [&f](std::uint64_t pos, std::uint64_t n) -> Expected<std::vector<std::uint8_t>, ContainerError> {
        if (auto ok = detail::check_range(f.size(), pos, n); !ok) return unexpected(ok.error());
        std::vector<std::uint8_t> buf(static_cast<std::size_t>(n));
        if (auto ok = f.read_exact(pos, buf); !ok) return unexpected(ok.error());
        return buf;
    };
    return read_index(path, f.size(), read_at);
}

Expected<PakFile, ContainerError> parse_pak_bytes(std::filesystem::path path, std::span<const std::uint8_t> bytes) {
    ReadAt read_at = [bytes](std::uint64_t pos, std::uint64_t n) -> Expected<std::vector<std::uint8_t>, ContainerError> {
        if (auto ok = detail::check_range(bytes.size(), pos, n); !ok) return unexpected(ok.error());
        const auto* p = bytes.data() + pos;
        return std::vector<std::uint8_t>(p, p + n);
    };
    return read_index(std::move(path), bytes.size(), read_at);
}

Expected<std::vector<PakFile>, ContainerError> open_pak_dir(const std::filesystem::path& dir) {
    auto paths = detail::list_by_extension(dir, "pak");
    if (!paths) return unexpected(paths.error());
    std::vector<PakFile> out;
    for (const auto& p : *paths) {
        auto pak = read_pak_index(p);
        if (pak && !pak->entries.empty()) out.push_back(std::move(*pak));
    }
    return out;
}

std::string join_pak_path(const PakFile& pak, std::string_view path) {
    return detail::join_mounted(pak.mount_point, path);
}

Expected<std::vector<std::uint8_t>, ContainerError> read_pak_entry(const PakFile& pak, const PakEntry& entry,
                                                                   std::optional<std::uint64_t> limit,
                                                                   std::span<const std::filesystem::path> oodle_paths) {
    if (entry.encrypted) return unexpected(ContainerError::encrypted_index());
    const std::uint64_t wanted = limit && *limit < entry.uncompressed_size ? *limit : entry.uncompressed_size;
    if (wanted == 0) return std::vector<std::uint8_t>{};
    auto file = detail::File::open(pak.path);
    if (!file) return unexpected(file.error());
    const std::uint64_t len = file->size();

    if (entry.method != 0 && !entry.blocks.empty()) {
        if (entry.method >= pak.methods.size())
            return unexpected(ContainerError::unsupported_method("method " + std::to_string(entry.method)));
        const std::string& method = pak.methods[entry.method];
        std::vector<std::uint8_t> out;
        // Reserve no more than the blocks inside the file can produce (and not more than
        // kMaxReserve up front; a larger output grows as its blocks really decode).
        std::uint64_t most = 0;
        for (const auto& [start, end] : entry.blocks) {
            const auto pos = checked_add(entry.offset, start);
            const bool inside = pos && end >= start && detail::check_range(len, *pos, end - start).has_value();
            if (inside) most = detail::saturating_add(most, detail::block_output_bound(method, end - start, entry.block_size));
        }
        out.reserve(static_cast<std::size_t>(std::min({wanted, most, detail::kMaxReserve})));
        std::vector<std::uint8_t> stored;
        ReaderWork& work = reader_work();
        for (const auto& [start, end] : entry.blocks) {
            if (out.size() >= wanted) break;
            const auto pos = checked_add(entry.offset, start);
            if (!pos || end < start) return unexpected(ContainerError::unexpected_end(0, 0));
            if (auto ok = detail::check_range(len, *pos, end - start); !ok) return unexpected(ok.error());
            stored.resize(static_cast<std::size_t>(end - start));
            if (auto ok = file->read_exact(*pos, stored); !ok) return unexpected(ok.error());
            const std::uint64_t expect = std::min<std::uint64_t>(entry.uncompressed_size - out.size(), entry.block_size);
            auto block = decompress_block(method, stored, expect, oodle_paths);
            if (!block) return unexpected(block.error());
            ++work.blocks_decoded;
            work.bytes_decoded += block->size();
            out.insert(out.end(), block->begin(), block->end());
        }
        if (out.size() > wanted) out.resize(static_cast<std::size_t>(wanted));
        return out;
    }

    const auto pos = checked_add(entry.offset, pak_record_header_size(entry));
    if (!pos) return unexpected(ContainerError::unexpected_end(wanted, 0));
    if (auto ok = detail::check_range(len, *pos, wanted); !ok) return unexpected(ok.error());
    std::vector<std::uint8_t> out(static_cast<std::size_t>(wanted));
    if (auto ok = file->read_exact(*pos, out); !ok) return unexpected(ok.error());
    return out;
}

}  // namespace brundax::iostore
