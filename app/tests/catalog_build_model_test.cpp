// The catalogue build against a plain model of its rules (maps keyed by whole
// texts, stable sorts on std::string), on generated containers and archives
// whose names are chosen to be awkward: separators on both sides of the mount
// point, repeated extensions, dashes and dots before the group, texts equal in
// their first eight or sixteen bytes, NUL bytes, files named twice.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "brundax/app/catalog.hpp"
#include "brundax/app/install.hpp"

namespace brundax::app {
namespace {

using namespace std::string_literals;

// Gives a reference as container, index and length, so container 1, index 4, length 250 reads
// "1#4#250". The model and the build both go through this text, so two references compare equal
// when these three numbers agree.
std::string text(const ChunkRef& c) {
    return std::to_string(c.container) + "#" + std::to_string(c.entry.toc_index) + "#" + std::to_string(c.entry.length);
}
// A missing reference becomes "-", which no present one can produce, since those contain '#'.
std::string text(const std::optional<ChunkRef>& c) { return c ? text(*c) : "-"; }

// ---- the model ----

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// Removes the prefix as often as it repeats, not just once. The prefix must not be empty: every
// string starts with the empty text, so the loop would not end.
std::string strip_leading_all(std::string s, std::string_view prefix) {
    while (std::string_view(s).starts_with(prefix)) s.erase(0, prefix.size());
    return s;
}
// The same from the other end: "x.ubulk.ubulk" without ".ubulk" is "x". The suffix must not be
// empty either.
std::string strip_trailing_all(std::string s, std::string_view suffix) {
    while (std::string_view(s).ends_with(suffix)) s.erase(s.size() - suffix.size());
    return s;
}
// Drops one slash when both sides bring one: "/Game/" and "/Tags/a" give "/Game/Tags/a". With no
// slash on either side the texts simply run together, so "x" and "Tags/a" give "xTags/a".
std::string join(const std::string& mount, std::string path) {
    if (!mount.empty() && mount.back() == '/' && !path.empty() && path.front() == '/') path.erase(0, 1);
    return mount + path;
}
std::string file_name_of(const std::string& full) {
    const std::size_t slash = full.rfind('/');
    return slash == std::string::npos ? full : full.substr(slash + 1);
}

// One text per row, its fields joined with '|', in catalogue order. Comparing two of these vectors
// therefore checks order as well as content, and a failure prints readable rows.
struct Model {
    std::vector<std::string> tags, textures, sounds, audio, files;
};

// Works out the expected rows from the containers and pak files alone. It reads none of the
// catalogue lists, so it can run on an installation that has not been built yet.
Model model(const Install& in) {
    struct Tag {
        std::string group, path, file;
        ChunkRef data;
    };
    std::vector<Tag> tags;
    // Keyed by the joined path without its ".uasset" endings and shared by all containers.
    // Assignment overwrites, so when two containers hold the same package the later one wins.
    std::map<std::string, ChunkRef> packages;
    // First is the ".uasset" half, second the ".ubulk" half. The two may come from different
    // containers, and the later one replaces the earlier here too.
    std::map<std::string, std::pair<std::optional<ChunkRef>, std::optional<ChunkRef>>> texture_map;
    Model m;
    for (std::size_t c = 0; c < in.containers.size(); ++c) {
        const iostore::Container& container = in.containers[c];
        for (const auto& [file_path, toc] : container.files) {
            // An index past the entry table names no chunk, so the file is left out before the
            // table is read.
            if (toc >= container.entries.size()) continue;
            const std::string f = join(container.mount_point, std::string(file_path));
            const ChunkRef chunk{c, container.entries[toc]};
            const bool uasset = f.ends_with(".uasset"), ubulk = f.ends_with(".ubulk");
            // The order of these tests decides the overlaps. Under "Audio/Tags/" a ".uasset"
            // counts as audio, while a ".ubulk" beside it fails this test and goes on to be
            // treated as a tag.
            if (contains(f, "/Audio/") && uasset) {
                m.audio.push_back(f + "|" + text(chunk));
            } else if (contains(f, "/Tags/")) {
                if (uasset) {
                    packages[strip_trailing_all(f, ".uasset")] = chunk;
                } else if (ubulk) {
                    // The group is what follows the last dash of the file name: "x-y-z.ubulk" has
                    // name "x-y" and group "z". Just one ending is cut here, so "a-b.ubulk.ubulk"
                    // has group "b.ubulk".
                    std::string stem = file_name_of(f);
                    stem.erase(stem.size() - 6);
                    const std::size_t dash = stem.rfind('-');
                    // Without a dash, or with nothing after the last one as in "a-", there is no
                    // group and no tag. A leading dash is accepted: "-b" gives an empty name and
                    // group "b".
                    if (dash == std::string::npos || dash + 1 == stem.size()) continue;
                    // A slash is certain to be found, because the path contains "/Tags/".
                    const std::size_t slash = f.rfind('/');
                    std::string path = f.substr(0, slash) + "/" + stem.substr(0, dash);
                    // The content prefix goes first, then the "/Game/Tags/" one, so
                    // "../../../Meteorite/Content/Tags/objects/c" and "/Game/Tags/objects/c" both
                    // become "objects/c".
                    path = strip_leading_all(strip_leading_all(path, "../../../Meteorite/Content/Tags/"), "/Game/Tags/");
                    tags.push_back(Tag{stem.substr(dash + 1), path, f, chunk});
                }
            } else if (contains(f, "/Engine/")) {
                // Comes after the tag test, so files under "Engine/Tags/" still become tags while
                // those under "Engine/Textures/" are dropped.
                continue;
            } else if ((file_name_of(f).starts_with("T_") || contains(f, "/Textures/")) && (uasset || ubulk)) {
                // Cuts 7 characters for ".uasset" or 6 for ".ubulk", so both halves of a texture
                // meet under one key. A doubled ending loses just its last copy: "a.uasset.uasset"
                // has key "a.uasset".
                auto& pair = texture_map[f.substr(0, f.size() - (uasset ? 7 : 6))];
                (uasset ? pair.first : pair.second) = chunk;
            }
        }
    }
    // Tags with the same group and path can come from different mounts or containers. The stable
    // sort leaves them in the order they were read, which the comparison with the build depends
    // on.
    std::stable_sort(tags.begin(), tags.end(), [](const Tag& a, const Tag& b) {
        return a.group != b.group ? a.group < b.group : a.path < b.path;
    });
    struct File {
        std::string path, row;
    };
    std::vector<File> files;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        const Tag& t = tags[i];
        // Looks up the full joined path, group included, so "a-b.ubulk" pairs with "a-b.uasset".
        // All ".ubulk" endings go, to match how the package keys were made.
        auto p = packages.find(strip_trailing_all(t.file, ".ubulk"));
        m.tags.push_back(t.group + "|" + t.path + "|" + t.file + "|" + text(t.data) + "|" +
                         (p == packages.end() ? "-"s : text(p->second)));
        // The row number is the tag's place after sorting, so this loop must follow the sort.
        files.push_back(File{"tags/" + t.path + "." + t.group, "tag " + std::to_string(i) + " " +
                                                                   std::to_string(t.data.entry.length)});
    }
    std::vector<std::pair<std::string, std::string>> textures;  // path, row
    for (const auto& [key, pair] : texture_map)                // by key
        if (pair.first) {
            // A ".ubulk" with no ".uasset" makes no texture. The reverse does, with "-" for the
            // bulk chunk and size 0.
            const std::string path = strip_leading_all(key, "../../../Meteorite/Content/");
            textures.emplace_back(path, path + "|" + text(pair.first) + "|" + text(pair.second) + "|" +
                                            std::to_string(pair.second ? pair.second->entry.length : 0));
        }
    // Stripping the prefix changes the order, so key order no longer serves. Two keys can also end
    // up as one path, and those stay in key order.
    std::stable_sort(textures.begin(), textures.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < textures.size(); ++i) {
        m.textures.push_back(textures[i].second);
        // Reads the size back from the last field of the row. That field is a plain number, so the
        // last '|' is the separator before it.
        const std::string size = textures[i].second.substr(textures[i].second.rfind('|') + 1);
        files.push_back(File{"textures/" + textures[i].first, "texture " + std::to_string(i) + " " + size});
    }
    struct Sound {
        std::string path, name, language, pak, size;
        bool has_language;
    };
    std::vector<Sound> sounds;
    for (std::size_t k = 0; k < in.pak_files.size(); ++k)
        for (const auto& [entry_path, entry] : in.pak_files[k].entries) {
            // Endings are case-sensitive, so "UP.WEM" is passed over.
            if (!entry_path.ends_with(".wem") && !entry_path.ends_with(".bnk")) continue;
            const std::string full = join(in.pak_files[k].mount_point, entry_path);
            const std::size_t at = full.find("WwiseAudio/");
            if (at == std::string::npos) continue;
            // Skips the 11 characters of "WwiseAudio/" at its first occurrence. From
            // "WwiseAudio/WwiseAudio/Lang/1.wem" the path is "WwiseAudio/Lang/1.wem", with
            // language "WwiseAudio" and name "Lang/1.wem".
            Sound s{full.substr(at + 11), "", "", std::to_string(k), std::to_string(entry.uncompressed_size), false};
            std::string r = s.path;
            if (r.starts_with("Media/")) r.erase(0, 6);
            const std::size_t slash = r.find('/');
            // A first folder made of digits is not a language: "Media/123/1.wem" is shared, with
            // name "123/1.wem". Other non-empty folders are, so "Media/a/b.wem" has language "a"
            // and name "b.wem".
            const bool digits = slash != std::string::npos &&
                                std::all_of(r.begin(), r.begin() + std::ptrdiff_t(slash),
                                            [](char c) { return c >= '0' && c <= '9'; });
            if (slash != std::string::npos && slash != 0 && !digits) {
                s.language = r.substr(0, slash);
                s.has_language = true;
                s.name = r.substr(slash + 1);
            } else {
                s.name = r;
            }
            sounds.push_back(s);
        }
    // Puts the ".bnk" files after all the ".wem" files and orders by path within both. When the
    // endings differ, a goes first exactly if b is the ".bnk".
    std::stable_sort(sounds.begin(), sounds.end(), [](const Sound& a, const Sound& b) {
        const bool ab = a.path.ends_with(".bnk"), bb = b.path.ends_with(".bnk");
        return ab != bb ? bb : a.path < b.path;
    });
    for (std::size_t i = 0; i < sounds.size(); ++i) {
        const Sound& s = sounds[i];
        m.sounds.push_back(s.path + "|" + s.name + "|" + (s.has_language ? s.language : "-") + "|" + s.pak);
        files.push_back(File{"sounds/" + (s.has_language ? s.language : "shared"s) + "/" + s.name,
                             "sound " + std::to_string(i) + " " + s.size});
    }
    // Rows of equal path keep the order they were added in, for example the same sound held by
    // both pak files.
    std::stable_sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.path < b.path; });
    for (const File& f : files) m.files.push_back(f.path + "|" + f.row);
    return m;
}

