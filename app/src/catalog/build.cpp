// Building the catalogue from the opened containers and pak files: one pass
// over every directory index and pak index, no chunk data read.
//
// The records' texts are written into a few blocks of the catalogue's text
// store, each sized before it is filled, and the records borrow views of them.
// The lists are put in order by sorting indexes on their texts eight bytes at
// a time, and the records are then moved into that order in place.

#include <algorithm>
#include <array>
#include <bit>
#include <string.h>

#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <span>
#include <unordered_map>

#include "brundax/app/catalog.hpp"
#include "brundax/app/install.hpp"
#include "brundax/keyed_hash.hpp"
#include "catalog/text_ops.hpp"
#include "catalog/work.hpp"

namespace brundax::app {

char* CatalogTextStore::allocate(std::size_t size) {
    const std::lock_guard<std::mutex> lock(mutex_);
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size == 0 ? 1 : size));
    return blocks_.back().get();
}

namespace {

constexpr std::string_view kContentPrefix = "../../../Meteorite/Content/";
constexpr std::string_view kTagsContentPrefix = "../../../Meteorite/Content/Tags/";
constexpr std::string_view kGameTagsPrefix = "/Game/Tags/";
constexpr std::string_view kWwise = "WwiseAudio/";
constexpr std::string_view kTagKind = "tag";
constexpr std::string_view kTextureKind = "texture";
constexpr std::string_view kSoundKind = "sound";

std::string_view strip_leading_all(std::string_view s, std::string_view prefix) {
    while (!prefix.empty() && s.starts_with(prefix)) s.remove_prefix(prefix.size());
    return s;
}

std::string_view strip_trailing_all(std::string_view s, std::string_view suffix) {
    while (!suffix.empty() && s.ends_with(suffix)) s.remove_suffix(suffix.size());
    return s;
}

// The position of the last `c` in `s`, or npos.
std::size_t last_of(std::string_view s, char c) {
    if (s.empty()) return std::string_view::npos;
    const void* at = ::memrchr(s.data(), c, s.size());
    return at ? std::size_t(static_cast<const char*>(at) - s.data()) : std::string_view::npos;
}

std::string_view file_name_of(std::string_view full) {
    const std::size_t slash = last_of(full, '/');
    return slash == std::string_view::npos ? full : full.substr(slash + 1);
}

// The path after a mount point, as the containers and archives join them: one
// '/' kept where both have one.
std::string_view mounted_tail(std::string_view mount, std::string_view path) {
    if (!mount.empty() && mount.back() == '/' && !path.empty() && path.front() == '/') path.remove_prefix(1);
    return path;
}

// Room for joining paths, reused from one to the next.
class PathBuffer {
public:
    std::string_view join(std::string_view mount, std::string_view path) {
        path = mounted_tail(mount, path);
        const std::size_t size = mount.size() + path.size();
        if (size > bytes_.size()) bytes_.resize(std::max(size, 2 * bytes_.size()));
        if (!mount.empty()) std::memcpy(bytes_.data(), mount.data(), mount.size());
        if (!path.empty()) std::memcpy(bytes_.data() + mount.size(), path.data(), path.size());
        return {bytes_.data(), size};
    }

private:
    std::vector<char> bytes_ = std::vector<char>(256);
};

// ---- texts written into the store ----

// One block of the store, filled front to back; `capacity` is an upper bound
// of what is written.
class TextBlock {
public:
    TextBlock(CatalogTextStore& store, std::size_t capacity) : TextBlock(store.allocate(capacity)) {}
    explicit TextBlock(char* begin) : begin_(begin), at_(begin) {}

    // Appends the pieces and gives the view of what they make up.
    template <class... Pieces>
    std::string_view put(const Pieces&... pieces) {
        char* const start = at_;
        ((at_ = copy(at_, std::string_view(pieces))), ...);
        return {start, std::size_t(at_ - start)};
    }
    void terminate() { *at_++ = '\0'; }
    std::size_t offset() const { return std::size_t(at_ - begin_); }
    std::string_view written() const { return {begin_, offset()}; }

private:
    static char* copy(char* to, std::string_view s) {
        if (!s.empty()) std::memcpy(to, s.data(), s.size());
        return to + s.size();
    }

