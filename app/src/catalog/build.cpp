// Building the catalogue from the opened containers and pak files: one pass
// over every directory index and pak index, no chunk data read.

#include <algorithm>
#include <map>
#include <unordered_map>

#include "brundax/app/catalog.hpp"
#include "brundax/app/install.hpp"
#include "catalog/text_ops.hpp"

namespace brundax::app {

namespace {

constexpr std::string_view kContentPrefix = "../../../Meteorite/Content/";
constexpr std::string_view kTagsContentPrefix = "../../../Meteorite/Content/Tags/";
constexpr std::string_view kGameTagsPrefix = "/Game/Tags/";

std::string_view strip_leading_all(std::string_view s, std::string_view prefix) {
    while (!prefix.empty() && s.starts_with(prefix)) s.remove_prefix(prefix.size());
    return s;
}

std::string_view strip_trailing_all(std::string_view s, std::string_view suffix) {
    while (!suffix.empty() && s.ends_with(suffix)) s.remove_suffix(suffix.size());
    return s;
}

std::string_view file_name_of(std::string_view full) {
    const std::size_t slash = full.rfind('/');
    return slash == std::string_view::npos ? full : full.substr(slash + 1);
}

// A tag row from a .ubulk under "/Tags/", or nothing when its stem names no group.
std::optional<CatalogTag> tag_row(std::string_view full, const ChunkRef& chunk) {
    std::string_view stem = file_name_of(full);
    stem.remove_suffix(std::string_view(".ubulk").size());
    const std::size_t dash = stem.rfind('-');
    if (dash == std::string_view::npos || dash + 1 == stem.size()) return std::nullopt;
    const std::size_t slash = full.rfind('/');
    const std::string_view dir = slash == std::string_view::npos ? std::string_view() : full.substr(0, slash);
    std::string raw;
    raw.reserve(dir.size() + 1 + dash);
    raw.append(dir).append("/").append(stem.substr(0, dash));
    std::string_view path = strip_leading_all(raw, kTagsContentPrefix);
    path = strip_leading_all(path, kGameTagsPrefix);
    return CatalogTag{std::string(stem.substr(dash + 1)), std::string(path), std::string(full), chunk, std::nullopt};
}

// Sorts `items` stably by `less` through an index permutation, so that the
// sort moves indexes instead of records.
template <class T, class Less>
void sort_records(std::vector<T>& items, Less less) {
    std::vector<std::uint32_t> order(items.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return less(items[a], items[b]); });
    std::vector<T> sorted;
    sorted.reserve(items.size());
    for (std::uint32_t i : order) sorted.push_back(std::move(items[i]));
    items = std::move(sorted);
}

// The first eight bytes of a text as a big-endian number, zero-padded: when two
// of these differ, they order the texts as a byte-wise comparison does.
std::uint64_t order_prefix(std::string_view s) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i) v = (v << 8) | (i < s.size() ? std::uint8_t(s[i]) : 0u);
    return v;
}

// Tags by group, then path, byte-wise and stable; the keys sit side by side
// so that most comparisons touch no text.
void sort_tags(std::vector<CatalogTag>& tags) {
    struct Key {
        std::uint64_t group;
        std::uint64_t path;
        std::string_view path_text;
        std::uint32_t group_size;
        std::uint32_t index;
    };
    std::vector<Key> keys(tags.size());
    for (std::uint32_t i = 0; i < keys.size(); ++i)
        keys[i] = Key{order_prefix(tags[i].group), order_prefix(tags[i].path), tags[i].path,
                      std::uint32_t(std::min<std::size_t>(tags[i].group.size(), 0xFFFFFFFF)), i};
    std::stable_sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
        if (a.group != b.group) return a.group < b.group;
        // Groups of up to eight bytes are whole in the prefix: equal prefixes
        // and sizes mean equal groups.
        if (a.group_size > 8 || b.group_size > 8 || a.group_size != b.group_size) {
            if (int g = tags[a.index].group.compare(tags[b.index].group); g != 0) return g < 0;
        }
        if (a.path != b.path) return a.path < b.path;
        return a.path_text < b.path_text;
    });
    std::vector<CatalogTag> sorted;
    sorted.reserve(tags.size());
    for (const Key& k : keys) sorted.push_back(std::move(tags[k.index]));
    tags = std::move(sorted);
}

struct TexturePair {
    std::optional<ChunkRef> package;
    std::optional<ChunkRef> bulk;
};

bool is_texture_file(std::string_view full) {
    return file_name_of(full).starts_with("T_") || contains(full, "/Textures/");
}

