// The catalogue's build, its lookups by name and the sound event index, under
// installations that a compact description spells out: a few bytes name many
// containers holding one key, many directory records naming one table entry,
// and entries over one range of a container's stream, which would take
// megabytes to write out as containers. Beyond memory safety the target checks
// the work: key comparisons stay within a few per file and lookup, a chunk is
// read at most four times, and each media id's events (what read_sound
// answers) stay within the distinct bytes they were read from.
//
// The description, a list of operations (each a byte, then its fields;
// little-endian; past the end every field is 0):
//   0 container: u8 mount (one of four), u8 patch (odd: its name ends "_P")
//   1 file in the last container: u8 folder (one of eight), u8 n and n bytes
//     of name, u8 extension (one of four), u32 offset, u24 length, u16 id;
//     a new table entry
//   2 records: u16 n more directory records naming the last file's entry
//   3 copies: u16 n more containers holding the last container's files
//   4 stream: the rest of the input is the bytes every container's stream
//     repeats, which chunk reads are given
// Lookups then name each tag and texture in other case, and the index is built
// from the audio packages.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "brundax/app/catalog.hpp"
#include "brundax/app/install.hpp"
#include "brundax/app/sound_index.hpp"

namespace {

using namespace brundax;
using namespace brundax::app;
namespace iostore = brundax::iostore;

struct Fields {
    const std::uint8_t* p;
    std::size_t n, pos = 0;
    bool done() const { return pos >= n; }
    std::uint32_t take(unsigned bytes) {
        std::uint32_t v = 0;
        for (unsigned i = 0; i < bytes; ++i, ++pos)
            if (pos < n) v |= std::uint32_t{p[pos]} << (8 * i);
        return v;
    }
};

constexpr std::string_view kMounts[] = {"../../../", "/Game/", "", "../../../Meteorite/Content/"};
constexpr std::string_view kFolders[] = {"Meteorite/Content/Tags/a/",     "Meteorite/Content/Tags/",
                                         "Meteorite/Content/Audio/Events/", "Meteorite/Content/Textures/",
                                         "Meteorite/Content/UI/",          "Tags/Audio/",
                                         "Meteorite/Content/Engine/Tags/", ""};
constexpr std::string_view kExtensions[] = {".ubulk", ".uasset", "-weap.ubulk", "-weap.uasset"};

// fuzz_catalog keeps installations small (8 containers, 64 files, 64 KiB of
// stream reads), so that it runs several hundred inputs a second. It stays about
// a tenth as fast as the plain format readers' targets: every input builds a
// whole installation (containers, the file index, the catalogue, its lookups and
// the event index), and libFuzzer's bookkeeping of the ten thousand and more
// coverage features that touches costs about as much as the build itself.
// fuzz_catalog_described (this file built with BRUNDAX_FUZZ_LARGE) takes the
// thousands of containers and records that cost the most per input byte.
#ifdef BRUNDAX_FUZZ_LARGE
constexpr std::size_t kMaxContainers = 4096;
constexpr std::size_t kMaxFiles = 1 << 15;
constexpr std::uint64_t kMaxServed = 16 << 20;  // bytes of chunk reads
#else
constexpr std::size_t kMaxContainers = 8;
constexpr std::size_t kMaxFiles = 64;
constexpr std::uint64_t kMaxServed = 64 << 10;
#endif

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_catalog: %s\n", what);
    std::abort();
}

