// The directory index's path -> TOC entry map: one block of text holding every
// path, a vector of (where the path starts, index) over it and an open-addressing
// hash table of positions into that vector.
#include "file_index_fill.hpp"

#include <ue_iostore/container.hpp>
#include <ue_iostore/work.hpp>

#include <sys/random.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <stdexcept>

namespace brundax::iostore {

namespace {

__extension__ using u128 = unsigned __int128;

std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
    const u128 r = static_cast<u128>(a) * b;
    return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}

std::uint64_t load(const char* p, std::size_t n) {
    std::uint64_t v = 0;
    if (n != 0) std::memcpy(&v, p, n);
    return v;
}

// The hash's keys, drawn once per process. The paths come from the game's files
// and other people's mods: with keys anyone can read, a table could be filled
// with paths chosen to land in one run of slots, and every insert would walk it.
struct Keys {
    std::uint64_t seed, k0, k1, k2;
};

Keys draw_keys() {
    std::uint64_t r[4] = {};
    if (::getrandom(r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) {
        std::random_device device;
        for (auto& v : r) v = (std::uint64_t{device()} << 32) ^ device();
    }
    // Odd multipliers, so that no key can be zero.
    return Keys{r[0], r[1] | 1, r[2] | 1, r[3] | 1};
}

const Keys& keys() {
    static const Keys k = draw_keys();
    return k;
}

// A fast multiply-mix hash of a short text, under the process's keys.
std::uint64_t hash_text(std::string_view s, std::uint64_t seed) {
    const Keys& keys_ = keys();
    const std::uint64_t k0 = keys_.k0, k1 = keys_.k1, k2 = keys_.k2;
    const char* p = s.data();
    std::size_t n = s.size();
    seed ^= k0 ^ n;
    while (n > 16) {
        seed = mix(load(p, 8) ^ k1, load(p + 8, 8) ^ seed);
        p += 16;
        n -= 16;
    }
    std::uint64_t a = 0, b = 0;
    if (n > 8) {
        a = load(p, 8);
        b = load(p + 8, n - 8);
    } else {
        a = load(p, n);
    }
    return mix(k2 ^ s.size(), mix(a ^ k1, b ^ seed));
}

// A path hashes as its folder part (up to and including the last '/') and its
// name: the files of one folder share the first half, which is worked out once.
std::uint64_t hash_folder(std::string_view folder) { return hash_text(folder, keys().seed); }
std::uint64_t hash_name(std::uint64_t folder_hash, std::string_view name) { return hash_text(name, folder_hash); }

std::uint64_t hash_path(std::string_view path) {
    const std::size_t cut = path.rfind('/') + 1;  // 0 without a '/'
    return hash_name(hash_folder(path.substr(0, cut)), path.substr(cut));
}

// The two slot widths: a slot is (tag << kPosBits) | (position + 1), 0 when free.
struct NarrowSlot {
    using Slot = std::uint32_t;
    static constexpr unsigned kPosBits = 24;
    static Slot make(std::uint64_t hash, std::size_t pos) { return static_cast<Slot>(((hash >> 56) << kPosBits) | (pos + 1)); }
    static bool same_tag(Slot slot, std::uint64_t hash) { return (slot >> kPosBits) == (hash >> 56); }
    static std::size_t pos(Slot slot) { return (slot & 0xFFFFFFu) - 1; }
};
struct WideSlot {
    using Slot = std::uint64_t;
    static Slot make(std::uint64_t hash, std::size_t pos) { return (hash & 0xFFFFFFFF00000000ull) | (pos + 1); }
    static bool same_tag(Slot slot, std::uint64_t hash) { return (slot >> 32) == (hash >> 32); }
    static std::size_t pos(Slot slot) { return static_cast<std::uint32_t>(slot) - std::size_t{1}; }
};

// The slot that holds the path whose hash and text are given, or the free slot where it would go.
template <class Kind, class PathAt>
std::size_t probe(const std::vector<typename Kind::Slot>& slots, std::string_view path, std::uint64_t hash,
                  const PathAt& path_at) {
    const std::size_t mask = slots.size() - 1;
    std::uint64_t looked = 1;
    for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask, ++looked) {
        const typename Kind::Slot slot = slots[i];
        if (slot == 0 || (Kind::same_tag(slot, hash) && path_at(Kind::pos(slot)) == path)) {
            reader_work().index_probes += looked;
            return i;
        }
    }
}

template <class Kind, class PathAt>
void fill_slots(std::vector<typename Kind::Slot>& slots, std::size_t count, std::size_t files, const PathAt& path_at) {
    slots.assign(count, 0);
    const std::size_t mask = count - 1;
    std::uint64_t looked = files;
    for (std::size_t k = 0; k < files; ++k) {
        const std::uint64_t hash = hash_path(path_at(k));
        std::size_t i = static_cast<std::size_t>(hash) & mask;
        for (; slots[i] != 0; ++looked) i = (i + 1) & mask;
        slots[i] = Kind::make(hash, k);
    }
    reader_work().index_probes += looked;
}

// Finds the path's slot and either gives its entry the index or takes the slot for a new entry.
template <class Kind, class PathAt, class Assign>
bool place(std::vector<typename Kind::Slot>& slots, std::string_view path, std::uint64_t hash, std::size_t new_pos,
           const PathAt& path_at, const Assign& assign) {
    const std::size_t i = probe<Kind>(slots, path, hash, path_at);
    if (slots[i] != 0) {
        assign(Kind::pos(slots[i]));
        return false;
    }
    slots[i] = Kind::make(hash, new_pos);
    return true;
}

}  // namespace