    char* begin_;
    char* at_;
};

// A search text's offsets are 32-bit.
void check_search_size(std::size_t bytes) {
    if (bytes > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("the installation has too many files to index");
}

// ---- sorting by text ----

// A text made of up to three views, compared as their concatenation.
struct Pieces {
    std::string_view part[3];

    std::size_t size() const { return part[0].size() + part[1].size() + part[2].size(); }

    // The eight bytes at `at` as a big-endian number, zero past the end.
    std::uint64_t word(std::size_t at) const {
        if (at + 8 <= part[0].size()) return big_endian(part[0].data() + at);
        unsigned char bytes[8] = {};
        std::size_t filled = 0;
        for (const std::string_view& p : part) {
            if (filled == 8) break;
            if (at >= p.size()) {
                at -= p.size();
                continue;
            }
            for (const std::size_t end = std::min(p.size(), at + 8 - filled); at < end; ++at)
                bytes[filled++] = static_cast<unsigned char>(p[at]);
            at = 0;
        }
        return big_endian(bytes);
    }

    static std::uint64_t big_endian(const void* bytes) {
        std::uint64_t v;
        std::memcpy(&v, bytes, 8);
        if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
        return v;
    }
};

struct SortItem {
    std::uint64_t rest;  // min(bytes left at that depth, 9) << 32 | index
    std::uint64_t word;  // the text's eight bytes at the current depth

    // The order of items: by word, then bytes left, then index.
    unsigned __int128 key() const { return (unsigned __int128)word << 64 | rest; }
};

// Sorts `items`, which are in index order, by (word, bytes left) and keeps
// that order among equal ones: a radix sort on the bytes that differ, or an
// insertion sort when there are few.
void sort_level(std::span<SortItem> items, std::vector<SortItem>& scratch) {
    const std::size_t n = items.size();
    if (n < 64) {
        for (std::size_t i = 1; i < n; ++i) {
            const SortItem held = items[i];
            std::size_t j = i;
            for (; j > 0 && held.key() < items[j - 1].key(); --j) items[j] = items[j - 1];
            items[j] = held;
        }
        return;
    }
    // Digit 0 is the count of bytes left, digits 1-8 the word's bytes from the
    // lowest; only digits on which some items differ take a pass.
    std::uint64_t word_diff = 0, left_diff = 0;
    for (const SortItem& it : items) {
        word_diff |= it.word ^ items[0].word;
        left_diff |= (it.rest ^ items[0].rest) >> 32;
    }
    unsigned passes[9];
    unsigned pass_count = 0;
    if (left_diff) passes[pass_count++] = 0;
    for (unsigned d = 1; d < 9; ++d)
        if ((word_diff >> (8 * (d - 1))) & 0xFFu) passes[pass_count++] = d;
    scratch.resize(std::max(scratch.size(), n));
    SortItem* from = items.data();
    SortItem* to = scratch.data();
    for (unsigned p = 0; p < pass_count; ++p) {
        const unsigned d = passes[p];
        std::array<std::uint32_t, 256> c{};
        if (d == 0) {
            for (std::size_t i = 0; i < n; ++i) ++c[from[i].rest >> 32];
        } else {
            const unsigned shift = 8 * (d - 1);
            for (std::size_t i = 0; i < n; ++i) ++c[(from[i].word >> shift) & 0xFFu];
        }
        std::uint32_t at = 0;
        for (std::uint32_t& k : c) {
            const std::uint32_t here = k;
            k = at;
            at += here;
        }
        if (d == 0) {
            for (std::size_t i = 0; i < n; ++i) to[c[from[i].rest >> 32]++] = from[i];
        } else {
            const unsigned shift = 8 * (d - 1);
            for (std::size_t i = 0; i < n; ++i) to[c[(from[i].word >> shift) & 0xFFu]++] = from[i];
        }
        std::swap(from, to);
    }
    if (from != items.data()) std::copy(from, from + n, items.data());
}

// Sorts `items` by their texts, byte-wise, then by index. Eight bytes decide
// at a time; items whose eight bytes at a depth agree and go on are sorted
// again on the eight after.
template <class TextOf>
void sort_items(std::span<SortItem> all, const TextOf& text_of) {
    struct Range {
        std::size_t begin, end, depth;
    };
    std::vector<Range> pending{{0, all.size(), 0}};
    std::vector<SortItem> scratch;
    while (!pending.empty()) {
        const Range r = pending.back();
        pending.pop_back();
        const std::span<SortItem> items = all.subspan(r.begin, r.end - r.begin);
        if (items.size() < 2) continue;
        bool same = true;
        for (SortItem& it : items) {
            const Pieces t = text_of(std::uint32_t(it.rest));
            const std::size_t size = t.size();
            const std::uint64_t left = size > r.depth ? std::min<std::size_t>(size - r.depth, 9) : 0;
            it.word = t.word(r.depth);
            it.rest = left << 32 | (it.rest & 0xFFFFFFFFu);
            same = same && it.word == items[0].word && it.rest >> 32 == items[0].rest >> 32;
        }
        if (same && items[0].rest >> 32 == 9) {  // one shared prefix: decide on the next bytes
            pending.push_back(Range{r.begin, r.end, r.depth + 8});
            continue;
        }
        sort_level(items, scratch);
        // Runs that agree here and go on are ordered by what follows.
        for (std::size_t i = 0; i < items.size();) {
            std::size_t j = i + 1;
            if (items[i].rest >> 32 == 9)
                while (j < items.size() && items[j].word == items[i].word && items[j].rest >> 32 == 9) ++j;
            if (j - i > 1) pending.push_back(Range{r.begin + i, r.begin + j, r.depth + 8});
            i = j;
        }
    }
}

// Sorts the indexes `order` by text_of(index) (a Pieces), byte-wise, equal texts by index.
template <class TextOf>
void sort_by_text(std::span<std::uint32_t> order, const TextOf& text_of) {
    if (order.size() < 2) return;
    // Each level keeps the order of equal items: start from index order.
    if (!std::is_sorted(order.begin(), order.end())) std::sort(order.begin(), order.end());
    std::vector<SortItem> items(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) items[i] = SortItem{order[i], 0};
    sort_items(std::span<SortItem>(items), text_of);
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = std::uint32_t(items[i].rest);
}

std::vector<std::uint32_t> identity(std::size_t n) {
    std::vector<std::uint32_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = std::uint32_t(i);
    return order;
}

// Puts items[order[k]] at position k for every k, moving each record once.
template <class T>
void apply_order(std::vector<T>& items, std::vector<std::uint32_t> order) {
    constexpr std::uint32_t kDone = 0xFFFFFFFFu;
    for (std::uint32_t i = 0; i < order.size(); ++i) {
        if (order[i] == kDone) continue;
        if (order[i] == i) {
            order[i] = kDone;
            continue;
        }
        T held = std::move(items[i]);
        std::uint32_t j = i;
        for (;;) {
            const std::uint32_t k = order[j];
            order[j] = kDone;
            if (k == i) {
                items[j] = std::move(held);
                break;
            }
            items[j] = std::move(items[k]);
            j = k;
        }
    }
}

// ---- the directory indexes ----

// The folder names of a full path that decide what a file is.
enum Folder : unsigned { kAudioFolder = 1, kTagsFolder = 2, kEngineFolder = 4, kTexturesFolder = 8 };

// The folders named by the '/' at positions [from, to) of `s` (each followed by its name and a '/').
unsigned folder_marks(std::string_view s, std::size_t from, std::size_t to) {
    unsigned marks = 0;
    to = std::min(to, s.size());
    for (std::size_t p = from; p < to; ++p) {
        if (s[p] != '/') continue;
        const std::string_view rest = s.substr(p + 1);
        if (rest.starts_with("Tags/")) marks |= kTagsFolder;
        else if (rest.starts_with("Audio/")) marks |= kAudioFolder;
        else if (rest.starts_with("Engine/")) marks |= kEngineFolder;
        else if (rest.starts_with("Textures/")) marks |= kTexturesFolder;
    }
    return marks;
}
// The longest of "/Tags/", "/Audio/", "/Engine/" and "/Textures/".
constexpr std::size_t kLongestFolder = 10;

// One file of a container: the container, and the file's position in its directory index.
struct Hit {
    std::uint32_t container;
    std::uint32_t item;
};

// A file found by the hash of its key.
struct KeyedHit {
    std::uint64_t hash;
    Hit hit;
};

// What the pass over the directory indexes found.
struct Found {
    std::vector<Hit> tags;               // .ubulk under "/Tags/" whose stem names a group
    std::vector<KeyedHit> tag_packages;  // .uasset under "/Tags/", by their path less ".uasset"
    std::vector<Hit> audio;              // .uasset under "/Audio/"
    std::vector<Hit> textures;           // texture .uasset files
    std::vector<KeyedHit> texture_bulks; // texture .ubulk files, by their path less ".ubulk"
};

class FileSource {
public:
    explicit FileSource(const Install& install) : install_(install) {}

    std::string_view mount(const Hit& h) const { return install_.containers[h.container].mount_point; }
    std::string_view path(const Hit& h) const {
        return (install_.containers[h.container].files.begin() + std::ptrdiff_t(h.item))->first;
    }
    // The file's full path, in `buffer`.
    std::string_view full(const Hit& h, PathBuffer& buffer) const { return buffer.join(mount(h), path(h)); }
    // The file's full path, appended to `block`.
    std::string_view full(const Hit& h, TextBlock& block) const { return block.put(mount(h), mounted_tail(mount(h), path(h))); }
    // An upper bound of the full path's size.
    std::size_t full_size(const Hit& h) const { return mount(h).size() + path(h).size(); }
    ChunkRef chunk(const Hit& h) const {
        const iostore::Container& c = install_.containers[h.container];
        return ChunkRef{h.container, c.entries[(c.files.begin() + std::ptrdiff_t(h.item))->second]};
    }

private:
    const Install& install_;
};

Found scan_containers(const Install& install) {
    Found found;
    PathBuffer buffer;
    for (std::size_t c = 0; c < install.containers.size(); ++c) {
        const iostore::Container& container = install.containers[c];
        const std::string_view mount = container.mount_point;
        // Folder names wholly inside the mount point hold for every file of the container.
        const std::size_t cut = mount.size() >= kLongestFolder ? mount.size() - (kLongestFolder - 1) : 0;
        const unsigned mount_marks = folder_marks(mount, 0, cut);
        // Files of one folder usually follow each other: the last folder's marks are kept.
        std::string last_dir;
        unsigned last_marks = 0;
        bool has_last = false;
        std::uint32_t item = 0;
        for (auto it = container.files.begin(); it != container.files.end(); ++it, ++item) {
            // A directory index may name an entry the table does not hold; such
            // a file has no chunk to point at and is left out.
            if (it->second >= container.entries.size()) continue;
            const std::string_view f = buffer.join(mount, it->first);
            const bool uasset = f.ends_with(".uasset");
            const bool ubulk = f.ends_with(".ubulk");
            // A folder name is followed by a '/': all of them are in the part up to the last '/'.
            const std::size_t slash = last_of(f, '/');
            const std::string_view dir = f.substr(0, slash == std::string_view::npos ? 0 : slash + 1);
            const std::string_view name = f.substr(dir.size());
            if (!has_last || dir != last_dir) {
                last_dir.assign(dir);
                last_marks = mount_marks | folder_marks(f, cut, dir.size());
                has_last = true;
            }
            const unsigned marks = last_marks;
            const Hit hit{std::uint32_t(c), item};
            if ((marks & kAudioFolder) && uasset) {
                found.audio.push_back(hit);
            } else if (marks & kTagsFolder) {
                if (uasset) {
                    found.tag_packages.push_back(KeyedHit{keyed_hash(strip_trailing_all(f, ".uasset")), hit});
                } else if (ubulk) {
                    std::string_view stem = name;
                    stem.remove_suffix(std::string_view(".ubulk").size());
                    const std::size_t dash = last_of(stem, '-');
                    if (dash != std::string_view::npos && dash + 1 != stem.size()) found.tags.push_back(hit);
                }
                // Anything else under "/Tags/" is not indexed.
            } else if (marks & kEngineFolder) {
                continue;
            } else if ((uasset || ubulk) && (name.starts_with("T_") || (marks & kTexturesFolder))) {
                if (uasset)
                    found.textures.push_back(hit);
                else
                    found.texture_bulks.push_back(KeyedHit{keyed_hash(f.substr(0, f.size() - 6)), hit});
            }
        }
    }
    return found;
}

// The files of a list by their keys: an open-addressing table that holds, for
// each distinct key, the last file of the list with that key, so that a lookup
// costs one key comparison however many copies of a file the containers hold.
// Keys are compared in full only where their (keyed) hashes agree.
class KeyTable {
public:
    // `key_of` gives a file's key from its full path.
    template <class KeyOf>
    KeyTable(std::span<const KeyedHit> hits, const FileSource& source, const KeyOf& key_of) : hits_(hits) {
        std::size_t size = 16;
        while (size < hits.size() * 2) size *= 2;
        slots_.assign(size, 0);
        PathBuffer held, added;
        for (std::uint32_t i = 0; i < hits.size(); ++i) {
            std::size_t at = hits[i].hash & (size - 1);
            std::optional<std::string_view> key;  // made when a hash agrees
            for (; slots_[at] != 0; at = (at + 1) & (size - 1)) {
                const KeyedHit& h = hits_[slots_[at] - 1];
                if (h.hash != hits[i].hash) continue;
                if (!key) key = key_of(source.full(hits[i].hit, added));
                ++compares_;
                if (key_of(source.full(h.hit, held)) == *key) break;  // a later copy takes the slot
            }
            slots_[at] = i + 1;
        }
    }
    ~KeyTable() { add_catalog_work(CatalogWork{compares_, 0, 0}); }
    KeyTable(const KeyTable&) = delete;
    KeyTable& operator=(const KeyTable&) = delete;

    // The last file of the list whose key (key_of of its full path) is `key`.
    template <class KeyOf>
    const KeyedHit* find_last(std::string_view key, const FileSource& source, PathBuffer& buffer,
                              const KeyOf& key_of) {
        const std::uint64_t h = keyed_hash(key);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = h & mask; slots_[at] != 0; at = (at + 1) & mask) {
            const KeyedHit& hit = hits_[slots_[at] - 1];
            if (hit.hash != h) continue;
            ++compares_;
            if (key_of(source.full(hit.hit, buffer)) == key) return &hit;
        }
        return nullptr;
    }

private:
    std::span<const KeyedHit> hits_;
    std::vector<std::uint32_t> slots_;  // position in hits_ + 1, or 0 when free
    std::uint64_t compares_ = 0;
};

// ---- the lists ----

// Where a tag's group and path lie in the full path of its .ubulk file (one
// that the directory pass kept: its stem has a "-" with a group after it).
// A path's text is less than 4 GiB (FileIndex::kMaxText).
struct TagParts {
    std::uint32_t group_at, group_size, path_at, path_size;
};
TagParts tag_parts(std::string_view full) {
    std::string_view stem = file_name_of(full);
    stem.remove_suffix(std::string_view(".ubulk").size());
    const std::size_t dash = last_of(stem, '-');
    // The directory and the stem less its group: the start of the full path.
    const std::size_t stem_at = std::size_t(stem.data() - full.data());
    std::string_view path = full.substr(0, stem_at + dash);
    path = strip_leading_all(path, kTagsContentPrefix);
    path = strip_leading_all(path, kGameTagsPrefix);
    return TagParts{std::uint32_t(stem_at + dash + 1), std::uint32_t(stem.size() - dash - 1),
                    std::uint32_t(path.data() - full.data()), std::uint32_t(path.size())};
}

// The tag rows, in the order they were met in. Their texts borrow from the
// block returned, until lay_out_tags writes them again in tag order.
std::unique_ptr<char[]> add_tags(Install& install, Found& found, const FileSource& source) {
    std::size_t bytes = 0;
    for (const Hit& h : found.tags) bytes += source.full_size(h);
    auto texts = std::make_unique_for_overwrite<char[]>(bytes == 0 ? 1 : bytes);
    TextBlock block(texts.get());
    auto package_key = [](std::string_view f) { return strip_trailing_all(f, ".uasset"); };
    KeyTable packages(found.tag_packages, source, package_key);
    PathBuffer buffer;
    install.tags.reserve(found.tags.size());
    for (const Hit& h : found.tags) {
        const std::string_view full = source.full(h, block);
        const TagParts parts = tag_parts(full);
        CatalogTag tag{CatalogText::borrowed(full.substr(parts.group_at, parts.group_size)),
                       CatalogText::borrowed(full.substr(parts.path_at, parts.path_size)), CatalogText::borrowed(full),
                       source.chunk(h), std::nullopt};
        const std::string_view key = strip_trailing_all(full, ".ubulk");
        if (const KeyedHit* p = packages.find_last(key, source, buffer, package_key))
            tag.package = source.chunk(p->hit);
        install.tags.push_back(std::move(tag));
    }
    return texts;
}

// The order of the tags by group, then path, byte-wise; equal rows keep the
// order they were met in. Groups are few: each tag gets its group's rank, and
// a counting sort by rank keeps the order.
std::vector<std::uint32_t> tag_order(const std::vector<CatalogTag>& tags) {
    std::vector<std::uint32_t> order(tags.size());
    {
        std::unordered_map<std::string_view, std::uint32_t, KeyedHash> ids;  // groups come from the files
        std::vector<std::string_view> groups;
        std::vector<std::uint32_t> id_of(tags.size());
        for (std::size_t i = 0; i < tags.size(); ++i) {
            auto [it, added] = ids.try_emplace(tags[i].group, std::uint32_t(groups.size()));
            if (added) groups.push_back(tags[i].group);
            id_of[i] = it->second;
        }
        std::vector<std::uint32_t> by_text = identity(groups.size());
        std::sort(by_text.begin(), by_text.end(), [&](std::uint32_t a, std::uint32_t b) { return groups[a] < groups[b]; });
        std::vector<std::size_t> first(groups.size() + 1, 0);  // where each id's run begins
        std::vector<std::uint32_t> count(groups.size(), 0);
        for (std::uint32_t id : id_of) ++count[id];
        std::size_t at = 0;
        for (std::uint32_t id : by_text) {
            first[id] = at;
            at += count[id];
        }
        for (std::uint32_t i = 0; i < tags.size(); ++i) order[first[id_of[i]]++] = i;
    }
    for (std::size_t i = 0; i < order.size();) {
        std::size_t j = i + 1;
        while (j < order.size() && tags[order[j]].group == tags[order[i]].group) ++j;
        sort_by_text(std::span<std::uint32_t>(order).subspan(i, j - i),
                     [&](std::uint32_t k) { return Pieces{{tags[k].path}}; });
        i = j;
    }
    return order;
}

// The order of the tags' file rows: by "{path}.{group}".
std::vector<std::uint32_t> tag_file_order(const std::vector<CatalogTag>& tags) {
    std::vector<std::uint32_t> order = identity(tags.size());
    sort_by_text(std::span<std::uint32_t>(order),
                 [&](std::uint32_t i) { return Pieces{{tags[i].path, ".", tags[i].group}}; });
    return order;
}

// The order of the sounds' file rows: by "{language|shared}/{name}".
Pieces sound_file_text(const CatalogSound& s) {
    return Pieces{{s.language ? s.language->view() : std::string_view("shared"), "/", s.name}};
}
std::vector<std::uint32_t> sound_file_order(const std::vector<CatalogSound>& sounds) {
    std::vector<std::uint32_t> order = identity(sounds.size());
    sort_by_text(std::span<std::uint32_t>(order), [&](std::uint32_t i) { return sound_file_text(sounds[i]); });
    return order;
}

// Writes the tags' texts into the store in tag order, each tag's full path
// holding its path and group, and points the tags and their search at them:
// one block serves both, the search skipping what lies between the paths.
// `hits` are the tags' files in tag order; `found_texts`, which the tags
// borrow from until now, is released before the new block is made.
void lay_out_tags(Install& install, CatalogTextStore& store, std::unique_ptr<char[]>& found_texts,
                  std::span<const Hit> hits, const FileSource& source) {
    // Where each tag's path and group lie in its full path, found again from
    // the full path itself: a text too long to be held as a view is a copy of
    // its own, not a view into the full path.
    std::vector<TagParts> places;
    places.reserve(install.tags.size());
    std::size_t bytes = 0;
    for (CatalogTag& t : install.tags) {
        places.push_back(tag_parts(t.file));
        bytes += t.file.size();
        t.group = t.path = t.file = CatalogText();
    }
    found_texts.reset();
    check_search_size(bytes);
    TextBlock block(store, bytes);
    SearchText& search = install.tag_search;
    search.starts.reserve(install.tags.size() + 1);
    search.ends.reserve(install.tags.size());
    for (std::size_t i = 0; i < install.tags.size(); ++i) {
        CatalogTag& t = install.tags[i];
        const TagParts& p = places[i];
        const std::string_view file = source.full(hits[i], block);
        const std::size_t path_at = std::size_t(file.data() - block.written().data()) + p.path_at;
        search.starts.push_back(std::uint32_t(path_at));
        search.ends.push_back(std::uint32_t(path_at + p.path_size));
        t.group = CatalogText::borrowed(file.substr(p.group_at, p.group_size));
        t.path = CatalogText::borrowed(file.substr(p.path_at, p.path_size));
        t.file = CatalogText::borrowed(file);
    }
    search.starts.push_back(std::uint32_t(block.offset()));
    search.text = block.written();
}

void add_audio_packages(Install& install, CatalogTextStore& store, const Found& found, const FileSource& source) {
    std::size_t bytes = 0;
    for (const Hit& h : found.audio) bytes += source.full_size(h);
    TextBlock block(store, bytes);
    install.audio_packages.reserve(found.audio.size());
    for (const Hit& h : found.audio)
        install.audio_packages.push_back(AudioPackage{
            CatalogText::borrowed(source.full(h, block)),
            source.chunk(h)});
}

void add_textures(Install& install, CatalogTextStore& store, Found& found, const FileSource& source) {
    std::size_t bytes = 0;
    for (const Hit& h : found.textures) bytes += source.full_size(h);
    // The full paths are needed while the list is made; only the kept paths go to the store.
    auto full_paths = std::make_unique_for_overwrite<char[]>(bytes == 0 ? 1 : bytes);
    TextBlock block(full_paths.get());
    auto bulk_key = [](std::string_view f) { return f.substr(0, f.size() - 6); };
    KeyTable bulks(found.texture_bulks, source, bulk_key);
    // Each package's key (its full path less ".uasset"); the path is the key less the content prefix.
    std::vector<std::string_view> keys, paths;
    keys.reserve(found.textures.size());
    paths.reserve(found.textures.size());
    for (const Hit& h : found.textures) {
        const std::string_view full = source.full(h, block);
        keys.push_back(full.substr(0, full.size() - 7));
        paths.push_back(strip_leading_all(keys.back(), kContentPrefix));
    }
    // By path, then key; of equal keys the last met gives the package.
    std::vector<std::uint32_t> order = identity(keys.size());
    auto path_of = [&](std::uint32_t i) { return paths[i]; };
    sort_by_text(std::span<std::uint32_t>(order), [&](std::uint32_t i) { return Pieces{{path_of(i)}}; });
    for (std::size_t i = 0; i < order.size();) {
        std::size_t j = i + 1;
        while (j < order.size() && path_of(order[j]) == path_of(order[i])) ++j;
        sort_by_text(std::span<std::uint32_t>(order).subspan(i, j - i),
                     [&](std::uint32_t k) { return Pieces{{keys[k]}}; });
        i = j;
    }
    // Of equal keys only the last is kept: count them first, so that the list is allocated once.
    auto later_copy = [&](std::size_t i) { return i + 1 < order.size() && keys[order[i + 1]] == keys[order[i]]; };
    std::size_t count = 0, path_bytes = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (later_copy(i)) continue;
        ++count;
        path_bytes += path_of(order[i]).size();
    }
    install.textures.reserve(count);
    TextBlock kept(store, path_bytes);
    PathBuffer buffer;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const std::uint32_t k = order[i];
        if (later_copy(i)) continue;
        CatalogTexture texture{CatalogText::borrowed(kept.put(path_of(k))), source.chunk(found.textures[k]),
                               std::nullopt};
        if (const KeyedHit* b = bulks.find_last(keys[k], source, buffer, bulk_key))
            texture.bulk = source.chunk(b->hit);
        install.textures.push_back(std::move(texture));
    }
}