// Chunk reads from the repeated stream, with the union of what they covered.
class Stream {
public:
    explicit Stream(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    Expected<ByteList, std::string> read(const AudioPackage& package, std::uint64_t limit) {
        const std::uint64_t n = std::min(limit, std::uint64_t(package.chunk.entry.length));
        if (bytes_.empty() || served_ + n > kMaxServed) return unexpected(std::string("no stream"));
        served_ += n;
        ++reads_[&package];
        const std::uint64_t at = package.chunk.entry.offset;
        cover(package.chunk.container, at, at + n);
        ByteList out(n);
        for (std::uint64_t i = 0; i < n; ++i) out[i] = bytes_[(at + i) % bytes_.size()];
        return out;
    }
    // Bytes of the streams that some read covered, each counted once.
    std::uint64_t distinct() const {
        std::uint64_t total = 0;
        for (const auto& [key, end] : covered_) total += end - key.second;
        return total;
    }
    const std::map<const AudioPackage*, unsigned>& reads() const { return reads_; }

private:
    void cover(std::uint64_t container, std::uint64_t begin, std::uint64_t end) {
        if (begin >= end) return;
        auto it = covered_.lower_bound({container, begin});
        if (it != covered_.begin() && std::prev(it)->first.first == container && std::prev(it)->second >= begin) --it;
        while (it != covered_.end() && it->first.first == container && it->first.second <= end) {
            begin = std::min(begin, it->first.second);
            end = std::max(end, it->second);
            it = covered_.erase(it);
        }
        covered_.emplace(std::pair{container, begin}, end);
    }

    std::span<const std::uint8_t> bytes_;
    std::uint64_t served_ = 0;
    std::map<const AudioPackage*, unsigned> reads_;  // by package
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t> covered_;
};

std::string flip_case(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) c = char(c ^ 0x20);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Fields f{data, size};
    Install in;
    std::size_t files = 0;
    std::string last_path;
    std::span<const std::uint8_t> stream;
    auto add_entry = [](iostore::Container& c, std::uint64_t offset, std::uint64_t length, std::uint64_t id) {
        iostore::ContainerEntry e;
        e.chunk_id = id;
        e.offset = offset;
        e.length = length;
        e.toc_index = std::uint32_t(c.entries.size());
        e.chunk_type = 2;
        c.entries.push_back(e);
        return std::uint32_t(c.entries.size() - 1);
    };
    while (!f.done() && stream.empty()) {
        switch (f.take(1) % 5) {
            case 0: {
                if (in.containers.size() >= kMaxContainers) break;
                iostore::Container c;
                c.mount_point = std::string(kMounts[f.take(1) % 4]);
                c.path = "/p/c" + std::to_string(in.containers.size()) + ((f.take(1) & 1) ? "_P.utoc" : ".utoc");
                in.containers.push_back(std::move(c));
                break;
            }
            case 1: {
                std::string path(kFolders[f.take(1) % 8]);
                for (std::uint32_t n = f.take(1) % 32; n > 0; --n) path.push_back(char(f.take(1)));
                path += kExtensions[f.take(1) % 4];
                const std::uint64_t offset = f.take(4), length = f.take(3), id = f.take(2);
                if (in.containers.empty() || files >= kMaxFiles) break;
                iostore::Container& c = in.containers.back();
                c.files.insert_or_assign(path, add_entry(c, offset, length, id));
                last_path = path;
                ++files;
                break;
            }
            case 2: {
                const std::uint32_t n = f.take(2);
                if (in.containers.empty() || last_path.empty()) break;
                iostore::Container& c = in.containers.back();
                const auto it = c.files.find(last_path);
                if (it == c.files.end()) break;
                const std::uint32_t entry = it->second;
                const std::size_t dot = last_path.rfind('.');
                for (std::uint32_t i = 0; i < n && files < kMaxFiles; ++i, ++files)
                    c.files.insert_or_assign(last_path.substr(0, dot) + "_" + std::to_string(i) + last_path.substr(dot),
                                             entry);
                break;
            }
            case 3: {
                const std::uint32_t n = f.take(2);
                if (in.containers.empty()) break;
                const iostore::Container model = in.containers.back();
                for (std::uint32_t i = 0; i < n && in.containers.size() < kMaxContainers && files < kMaxFiles; ++i) {
                    iostore::Container c = model;
                    c.path = "/p/c" + std::to_string(in.containers.size()) + ".utoc";
                    files += c.files.size();
                    in.containers.push_back(std::move(c));
                }
                break;
            }
            default:
                stream = std::span(data + std::min(f.pos, size), size - std::min(f.pos, size));
                if (stream.empty()) stream = std::span(data, 1);
                break;
        }
    }

    CatalogWork before = catalog_work();
    build_catalog(in);
    overlay_patch_chunks(in);
    if (catalog_work().key_compares - before.key_compares > 4 * files + 64) fail("build compared keys too often");

    // Each tag and texture is found by its package name in other case: the first of its key.
    before = catalog_work();
    std::size_t lookups = 0;
    for (std::size_t i = 0; i < in.tags.size(); i += 1 + in.tags.size() / 512, ++lookups) {
        const auto found = find_tag_by_package(in, "/Game/Tags/" + flip_case(in.tags[i].path) + "-" + in.tags[i].group);
        if (!found || *found > i || in.tags[*found].group != in.tags[i].group) fail("tag not found by its name");
    }
    for (std::size_t i = 0; i < in.textures.size(); i += 1 + in.textures.size() / 512, ++lookups)
        if (const auto found = find_texture_by_package(in, "/Game/" + flip_case(in.textures[i].path)); !found || *found > i)
            fail("texture not found by its name");
    if (catalog_work().key_compares - before.key_compares > 4 * (in.tags.size() + in.textures.size() + lookups) + 64)
        fail("lookups compared names too often");
    (void)dir_listing(in, "tags");
    (void)search_file_rows(in, "a", kRowLimit);

    // The event index: each package read at most four times, and each media
    // id's event sources no larger than the distinct bytes they came from.
    Stream streams(stream);
    const SoundEventIndex index = build_sound_event_index(
        in.audio_packages, [&](const AudioPackage& p, std::uint64_t limit) { return streams.read(p, limit); });
    for (const auto& [package, reads] : streams.reads())
        if (reads > 4) fail("a package was read more than four times");
    const std::uint64_t distinct = streams.distinct();
    for (const auto& [id, events] : index.events_by_media) {
        std::uint64_t sources = 0;
        for (std::size_t position : events.positions)
            for (const std::string& s : index.all_events[position].sources) sources += s.size();
        // A name's bytes decode to at most three bytes each (U+FFFD for one that does not decode).
        if (sources > 3 * distinct) fail("a media id's events are larger than the bytes they were read from");
        if (!event_name_for_media(index, id)) fail("a media id without its event");
    }
    return 0;
}