void add_sounds(Install& install) {
    for (std::size_t k = 0; k < install.pak_files.size(); ++k) {
        const iostore::PakFile& pak = install.pak_files[k];
        for (const auto& [entry_path, entry] : pak.entries) {  // byte order of the entry path
            if (!entry_path.ends_with(".wem") && !entry_path.ends_with(".bnk")) continue;
            const std::string full = iostore::join_pak_path(pak, entry_path);
            constexpr std::string_view kWwise = "WwiseAudio/";
            const std::size_t at = full.find(kWwise);
            if (at == std::string::npos) continue;
            CatalogSound sound;
            sound.path = full.substr(at + kWwise.size());
            std::string_view r = sound.path;
            if (r.starts_with("Media/")) r.remove_prefix(6);
            const std::size_t slash = r.find('/');
            const bool digits_only =
                slash != std::string_view::npos &&
                std::all_of(r.begin(), r.begin() + std::ptrdiff_t(slash), [](char c) { return c >= '0' && c <= '9'; });
            if (slash != std::string_view::npos && slash != 0 && !digits_only) {
                sound.language = std::string(r.substr(0, slash));
                sound.name = std::string(r.substr(slash + 1));
            } else {
                sound.name = std::string(r);
            }
            sound.pak = k;
            sound.entry = entry;
            install.sounds.push_back(std::move(sound));
        }
    }
    sort_records(install.sounds, [](const CatalogSound& a, const CatalogSound& b) {
        const bool ab = std::string_view(a.path).ends_with(".bnk");
        const bool bb = std::string_view(b.path).ends_with(".bnk");
        if (ab != bb) return bb;
        return a.path < b.path;
    });
}

void add_file_rows(Install& install) {
    std::vector<CatalogFile>& files = install.files;
    files.reserve(install.tags.size() + install.textures.size() + install.sounds.size());
    for (std::size_t i = 0; i < install.tags.size(); ++i) {
        const CatalogTag& t = install.tags[i];
        std::string path;
        path.reserve(5 + t.path.size() + 1 + t.group.size());
        path.append("tags/").append(t.path).append(".").append(t.group);
        files.push_back(CatalogFile{std::move(path), "tag", i, t.data.entry.length});
    }
    for (std::size_t i = 0; i < install.textures.size(); ++i) {
        const CatalogTexture& t = install.textures[i];
        files.push_back(CatalogFile{"textures/" + t.path, "texture", i, t.bulk ? t.bulk->entry.length : 0});
    }
    for (std::size_t i = 0; i < install.sounds.size(); ++i) {
        const CatalogSound& s = install.sounds[i];
        std::string path = "sounds/";
        path.append(s.language ? *s.language : std::string_view("shared")).append("/").append(s.name);
        files.push_back(CatalogFile{std::move(path), "sound", i, s.entry.uncompressed_size});
    }
    sort_records(files, [](const CatalogFile& a, const CatalogFile& b) { return a.path < b.path; });
}

}  // namespace

void build_catalog(Install& install) {
    std::unordered_map<std::string, ChunkRef> packages;  // tag package: full path less ".uasset"
    std::unordered_map<std::string, TexturePair> texture_map;
    std::size_t file_count = 0;
    for (const iostore::Container& c : install.containers) file_count += c.files.size();
    packages.reserve(file_count / 2);
    install.tags.reserve(file_count / 2);
    std::string full;
    for (std::size_t c = 0; c < install.containers.size(); ++c) {
        const iostore::Container& container = install.containers[c];
        for (const auto& [file_path, toc_index] : container.files) {
            // A directory index may name an entry the table does not hold; such
            // a file has no chunk to point at and is left out.
            if (toc_index >= container.entries.size()) continue;
            full = iostore::join_container_path(container, file_path);
            const ChunkRef chunk{c, container.entries[toc_index]};
            const std::string_view f = full;
            const bool uasset = f.ends_with(".uasset");
            const bool ubulk = f.ends_with(".ubulk");
            if (contains(f, "/Audio/") && uasset) {
                install.audio_packages.push_back(AudioPackage{full, chunk});
            } else if (contains(f, "/Tags/")) {
                if (uasset) {
                    packages.insert_or_assign(std::string(strip_trailing_all(f, ".uasset")), chunk);
                } else if (ubulk) {
                    if (auto tag = tag_row(f, chunk)) install.tags.push_back(std::move(*tag));
                }
                // Anything else under "/Tags/" is not indexed.
            } else if (contains(f, "/Engine/")) {
                continue;
            } else if (is_texture_file(f) && (uasset || ubulk)) {
                const std::string_view key = f.substr(0, f.size() - (uasset ? 7 : 6));
                TexturePair& pair = texture_map[std::string(key)];
                (uasset ? pair.package : pair.bulk) = chunk;
            }
        }
    }

    sort_tags(install.tags);
    std::string key;
    for (CatalogTag& tag : install.tags) {
        key.assign(strip_trailing_all(tag.file, ".ubulk"));
        if (auto it = packages.find(key); it != packages.end()) tag.package = it->second;
    }

    std::vector<std::pair<std::string_view, const TexturePair*>> keys;
    keys.reserve(texture_map.size());
    for (const auto& [k, pair] : texture_map)
        if (pair.package) keys.emplace_back(k, &pair);  // a bulk file alone makes no texture
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    install.textures.reserve(keys.size());
    for (const auto& [k, pair] : keys)
        install.textures.push_back(
            CatalogTexture{std::string(strip_leading_all(k, kContentPrefix)), *pair->package, pair->bulk});
    std::stable_sort(install.textures.begin(), install.textures.end(),
                     [](const CatalogTexture& a, const CatalogTexture& b) { return a.path < b.path; });

    add_sounds(install);
    add_file_rows(install);

    install.tag_search.starts.reserve(install.tags.size() + 1);
    for (const CatalogTag& t : install.tags) install.tag_search.add(t.path);
    install.tag_search.finish();
    install.file_search.starts.reserve(install.files.size() + 1);
    for (const CatalogFile& f : install.files) install.file_search.add(f.path);
    install.file_search.finish();
}

}  // namespace brundax::app