void add_sounds(Install& install, CatalogTextStore& store) {
    auto is_sound = [](std::string_view p) { return p.ends_with(".wem") || p.ends_with(".bnk"); };
    PathBuffer buffer;
    // The sounds and their texts are counted first, so that each is allocated once.
    std::size_t bytes = 0, count = 0;
    for (const iostore::PakFile& pak : install.pak_files)
        for (const auto& [entry_path, entry] : pak.entries) {
            if (!is_sound(entry_path)) continue;
            const std::string_view full = buffer.join(pak.mount_point, entry_path);
            const std::size_t at = full.find(kWwise);
            if (at == std::string_view::npos) continue;
            bytes += full.size() - at - kWwise.size();
            ++count;
        }
    TextBlock block(store, bytes);
    install.sounds.reserve(count);
    for (std::size_t k = 0; k < install.pak_files.size(); ++k) {
        const iostore::PakFile& pak = install.pak_files[k];
        for (const auto& [entry_path, entry] : pak.entries) {  // byte order of the entry path
            if (!is_sound(entry_path)) continue;
            const std::string_view full = buffer.join(pak.mount_point, entry_path);
            const std::size_t at = full.find(kWwise);
            if (at == std::string_view::npos) continue;
            CatalogSound sound;
            const std::string_view path = block.put(full.substr(at + kWwise.size()));
            sound.path = CatalogText::borrowed(path);
            std::string_view r = path;
            if (r.starts_with("Media/")) r.remove_prefix(6);
            const std::size_t slash = r.find('/');
            const bool digits_only =
                slash != std::string_view::npos &&
                std::all_of(r.begin(), r.begin() + std::ptrdiff_t(slash), [](char c) { return c >= '0' && c <= '9'; });
            if (slash != std::string_view::npos && slash != 0 && !digits_only) {
                sound.language = CatalogText::borrowed(r.substr(0, slash));
                sound.name = CatalogText::borrowed(r.substr(slash + 1));
            } else {
                sound.name = CatalogText::borrowed(r);
            }
            sound.pak = k;
            sound.entry = entry;
            install.sounds.push_back(std::move(sound));
        }
    }
    // Media first, then banks, each by path; equal paths keep their order.
    const auto& sounds = install.sounds;
    std::vector<std::uint32_t> order = identity(sounds.size());
    auto media_end = std::stable_partition(order.begin(), order.end(),
                                           [&](std::uint32_t i) { return !sounds[i].path.ends_with(".bnk"); });
    auto by_path = [&](std::uint32_t i) { return Pieces{{sounds[i].path}}; };
    sort_by_text(std::span<std::uint32_t>(order.begin(), media_end), by_path);
    sort_by_text(std::span<std::uint32_t>(media_end, order.end()), by_path);
    apply_order(install.sounds, std::move(order));
}