// ---- what the build gave, in the same form ----

Model built(const Install& in) {
    // Has to write its fields in the same order and with the same "-" and 0 fallbacks as the
    // model, so a change to one row format must be made in both.
    Model m;
    for (const CatalogTag& t : in.tags)
        m.tags.push_back(t.group + "|" + t.path + "|" + t.file + "|" + text(t.data) + "|" + text(t.package));
    for (const CatalogTexture& t : in.textures)
        m.textures.push_back(t.path + "|" + text(t.package) + "|" + text(t.bulk) + "|" +
                             std::to_string(t.bulk ? t.bulk->entry.length : 0));
    for (const CatalogSound& s : in.sounds)
        m.sounds.push_back(s.path + "|" + s.name + "|" + s.language.value_or("-") + "|" + std::to_string(s.pak));
    for (const AudioPackage& a : in.audio_packages) m.audio.push_back(a.path + "|" + text(a.chunk));
    for (const CatalogFile& f : in.files)
        m.files.push_back(f.path + "|" + f.kind + " " + std::to_string(f.index) + " " + std::to_string(f.size));
    return m;
}

// ---- generated installations ----

template <class T>
const T& pick(std::mt19937& rng, const std::vector<T>& from) {
    // The list must not be empty, since size() - 1 would wrap around. The standard leaves the
    // distribution's algorithm open, so one seed can give different names with another standard
    // library.
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
}