FileIndex::FileIndex(std::initializer_list<value_type> items) {
    for (const auto& [path, index] : items) insert_or_assign(path, index);
}

FileIndex::FileIndex(const FileIndex& other)
    : text_(other.text_size_ ? std::make_unique_for_overwrite<char[]>(other.text_size_) : nullptr),
      text_size_(other.text_size_),
      text_capacity_(other.text_size_),
      entries_(other.entries_),
      slots_(other.slots_),
      wide_slots_(other.wide_slots_) {
    if (text_size_ != 0) std::memcpy(text_.get(), other.text_.get(), text_size_);
}

FileIndex& FileIndex::operator=(const FileIndex& other) {
    if (this != &other) *this = FileIndex(other);
    return *this;
}

std::size_t FileIndex::position(std::string_view path, std::uint64_t hash) const {
    const auto path_at = [this](std::size_t k) { return this->path_at(k); };
    if (!slots_.empty()) {
        const std::uint32_t slot = slots_[probe<NarrowSlot>(slots_, path, hash, path_at)];
        return slot == 0 ? size() : NarrowSlot::pos(slot);
    }
    const std::uint64_t slot = wide_slots_[probe<WideSlot>(wide_slots_, path, hash, path_at)];
    return slot == 0 ? size() : WideSlot::pos(slot);
}

FileIndex::const_iterator FileIndex::find(std::string_view path) const {
    if (entries_.empty()) return end();
    return {this, position(path, hash_path(path))};
}

std::uint32_t FileIndex::at(std::string_view path) const {
    const auto it = find(path);
    if (it == end()) throw std::out_of_range("FileIndex::at: no such path");
    return it->second;
}

void FileIndex::reserve(std::size_t files, std::size_t text_bytes) {
    text_bytes = std::min(text_bytes, kMaxText);
    if (text_bytes > text_capacity_) grow_text(text_bytes);
    entries_.reserve(files);
    grow_slots(files);
}

void FileIndex::grow_text(std::size_t at_least) {
    const std::size_t capacity = std::max(at_least, std::min(text_capacity_ * 2, kMaxText));
    auto text = std::make_unique_for_overwrite<char[]>(capacity);
    if (text_size_ != 0) std::memcpy(text.get(), text_.get(), text_size_);
    text_ = std::move(text);
    text_capacity_ = capacity;
}