// The file rows, by path. Their paths begin "sounds/", "tags/" or "textures/",
// so the sounds come first, then the tags, then the textures, each kind in the
// order of the rest of its path.
void add_file_rows(Install& install, CatalogTextStore& store, std::vector<std::uint32_t> tag_order,
                   std::vector<std::uint32_t> sound_order) {
    const auto& tags = install.tags;
    const auto& textures = install.textures;
    const auto& sounds = install.sounds;
    auto sound_text = [&](std::uint32_t i) { return sound_file_text(sounds[i]); };

    std::size_t bytes = 0;
    for (const CatalogTag& t : tags) bytes += 5 + t.path.size() + 1 + t.group.size() + 1;
    for (const CatalogTexture& t : textures) bytes += 9 + t.path.size() + 1;
    for (std::uint32_t i = 0; i < sounds.size(); ++i) bytes += 7 + sound_text(i).size() + 1;
    check_search_size(bytes);
    TextBlock block(store, bytes);

    std::vector<CatalogFile>& files = install.files;
    SearchText& search = install.file_search;
    const std::size_t count = tags.size() + textures.size() + sounds.size();
    files.reserve(count);
    auto add = [&](std::string_view path, std::string_view kind, std::uint64_t index, std::uint64_t size) {
        files.push_back(CatalogFile{CatalogText::borrowed(path), CatalogText::borrowed(kind), index, size});
        block.terminate();
    };
    for (std::uint32_t i : sound_order) {
        const Pieces p = sound_text(i);
        add(block.put("sounds/", p.part[0], p.part[1], p.part[2]), kSoundKind, i, sounds[i].entry.uncompressed_size);
    }
    for (std::uint32_t i : tag_order)
        add(block.put("tags/", tags[i].path, ".", tags[i].group), kTagKind, i, tags[i].data.entry.length);
    for (std::uint32_t i = 0; i < textures.size(); ++i)
        add(block.put("textures/", textures[i].path), kTextureKind, i,
            textures[i].bulk ? textures[i].bulk->entry.length : 0);
    // The orders go before the row starts are allocated; each row is its path and a NUL.
    std::vector<std::uint32_t>().swap(tag_order);
    std::vector<std::uint32_t>().swap(sound_order);
    search.starts.reserve(count + 1);
    std::uint32_t at = 0;
    for (const CatalogFile& f : files) {
        search.starts.push_back(at);
        at += std::uint32_t(f.path.size() + 1);
    }
    search.starts.push_back(at);
    search.text = block.written();
}

}  // namespace