Install generated(unsigned seed, std::size_t files_per_container) {
    std::mt19937 rng(seed);
    // Mount points with and without a closing slash, plus an empty one and "x", which fuses with
    // the folder after it. They exercise both branches of the join.
    const std::vector<std::string> mounts = {"../../../", "../../../Meteorite/Content/", "/Game/", "", "x",
                                             "../../../Meteorite/Content/Tags/", "../../../Meteorite/Content/Tags"};
    // Many entries satisfy several rules at once, which tests their precedence. The one ending in
    // "abcdefgh-" has no closing slash, so it becomes part of the file name and adds a dash ahead
    // of the stem's own.
    const std::vector<std::string> dirs = {
        "Meteorite/Content/Tags/", "Tags/", "/Tags/", "Meteorite/Content/Tags/objects/", "/Game/Tags/a/",
        "Meteorite/Content/Tags/Meteorite/Content/Tags/", "Meteorite/Content/Audio/Tags/", "Meteorite/Content/Tags/Audio/",
        "Meteorite/Content/Engine/Textures/", "Meteorite/Content/UI/Textures/", "Meteorite/Content/Characters/",
        "Meteorite/Content/Tags/long/common/prefix/abcdefgh/", "Meteorite/Content/Tags/long/common/prefix/abcdefgh-",
        "", "/", "a/Tags/b-c/", "Meteorite/Content/Textures/Tags/", "Meteorite/Content/Engine/Tags/", "T_/",
        "Meteorite/Content/Tags/a b/", "Meteorite/Content/Tags/A/", "Meteorite/Content/Tags/a.b/"};
    // Stems with a NUL byte need the s suffix. Built from a plain literal, the string would end at
    // the NUL.
    const std::vector<std::string> stems = {"a",         "a-b",     "a-",      "-b",          "x-weap",    "x-y-z",
                                            "T_Skin",    "T_",      "item-0",  "item.x-grp",  "c d-grp",   "a\0b-g"s,
                                            "a-b\0"s,    "c-d-grp", "c-grp",   "c.d-grp",     "c!-grp",    "c-weap",
                                            "c-Weap",    "c-weapo", "c-weapon-and-more", "abcdefgh-abcdefgh", "abcdefghi-x",
                                            "\xC3\x89-g", "T_Ab-c",  "ab-cdefghijklmnopq", "ab-cdefghijklmnopr"};
    // Repeated entries act as weights: three draws in ten give ".ubulk" and two give ".uasset".
    // ".UBULK" must be recognised by no rule.
    const std::vector<std::string> extensions = {".ubulk", ".ubulk", ".ubulk",         ".uasset",      ".uasset",
                                                 ".uasset.uasset", ".ubulk.ubulk", ".png", "", ".UBULK"};
    Install in;
    const std::size_t containers = 2 + rng() % 3;
    for (std::size_t c = 0; c < containers; ++c) {
        iostore::Container container;
        container.path = "/p/" + std::to_string(c) + ".utoc";
        container.mount_point = pick(rng, mounts);
        std::uint32_t entries = 0;
        for (std::size_t i = 0; i < files_per_container; ++i) {
            const std::string path = pick(rng, dirs) + pick(rng, stems) + pick(rng, extensions);
            // Now and then an index past the table.
            const std::uint32_t toc = rng() % 50 == 0 ? 100000u + std::uint32_t(i) : entries;
            // A path drawn twice in one container keeps its last index. The earlier entry stays in
            // the table with no file naming it.
            container.files.insert_or_assign(path, toc);
            // Pushed even when the file was given an index past the table, so that the counter
            // stays equal to the table size and later files point at their own entries.
            container.entries.push_back(iostore::ContainerEntry{rng(), 0, rng() % 1000, entries, 0, 2});
            ++entries;
        }
        in.containers.push_back(std::move(container));
    }
    const std::vector<std::string> sound_dirs = {"Meteorite/Content/WwiseAudio/", "Meteorite/Content/WwiseAudio/Media/",
                                                 "WwiseAudio/Media/English(US)/", "WwiseAudio/Media/123/",
                                                 "WwiseAudio/Media//", "Other/", "WwiseAudio/WwiseAudio/Lang/"};
    const std::vector<std::string> sound_names = {"1.wem", "2.wem", "Init.bnk", "a/b.wem", "UP.WEM", "x.txt", "1.bnk"};
    for (std::size_t k = 0; k < 2; ++k) {
        iostore::PakFile pak;
        // What precedes "WwiseAudio/" is cut from sound paths, so both pak files can yield the
        // same path despite their different mount points, and ties in the sort do occur.
        pak.mount_point = k == 0 ? "../../../" : "/x/";
        for (std::size_t i = 0; i < files_per_container / 4; ++i) {
            iostore::PakEntry e;
            e.size = e.uncompressed_size = rng() % 1000;
            pak.entries.emplace(pick(rng, sound_dirs) + pick(rng, sound_names), e);
        }
        in.pak_files.push_back(std::move(pak));
    }
    return in;
}

