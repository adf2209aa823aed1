#pragma once
// Reading Unreal Engine .pak archives (footer, primary index with encoded entries,
// full directory index) and the bytes of their entries.

#include <brundax/expected.hpp>
#include <ue_iostore/error.hpp>
#include <ue_iostore/positional_iterator.hpp>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brundax::iostore {

inline constexpr std::uint32_t kPakMagic = 0x5A6F12E1;
inline constexpr std::uint64_t kPakFooterSize = 221;

// The compression blocks of an entry, [start, end) byte ranges relative to its
// offset, used like a vector of pairs. Copies share one list: the files of an
// archive that name one encoded entry, and whoever copies their entries (the
// catalogue's sounds), hold one list between them. A change made through a copy
// gives that copy a list of its own first; changes are made by one thread only.
class PakBlocks {
public:
    using value_type = std::pair<std::uint64_t, std::uint64_t>;
    using const_iterator = std::vector<value_type>::const_iterator;
    using iterator = const_iterator;

    PakBlocks() = default;
    PakBlocks(std::initializer_list<value_type> blocks)
        : list_(std::make_shared<std::vector<value_type>>(blocks)) {}

    std::size_t size() const { return list_ ? list_->size() : 0; }
    bool empty() const { return size() == 0; }
    const_iterator begin() const { return list().begin(); }
    const_iterator end() const { return list().end(); }
    const value_type& operator[](std::size_t i) const { return list()[i]; }
    value_type& operator[](std::size_t i) { return own()[i]; }
    void reserve(std::size_t n) { own().reserve(n); }
    void emplace_back(std::uint64_t start, std::uint64_t end) { own().emplace_back(start, end); }

    // Whether the two hold one list (and not merely equal ones).
    bool shares_list_with(const PakBlocks& other) const { return list_ && list_ == other.list_; }

    friend bool operator==(const PakBlocks& a, const PakBlocks& b) {
        return a.list_ == b.list_ || a.list() == b.list();
    }
    friend bool operator==(const PakBlocks& a, const std::vector<value_type>& b) { return a.list() == b; }

private:
    const std::vector<value_type>& list() const {
        static const std::vector<value_type> none;
        return list_ ? *list_ : none;
    }
    std::vector<value_type>& own() {
        if (!list_)
            list_ = std::make_shared<std::vector<value_type>>();
        else if (list_.use_count() > 1)
            list_ = std::make_shared<std::vector<value_type>>(*list_);
        return *list_;
    }

    std::shared_ptr<std::vector<value_type>> list_;
};

struct PakEntry {
    std::uint64_t offset = 0;              // file offset of the entry's record
    std::uint64_t size = 0;                // stored (compressed) size
    std::uint64_t uncompressed_size = 0;
    std::uint8_t method = 0;               // index into PakFile::methods (0 = stored)
    bool encrypted = false;
    std::uint32_t block_size = 0;
    PakBlocks blocks;                      // [start, end) relative to offset
    friend bool operator==(const PakEntry&, const PakEntry&) = default;
};

// An entry's path as PakEntries hands it out: a view of the archive's path text
// that also converts to std::string.
struct PakPath : std::string_view {
    PakPath() = default;
    PakPath(std::string_view text) : std::string_view(text) {}
    operator std::string() const { return std::string(*this); }
};

namespace detail {
class PakEntriesFill;
}

// An archive's entries by path, in byte order of the path, as a map would keep
// them: the paths in one block of text and the entries in one sorted array, so
// that an archive of many thousand entries costs a few allocations. The paths
// hold at most 4 GiB - 1 bytes of text.
class PakEntries {
public:
    using key_type = std::string;
    using mapped_type = PakEntry;
    using value_type = std::pair<PakPath, const PakEntry&>;

    using const_iterator = PositionalIterator<PakEntries, value_type>;
    using iterator = const_iterator;

    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, items_.size()}; }

    const_iterator find(std::string_view path) const;
    std::size_t count(std::string_view path) const { return find(path) != end() ? 1 : 0; }
    bool contains(std::string_view path) const { return find(path) != end(); }
    // The entry of `path`; throws std::out_of_range when there is none.
    const PakEntry& at(std::string_view path) const;

    // Adds the entry unless the path has one already, as std::map::emplace does
    // (true when added). Throws std::length_error when the paths would reach 4 GiB.
    std::pair<const_iterator, bool> emplace(std::string_view path, PakEntry entry);
    // Adds the entry, or replaces the path's entry.
    const_iterator insert_or_assign(std::string_view path, PakEntry entry);

    // The same paths with the same entries.
    friend bool operator==(const PakEntries& a, const PakEntries& b);

    // The most path text the entries hold, in bytes.
    static constexpr std::size_t kMaxText = 0xFFFFFFFFu;

private:
    friend const_iterator;
    friend class detail::PakEntriesFill;

    struct Item {
        PakEntry entry;
        std::uint32_t start;  // the path's place in the text
        std::uint32_t size;
    };

    std::string_view path_at(std::size_t pos) const { return {text_.data() + items_[pos].start, items_[pos].size}; }
    value_type item(std::size_t pos) const { return {PakPath(path_at(pos)), items_[pos].entry}; }
    // Where `path` is, or where it would go.
    std::size_t lower_bound(std::string_view path) const;
    // Puts `path` at the end of the text and an item for it at `pos`.
    void insert_at(std::size_t pos, std::string_view path, PakEntry&& entry);

    std::string text_;
    std::vector<Item> items_;
};

struct PakFile {
    std::filesystem::path path;
    std::string mount_point;
    std::vector<std::string> methods;            // "None", then the footer's non-empty names
    PakEntries entries;                          // directory name + file name
    std::uint32_t version = 0;
};

// Size of the record that precedes an entry's data in the archive.
std::uint64_t pak_record_header_size(const PakEntry& entry);

Expected<PakEntry, ContainerError> decode_pak_entry(std::span<const std::uint8_t> blob, std::uint64_t position,
                                                    std::uint32_t version);
// One archive's footer, primary index and full directory index.
Expected<PakFile, ContainerError> read_pak_index(const std::filesystem::path& path);
// The archive index parsed from an in-memory copy of the whole file.
Expected<PakFile, ContainerError> parse_pak_bytes(std::filesystem::path path, std::span<const std::uint8_t> bytes);

// The archives of a folder (extension exactly "pak") that read and have entries, in path order.
Expected<std::vector<PakFile>, ContainerError> open_pak_dir(const std::filesystem::path& dir);

// The mount point followed directly by `path`, without doubling a '/' between them.
std::string join_pak_path(const PakFile& pak, std::string_view path);

Expected<std::vector<std::uint8_t>, ContainerError> read_pak_entry(const PakFile& pak, const PakEntry& entry,
                                                                   std::optional<std::uint64_t> limit,
                                                                   std::span<const std::filesystem::path> oodle_paths);

}  // namespace brundax::iostore