// Files (paths in all the containers) from which the catalogue is built on more than one thread.
constexpr std::size_t kThreadedBuildFrom = 1024;

void build_catalog(Install& install) {
    auto store = std::make_shared<CatalogTextStore>();
    store->earlier = std::move(install.catalog_text);
    const FileSource source(install);
    Found found = scan_containers(install);
    // The textures, audio packages and sounds are built beside the tags; each
    // side writes its own lists only. A small installation is built on this
    // thread alone: starting threads would cost more than they save.
    std::size_t files = 0;
    for (const auto& c : install.containers) files += c.files.size();
    const auto launch = files >= kThreadedBuildFrom ? std::launch::async : std::launch::deferred;
    auto others = std::async(launch, [&] {
        add_audio_packages(install, *store, found, source);
        add_textures(install, *store, found, source);
        add_sounds(install, *store);
        return sound_file_order(install.sounds);
    });
    std::unique_ptr<char[]> found_tag_texts = add_tags(install, found, source);
    auto file_order_future =
        std::async(launch, [&tags = std::as_const(install.tags)] { return tag_file_order(tags); });
    std::vector<std::uint32_t> order = tag_order(install.tags);
    std::vector<std::uint32_t> file_order = file_order_future.get();
    // The file rows name the tags by their places after the sort.
    {
        std::vector<std::uint32_t> place(order.size());
        for (std::uint32_t k = 0; k < order.size(); ++k) place[order[k]] = k;
        for (std::uint32_t& i : file_order) i = place[i];
    }
    std::vector<Hit> hits(order.size());
    for (std::size_t k = 0; k < order.size(); ++k) hits[k] = found.tags[order[k]];
    apply_order(install.tags, std::move(order));
    lay_out_tags(install, *store, found_tag_texts, hits, source);
    std::vector<Hit>().swap(hits);
    std::vector<std::uint32_t> sound_order = others.get();
    found = {};
    add_file_rows(install, *store, std::move(file_order), std::move(sound_order));
    install.catalog_text = std::move(store);
}

}  // namespace brundax::app