TEST(CatalogBuildModel, AgreesWithThePlainRulesOnAwkwardNames) {
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Install in = generated(seed, seed % 3 == 0 ? 1500 : 300);
        // Taken before the build, so the expected rows cannot be influenced by anything the build
        // writes into the installation.
        const Model want = model(in);
        build_catalog(in);
        const Model got = built(in);
        EXPECT_EQ(got.tags, want.tags);
        EXPECT_EQ(got.textures, want.textures);
        EXPECT_EQ(got.sounds, want.sounds);
        EXPECT_EQ(got.audio, want.audio);
        EXPECT_EQ(got.files, want.files);
        // Two empty lists would also compare equal, so this makes sure there was something to
        // compare.
        ASSERT_FALSE(want.tags.empty());
        ASSERT_FALSE(want.textures.empty());
    }
}

// Checks the search index against a row-by-row scan of the same paths. The queries hold no
// capitals, and include a NUL, a two-byte character and "zzz".
TEST(CatalogBuildModel, SearchesFindEveryRowTheRulesFind) {
    Install in = generated(99, 1500);
    build_catalog(in);
    for (std::string query : {"a"s, "weap"s, "tags"s, "c-d"s, "\xC3\x89"s, "abcdefgh"s, "b\0"s, "-"s, "/"s, "."s, "zzz"s}) {
        SCOPED_TRACE(query);
        std::vector<std::uint64_t> want, got;
        for (std::size_t i = 0; i < in.files.size(); ++i)
            if (contains_folded(in.files[i].path, query)) want.push_back(i);
        // A result at or past the row count means no further match. Restarting at row + 1 reports
        // a row once, however often the query occurs in it.
        for (std::size_t row = in.file_search.next_match(0, query); row < in.files.size();
             row = in.file_search.next_match(row + 1, query))
            got.push_back(row);
        EXPECT_EQ(got, want);
        want.clear();
        got.clear();
        for (std::size_t i = 0; i < in.tags.size(); ++i)
            if (contains_folded(in.tags[i].path, query)) want.push_back(i);
        for (std::size_t row = in.tag_search.next_match(0, query); row < in.tags.size();
             row = in.tag_search.next_match(row + 1, query))
            got.push_back(row);
        EXPECT_EQ(got, want);
    }
}