void FileIndex::grow_slots(std::size_t files) {
    // At most four fifths full: a longer probe costs less than a table that no
    // longer fits the cache (neighbouring slots share a cache line).
    std::size_t want = 16;
    while (want / 5 * 4 < files) want *= 2;
    const auto path_at = [this](std::size_t k) { return this->path_at(k); };
    if (files <= kNarrowFiles && wide_slots_.empty()) {
        if (want <= slots_.size()) return;
        fill_slots<NarrowSlot>(slots_, want, entries_.size(), path_at);
    } else {
        if (want <= wide_slots_.size()) return;
        fill_slots<WideSlot>(wide_slots_, want, entries_.size(), path_at);
        std::vector<std::uint32_t>().swap(slots_);
    }
}

void FileIndex::insert_or_assign(std::string_view head, std::string_view tail, std::uint32_t index) {
    std::optional<std::uint64_t> hash;
    if (tail.find('/') == std::string_view::npos && (head.empty() || head.back() == '/')) {
        // `head` is the folder part: callers often add one folder's files in a
        // row, so its hash is kept from the previous call.
        if (!has_last_folder_ || head != last_folder_) {
            last_folder_.assign(head);
            last_folder_hash_ = hash_folder(head);
            has_last_folder_ = true;
        }
        hash = hash_name(last_folder_hash_, tail);
    }
    insert_hashed(head, tail, hash, index);
}

void FileIndex::insert_hashed(std::string_view head, std::string_view tail, std::optional<std::uint64_t> known_hash,
                              std::uint32_t index) {
    const std::size_t length = head.size() + tail.size();
    // The next path starts where this one ends, so the end must be a valid start.
    if (length > kMaxText - text_size_) throw std::length_error("FileIndex: more than 4 GiB of path text");
    if (text_capacity_ - text_size_ < length) grow_text(text_size_ + length);
    char* at = text_.get() + text_size_;
    if (!head.empty()) std::memcpy(at, head.data(), head.size());
    if (!tail.empty()) std::memcpy(at + head.size(), tail.data(), tail.size());
    const std::string_view path(at, length);
    const std::uint64_t hash = known_hash ? *known_hash : hash_path(path);
    const std::size_t slots = slots_.empty() ? wide_slots_.size() : slots_.size();
    if (slots / 5 * 4 <= entries_.size() || (!slots_.empty() && entries_.size() >= kNarrowFiles))
        grow_slots(entries_.size() + 1);
    const auto path_at = [this](std::size_t k) { return this->path_at(k); };
    const auto assign = [this, index](std::size_t k) { entries_[k].index = index; };
    const bool added = slots_.empty() ? place<WideSlot>(wide_slots_, path, hash, entries_.size(), path_at, assign)
                                      : place<NarrowSlot>(slots_, path, hash, entries_.size(), path_at, assign);
    if (!added) return;
    entries_.push_back(Entry{static_cast<std::uint32_t>(text_size_), index});
    text_size_ += length;
}

void FileIndexFill::folder(std::string_view folder) {
    folder_ = folder;
    folder_hash_ = hash_folder(folder);
    plain_folder_ = folder.empty() || folder.back() == '/';
}

std::uint64_t FileIndexFill::hash(std::string_view name) {
    if (plain_folder_ && (name.empty() || std::memchr(name.data(), '/', name.size()) == nullptr))
        return hash_name(folder_hash_, name);
    joined_.assign(folder_).append(name);
    return hash_path(joined_);
}

void FileIndexFill::prefetch(std::uint64_t hash) const {
    if (!index_.slots_.empty())
        __builtin_prefetch(index_.slots_.data() + (static_cast<std::size_t>(hash) & (index_.slots_.size() - 1)));
    else
        __builtin_prefetch(index_.wide_slots_.data() + (static_cast<std::size_t>(hash) & (index_.wide_slots_.size() - 1)));
}

bool operator==(const FileIndex& a, const FileIndex& b) {
    if (a.size() != b.size()) return false;
    return std::all_of(a.begin(), a.end(), [&](const FileIndex::value_type& e) {
        const auto it = b.find(e.first);
        return it != b.end() && it->second == e.second;
    });
}

}  // namespace brundax::iostore