TEST(CatalogBuildModel, CopiesOwnTheirTextsAndOutliveTheInstallation) {
    std::vector<CatalogTag> tags;
    std::vector<CatalogFile> files;
    std::string first_file;
    {
        Install in = generated(5, 200);
        build_catalog(in);
        ASSERT_FALSE(in.tags.empty());
        tags = in.tags;
        files = in.files;
        // Made into an independent string while the installation exists, to compare with after it
        // is destroyed.
        first_file = in.tags[0].file.str();
        // The copy has to keep working, its search included, after the original is overwritten
        // with an empty installation.
        Install copy = in;
        in = Install{};
        EXPECT_EQ(copy.tags[0].file, first_file);
        EXPECT_EQ(copy.tag_search.next_match(0, ""), 0u);
    }
    EXPECT_EQ(tags[0].file, first_file);  // read after the installation is gone
    for (const CatalogFile& f : files) EXPECT_TRUE(f.path.starts_with("tags/") || f.path.starts_with("textures/") || f.path.starts_with("sounds/"));
}

TEST(CatalogFolding, FindsCaseFoldedMatchesAtEveryOffset) {
    std::string hay(100, 'x');
    for (std::size_t at = 0; at + 3 <= hay.size(); at += 7) {
        std::string h = hay;
        h.replace(at, 3, "AbC");
        EXPECT_EQ(find_folded(h, "abc"), at);
        // The match starts on the 'x' before the planted text, so for at = 14 it is found at 13.
        // At 0 there is no such 'x'.
        EXPECT_EQ(find_folded(h, "xab"), at == 0 ? std::string_view::npos : at - 1);
        EXPECT_EQ(find_folded(h, "ABC"), std::string_view::npos);  // the needle is taken as normalised
    }
    EXPECT_EQ(find_folded("", "a"), std::string_view::npos);
    EXPECT_EQ(find_folded("abc", ""), 0u);
    // '@' is 64 and '`' is 96, the same distance of 32 as between 'A' and 'a'. Folding by adding
    // 32 without a range check would match them.
    EXPECT_EQ(find_folded("a@", "`"), std::string_view::npos);  // only letters fold
    EXPECT_EQ(find_folded("[x", "{"), std::string_view::npos);
}

TEST(CatalogFolding, AgreesWithAPlainScanOnLongTexts) {
    auto plain = [](std::string_view text, std::string_view needle) {
        // Adding on the left rather than subtracting on the right keeps a needle longer than the
        // text from wrapping the unsigned bound. The loop then does not run.
        for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
            bool same = true;
            for (std::size_t k = 0; k < needle.size() && same; ++k)
                same = (text[i + k] >= 'A' && text[i + k] <= 'Z' ? char(text[i + k] + 32) : text[i + k]) == needle[k];
            if (same) return i;
        }
        return std::string_view::npos;
    };
    std::mt19937 rng(7);
    for (int round = 0; round < 400; ++round) {
        // Few letters, so that candidates and matches are common; lengths around the scan widths.
        std::string text(rng() % 300, 'a');
        for (char& c : text) c = "aAbB-\0"[rng() % 6];
        const std::size_t n = 1 + rng() % 40;
        std::string needle(n, 'a');
        for (char& c : needle) c = "ab-"[rng() % 3];
        SCOPED_TRACE(text + " / " + needle);
        EXPECT_EQ(find_folded(text, needle), plain(text, needle));
        // Planting the needle guarantees a match. The result is still compared with the plain scan
        // and not with the planted offset, because an earlier match may exist.
        if (text.size() >= n) {
            const std::size_t at = rng() % (text.size() - n + 1);
            std::string planted = text;
            planted.replace(at, n, needle);
            EXPECT_EQ(find_folded(planted, needle), plain(planted, needle));
        }
    }
}

TEST(CatalogBuildModel, BoundedSearchesStopAtTheirEnd) {
    Install in = generated(42, 600);
    build_catalog(in);
    for (const SearchText* search : {&in.tag_search, &in.file_search}) {
        const std::size_t rows = search->size();
        // Also keeps rows - 1 from wrapping and makes the bounds below distinct.
        ASSERT_GT(rows, 10u);
        for (std::string query : {"a"s, "-"s, "tags"s, "zzz"s}) {
            SCOPED_TRACE(query);
            for (std::size_t end : {std::size_t(0), rows / 3, rows - 1, rows, rows + 5}) {
                std::vector<std::size_t> want, got;
                // The expected rows come from the unbounded search, cut off at the bound or at the
                // last row, whichever is first.
                for (std::size_t row = search->next_match(0, query); row < std::min(end, rows);
                     row = search->next_match(row + 1, query))
                    want.push_back(row);
                std::size_t row = search->next_match(0, query, end);
                for (; row < end; row = search->next_match(row + 1, query, end)) got.push_back(row);
                // With nothing left before the bound the search must return the bound itself, even
                // when that is five past the last row, and not the row count.
                EXPECT_EQ(row, end);
                EXPECT_EQ(got, want);
            }
        }
    }
}

}  // namespace
}  // namespace brundax::app
