// A project folder is something users download and unpack: links, FIFOs,
// devices and huge files in it are refused by name, nothing outside it is
// read or written, the strict reader stays linear on wide objects, a script
// set is replaced whole or not at all, and script file names keep every
// letter and digit.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "brundax/app/project.hpp"
#include "brundax/app/project_io.hpp"
#include "brundax_testkit/heap_peak.hpp"
#include "filled_text.hpp"
#include "test_places.hpp"

namespace brundax::app {
namespace {

namespace fs = std::filesystem;
using testing::filled;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

constexpr const char* kPlainFiles = "; a project's files must be plain files";
constexpr const char* kPlainFolders = "; a project's folders must be plain folders";

// A project folder that opens: mod.json, edits.json listing one script set
// and one texture, and their files.
fs::path good_project(const fs::path& root) {
    write_text(root / "mod.json", render_meta(Meta{1, "Mod", "mod", "1.0.0", ""}));
    write_text(root / "edits.json",
               render_edits_file(EditsFile{1, {}, {{"scenario", "levels/a"}}, {{"Textures/T"}}}));
    write_text(root / "README.md", "# Mod\n");
    write_text(root / "scripts/scenario/levels/a/main.hsc", "(script startup main (print \"hi\"))");
    write_text(root / "textures/Textures/T.png", "png");
    return root;
}

void sparse_file(const fs::path& p, off_t size) {
    write_text(p, "");
    ASSERT_EQ(::truncate(p.c_str(), size), 0);
}

// Each hostile entry is refused with the file's path and why, by every
// operation that would read it.
TEST(ProjectFolderInput, LinksSpecialFilesAndHugeFilesAreRefusedByName) {
    TempDir dir;
    write_text(dir / "secret", "private key");
    struct Case {
        const char* what;
        std::function<void(const fs::path& root)> spoil;
        fs::path named;        // below the root
        std::string why;
        std::function<Expected<void, std::string>(const fs::path& root)> run;
    };
    auto link_to = [&](fs::path target, const char* at) {
        return [target, at](const fs::path& root) {
            fs::remove_all(root / at);
            fs::create_symlink(target, root / at);
        };
    };
    auto open = [](const fs::path& root) -> Expected<void, std::string> {
        auto o = open_project(root);
        if (!o) return unexpected(o.error());
        return {};
    };
    auto texture = [](const fs::path& root) -> Expected<void, std::string> {
        auto t = read_project_texture(root, "Textures/T");
        if (!t) return unexpected(t.error());
        return {};
    };
    auto scripts = [](const fs::path& root) -> Expected<void, std::string> {
        auto s = read_project_scripts(root, "scenario", "levels/a");
        if (!s) return unexpected(s.error());
        return {};
    };
    auto edits = [](const fs::path& root) -> Expected<void, std::string> {
        auto e = load_edits_file(root);
        if (!e) return unexpected(e.error());
        return {};
    };
    // A second name beside the first, as an archive that stores hard links unpacks them.
    auto second_name = [](const char* at) {
        return [at](const fs::path& root) { fs::create_hard_link(root / at, root / (std::string(at) + ".second")); };
    };
    constexpr const char* kTwoNames = " is one of 2 names of one file (a hard link)";
    const Case cases[] = {
        {"mod.json as a link", link_to(dir / "secret", "mod.json"), "mod.json", " is a symbolic link", open},
        {"edits.json as a link", link_to(dir / "secret", "edits.json"), "edits.json", " is a symbolic link", open},
        {"edits.json as a link, read by a saver", link_to(dir / "secret", "edits.json"), "edits.json",
         " is a symbolic link", edits},
        {"a PNG linked to /dev/zero", link_to("/dev/zero", "textures/Textures/T.png"), "textures/Textures/T.png",
         " is a symbolic link", texture},
        {"a PNG as a FIFO",
         [](const fs::path& root) {
             fs::remove(root / "textures/Textures/T.png");
             ASSERT_EQ(::mkfifo((root / "textures/Textures/T.png").c_str(), 0644), 0);
         },
         "textures/Textures/T.png", " is a FIFO", texture},
        {"a PNG of 161 MiB", [](const fs::path& root) { sparse_file(root / "textures/Textures/T.png", 161 << 20); },
         "textures/Textures/T.png", " is larger than 160 MiB", texture},
        {"edits.json of 17 MiB", [](const fs::path& root) { sparse_file(root / "edits.json", 17 << 20); },
         "edits.json", " is larger than 16 MiB", open},
        {"the textures folder as a link", link_to(dir / "elsewhere", "textures"), "textures", " is a symbolic link",
         texture},
        {"a script source as a link", link_to(dir / "secret", "scripts/scenario/levels/a/main.hsc"),
         "scripts/scenario/levels/a/main.hsc", " is a symbolic link", scripts},
        {"a script folder on the way as a link", link_to(dir / "elsewhere", "scripts/scenario/levels"),
         "scripts/scenario/levels", " is a symbolic link", scripts},
        {"mod.json under two names", second_name("mod.json"), "mod.json", kTwoNames, open},
        {"edits.json under two names", second_name("edits.json"), "edits.json", kTwoNames, open},
        {"edits.json under two names, read by a saver", second_name("edits.json"), "edits.json", kTwoNames, edits},
        {"a PNG under two names", second_name("textures/Textures/T.png"), "textures/Textures/T.png", kTwoNames,
         texture},
        {"a script source under two names", second_name("scripts/scenario/levels/a/main.hsc"),
         "scripts/scenario/levels/a/main.hsc", kTwoNames, scripts},
    };
    write_text(dir / "elsewhere/Textures/T.png", "outside");
    write_text(dir / "elsewhere/a/main.hsc", "outside");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path root = dir / "p" / c.what;
        good_project(root);
        ASSERT_TRUE(c.run(root)) << "the good folder reads";
        c.spoil(root);
        const auto started = std::chrono::steady_clock::now();
        auto r = c.run(root);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with((root / c.named).string() + c.why)) << r.error();
        const bool folder = c.named == "textures" || c.named == "scripts/scenario/levels";
        if (c.why == " is a symbolic link" || c.why == " is a FIFO")
            EXPECT_TRUE(r.error().ends_with(folder ? kPlainFolders : kPlainFiles)) << r.error();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << "refused at once";
    }
}

// A FIFO is judged by its entry and never opened: opening it is the step
// that can wait on a writer, and a reader that opens first and judges the
// descriptor after has already taken that step.
TEST(ProjectFolderInput, AFifoIsRefusedWithoutBeingOpened) {
    TempDir dir;
    const fs::path root = good_project(dir / "p");
    fs::remove(root / "edits.json");
    ASSERT_EQ(::mkfifo((root / "edits.json").c_str(), 0644), 0);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, (root / "edits.json").c_str(), IN_OPEN), 0);
    auto opened = [watch] {
        alignas(inotify_event) char buf[4096];
        return ::read(watch, buf, sizeof buf) > 0;
    };
    for (const bool by_saver : {false, true}) {
        SCOPED_TRACE(by_saver ? "read by a saver" : "opened as a project");
        const std::string error = by_saver ? load_edits_file(root).error() : open_project(root).error();
        EXPECT_TRUE(error.starts_with((root / "edits.json").string() + " is a FIFO" + kPlainFiles)) << error;
        EXPECT_FALSE(opened()) << "the FIFO was opened";
    }
    // The watch sees an open when there is one.
    const int fd = ::open((root / "edits.json").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_TRUE(opened());
    ::close(watch);
}

// A file that reads longer than its size said (one that grew after it was
// judged; here a file of the system's that tells a size of 0) is read no
// further than its cap.
TEST(ProjectFolderInput, AFileThatGrowsAfterItIsJudgedIsReadOnlyToItsCap) {
    const fs::path folder = "/proc/self";
    struct stat st {};
    ASSERT_EQ(::stat((folder / "smaps").c_str(), &st), 0);
    ASSERT_EQ(st.st_size, 0);
    const std::size_t length = read_text(folder / "smaps").size();
    ASSERT_GE(length, 8192u);
    const std::uint64_t limit = length / 2;
    project_work() = {};
    auto read = read_project_file(folder, "smaps", limit);
    ASSERT_FALSE(read) << read->size() << " bytes read";
    EXPECT_TRUE(read.error().starts_with((folder / "smaps").string() + " is larger than ")) << read.error();
    EXPECT_LE(project_work().bytes_read, limit);
}

// Writes never land outside the project through a linked folder or file, and
// write the file as a plain file of its own.
TEST(ProjectFolderInput, WritesNeverGoThroughALink) {
    TempDir dir;
    const fs::path root = good_project(dir / "p");
    write_text(dir / "elsewhere/keep", "mine");
    fs::remove_all(root / "textures");
    fs::create_directory_symlink(dir / "elsewhere", root / "textures");
    auto png = write_project_texture(root, "Textures/T", {1, 2, 3});
    ASSERT_FALSE(png);
    EXPECT_EQ(png.error(), (root / "textures").string() + " is a symbolic link" + kPlainFolders);
    EXPECT_FALSE(fs::exists(dir / "elsewhere/Textures"));

    // A file linked out of the project is not written through.
    fs::remove(root / "mod.json");
    fs::create_symlink(dir / "elsewhere/keep", root / "mod.json");
    auto meta = save_meta(Project{root, Meta{1, "Mod", "mod", "1.0.0", ""}});
    ASSERT_FALSE(meta);
    EXPECT_EQ(meta.error(), (root / "mod.json").string() + " is a symbolic link" + kPlainFiles);
    EXPECT_EQ(read_text(dir / "elsewhere/keep"), "mine");

    // A plain write: mode 0644, no temporary file left beside it.
    const fs::path fresh = dir / "fresh";
    fs::create_directories(fresh);
    ASSERT_TRUE(write_project_file(fresh, "build/a.utoc", std::string_view("toc"), kProjectJsonLimit));
    EXPECT_EQ(read_text(fresh / "build/a.utoc"), "toc");
    struct stat st {};
    ASSERT_EQ(::stat((fresh / "build/a.utoc").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(std::distance(fs::directory_iterator(fresh / "build"), fs::directory_iterator()), 1);
    EXPECT_FALSE(write_project_file(fresh, "../escape", std::string_view("x"), kProjectJsonLimit));
    EXPECT_FALSE(fs::exists(dir / "escape"));
}

// The reader remembers each object's keys in a hash set: an edits.json of
// 50'000 unknown keys (about 1.3 MB) reads in a moment, where a look-up that
// walks the members took minutes; a repeated key is still found, and named
// with where it stands.
TEST(ProjectFolderInput, WideObjectsReadInLinearTime) {
    std::string wide = "{\"schema_version\": 1, \"edits\": [{\"group\": \"g\", \"tag\": \"t\", \"field\": \"f\", "
                       "\"value\": \"v\"";
    for (int i = 0; i < 50'000; ++i) wide += ", \"k" + std::to_string(i) + "\": 0";
    wide += "}]";
    for (int i = 0; i < 50'000; ++i) wide += ", \"u" + std::to_string(i) + "\": [" + std::to_string(i) + "]";
    auto read = parse_edits_file(wide + "}");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->edits, (std::vector<SavedEdit>{{"g", "t", "f", "v"}}));

    auto twice = parse_edits_file(wide + ", \"u49999\": 1}");
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error(), "the key \"u49999\" appears twice in the top-level object");
    std::string nested = wide;
    nested.insert(nested.find("}]"), ", \"k0\": 1");
    EXPECT_EQ(parse_edits_file(nested + "}").error(), "the key \"k0\" appears twice in edits[0]");
    EXPECT_EQ(parse_edits_file(R"({"a": {"b": [1, {"c": 1, "c": 2}]}})").error(),
              "the key \"c\" appears twice in a.b[1]");
}

// Files of every shape, 4 MiB each, read from the folder: reading one holds at
// most eight times the file, its text and the records it gives back included.
// A reader that builds the file as a document of values holds up to 35 times
// (nested empty lists).
TEST(ProjectFolderInput, ReadingAFileHoldsAtMostEightTimesItsSize) {
    constexpr std::size_t kSize = 4u << 20;
    const std::string top = R"({"schema_version":1,"edits":[],"x":)";
    const std::string meta = R"({"schema_version":1,"name":"N","slug":"nn","version":"1.0.0","x":)";
    std::string keys = "{";
    for (std::size_t i = 0; keys.size() + 20 < kSize; ++i) keys += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    keys += "}";
    const std::string deep = std::string(250, '[') + std::string(250, ']');
    // One edit past a power of two: a list that grew as it was read would hold
    // the old and the new storage at once, at twice the edits' number.
    std::string past_a_power = R"({"schema_version":1,"edits":[)";
    for (std::size_t i = 0; i < 65'537; ++i) past_a_power += R"({"group":"","tag":"","field":"","value":""},)";
    past_a_power.back() = ']';
    past_a_power += '}';
    struct Case {
        const char* what;
        const char* file;
        std::string text;
    };
    const Case cases[] = {
        {"empty lists", kEditsFile, filled(top + "[", "[]", "]}", kSize)},
        {"empty objects", kEditsFile, filled(top + "[", "{}", "]}", kSize)},
        {"lists nested to the limit", kEditsFile, filled(top + "[", deep, "]}", kSize)},
        {"many keys", kEditsFile, top + keys + "}"},
        {"empty edits", kEditsFile, filled(R"({"schema_version":1,"edits":[)", R"({"group":"","tag":"","field":"","value":""})", "]}", kSize)},
        {"65,537 empty edits", kEditsFile, past_a_power},
        {"edits of long texts", kEditsFile,
         filled(R"({"schema_version":1,"edits":[)",
                R"({"group":"gggggggggggggggg","tag":"tttttttttttttttt","field":"ffffffffffffffff","value":"vvvvvvvvvvvvvvvv"})",
                "]}", kSize)},
        {"empty textures", kEditsFile, filled(R"({"schema_version":1,"edits":[],"textures":[)", R"({"path":""})", "]}", kSize)},
        {"empty edits and a damaged last one", kEditsFile,
         filled(R"({"schema_version":1,"edits":[)", R"({"group":"","tag":"","field":"","value":""})", R"(,{}]})", kSize)},
        {"one long text", kEditsFile, top + "\"" + std::string(kSize, 'a') + "\"}"},
        {"a long summary", kModFile, R"({"schema_version":1,"name":"N","slug":"nn","version":"1.0.0","summary":")" +
                                         std::string(kSize, 's') + "\"}"},
        {"mod.json of empty lists", kModFile, filled(meta + "[", "[]", "]}", kSize)},
        {"mod.json of many keys", kModFile, meta + keys + "}"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_text(dir / "mod.json", render_meta(Meta{1, "N", "nn", "1.0.0", ""}));
        write_text(dir / "edits.json", render_edits_file(EditsFile{}));
        write_text(dir / c.file, c.text);
        testkit::HeapPeak peak;
        bool read = false;
        if (std::string_view(c.file) == kEditsFile) {
            auto file = load_edits_file(dir.path());
            read = file.has_value();
        } else {
            auto opened = open_project(dir.path());
            read = opened.has_value() || opened.error() == kSummaryRule;
        }
        EXPECT_EQ(read, std::string_view(c.what).find("damaged") == std::string_view::npos) << c.what;
        if (peak.counted()) {
            EXPECT_LE(peak.bytes(), 8 * c.text.size())
                << c.what << ": " << double(peak.bytes()) / c.text.size() << " times the file";
        }
    }
}

// A script set is written into a new folder and swapped in: a write that
// fails part-way (here a name longer than the file system takes) leaves the
// old set whole, and a good write leaves exactly the new set and no leftovers.
TEST(ProjectFolderInput, AFailedScriptWriteKeepsTheOldSetWhole) {
    TempDir dir;
    const fs::path root = dir.path();
    ASSERT_TRUE(write_project_scripts(root, "scenario", "levels/a", {{"a_main", "old main"}, {"b_helper", "old helper"}}));
    auto failed = write_project_scripts(root, "scenario", "levels/a",
                                        {{"a_main", "new main"}, {std::string(300, 'x'), "too long a name"}});
    ASSERT_FALSE(failed);
    auto kept = read_project_scripts(root, "scenario", "levels/a");
    ASSERT_TRUE(kept) << kept.error();
    ASSERT_EQ(kept->size(), 2u);
    EXPECT_EQ((*kept)[0].name, "a_main");
    EXPECT_EQ((*kept)[0].text, "old main");
    EXPECT_EQ((*kept)[1].name, "b_helper");
    const fs::path parent = root / "scripts/scenario/levels";
    EXPECT_EQ(std::distance(fs::directory_iterator(parent), fs::directory_iterator()), 1) << "nothing left over";

    ASSERT_TRUE(write_project_scripts(root, "scenario", "levels/a", {{"a_main", "new main"}, {"a main", "later"}}));
    auto fresh = read_project_scripts(root, "scenario", "levels/a");
    ASSERT_TRUE(fresh);
    ASSERT_EQ(fresh->size(), 1u);
    EXPECT_EQ((*fresh)[0].text, "later");
    EXPECT_EQ(std::distance(fs::directory_iterator(parent), fs::directory_iterator()), 1) << "nothing left over";
    EXPECT_EQ(std::distance(fs::directory_iterator(parent / "a"), fs::directory_iterator()), 1);

    // The folder where the set goes may not be a link either.
    fs::remove_all(parent / "a");
    fs::create_directory_symlink(dir / "elsewhere", parent / "a");
    fs::create_directories(dir / "elsewhere");
    auto linked = write_project_scripts(root, "scenario", "levels/a", {{"n", "t"}});
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error(), (parent / "a").string() + " is a symbolic link" + kPlainFolders);
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

// Where the file system cannot exchange two folders in one step (the renames
// here answer the exchange with EINVAL, as such a file system does, or with
// ENOSYS, as a kernel without the call does), the old set steps aside under a
// hidden name and the new one takes its place. A rename that fails on the
// way, the first or the second, still leaves exactly the old set; a fallback
// that goes through leaves exactly the new one; and nothing is left over
// beside the set either way. An exchange that fails otherwise (EIO) is a
// failure of the write: nothing is renamed and the old set stays.
TEST(ProjectFolderInput, WithoutAnExchangeAScriptSetIsStillReplacedWhole) {
    struct Renames {
        int fail_at = 0;  // the plain rename that fails (1 = the first); 0: none
        int exchange_errno = EINVAL;  // what the exchange fails with
        int plain = 0;
        int exchanges = 0;
    };
    struct Hooked {
        explicit Hooked(Renames& r) {
            set_folder_rename([&r](int od, const char* on, int nd, const char* nn, unsigned flags) {
                if (flags & RENAME_EXCHANGE) {
                    ++r.exchanges;
                    errno = r.exchange_errno;
                    return -1;
                }
                if (++r.plain == r.fail_at) {
                    errno = EIO;
                    return -1;
                }
                return ::renameat2(od, on, nd, nn, flags);
            });
        }
        ~Hooked() { set_folder_rename(nullptr); }
    };
    using Set = std::vector<std::pair<std::string, std::string>>;
    const std::vector<ScriptFile> old_set = {{"a_main", "old main"}, {"b_helper", "old helper"}};
    const std::vector<ScriptFile> new_set = {{"a_main", "new main"}, {"c_more", "new more"}};
    auto as_set = [](const std::vector<ScriptFile>& files) {
        Set out;
        for (const ScriptFile& f : files) out.emplace_back(f.name, f.text);
        std::sort(out.begin(), out.end());
        return out;
    };
    struct Case {
        const char* what;
        int exchange_errno;
        int fail_at;
        int renames;  // plain renames tried: aside, into place, back
        bool replaced;
    };
    const Case cases[] = {
        {"the old set cannot step aside", EINVAL, 1, 1, false},
        {"the new set cannot take its place", EINVAL, 2, 3, false},
        {"both renames go through", EINVAL, 0, 2, true},
        {"no exchange call: both renames go through", ENOSYS, 0, 2, true},
        {"the exchange fails otherwise", EIO, 0, 0, false},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path root = dir / c.what;
        fs::create_directories(root);
        ASSERT_TRUE(write_project_scripts(root, "scenario", "levels/a", old_set));
        Renames renames{c.fail_at, c.exchange_errno};
        Expected<void, std::string> written;
        {
            Hooked hooked(renames);
            written = write_project_scripts(root, "scenario", "levels/a", new_set);
        }
        EXPECT_EQ(renames.exchanges, 1);
        EXPECT_EQ(renames.plain, c.renames) << "the fallback ran";
        const fs::path parent = root / "scripts/scenario/levels";
        if (c.replaced) {
            EXPECT_TRUE(written) << written.error();
        } else {
            ASSERT_FALSE(written);
            EXPECT_TRUE(written.error().starts_with((parent / "a").string() + ": ")) << written.error();
        }
        auto now = read_project_scripts(root, "scenario", "levels/a");
        ASSERT_TRUE(now) << now.error();
        EXPECT_EQ(as_set(*now), as_set(c.replaced ? new_set : old_set));
        std::vector<std::string> beside;
        for (const auto& e : fs::directory_iterator(parent)) beside.push_back(e.path().filename().string());
        EXPECT_EQ(beside, std::vector<std::string>{"a"}) << "nothing left over";
    }
}

// A project file exactly at the cap of its kind is read; one byte more is
// refused by name. The images and script sources are sparse files, so the
// caps cost no disk; the JSON files are valid objects padded with blanks.
TEST(ProjectFolderInput, AFileExactlyAtItsCapIsReadAndOneByteMoreIsNot) {
    TempDir dir;
    auto padded = [](std::string text, std::uint64_t size) {
        return [text, size](const fs::path& file) {
            std::string bytes = text;
            bytes.resize(size, ' ');
            write_text(file, bytes);
        };
    };
    auto sparse = [](std::uint64_t size) {
        return [size](const fs::path& file) { sparse_file(file, off_t(size)); };
    };
    auto open = [](const fs::path& root) -> Expected<void, std::string> {
        auto o = open_project(root);
        if (!o) return unexpected(o.error());
        return {};
    };
    struct Case {
        const char* what;
        fs::path file;  // below the root
        std::uint64_t cap;
        const char* named_cap;
        std::function<std::function<void(const fs::path&)>(std::uint64_t size)> make;
        std::function<Expected<void, std::string>(const fs::path& root)> read;  // sets `got` when it can
    };
    const std::string meta = render_meta(Meta{1, "Mod", "mod", "1.0.0", ""});
    const std::string edits = render_edits_file(EditsFile{1, {}, {{"scenario", "levels/a"}}, {{"Textures/T"}}});
    std::uint64_t got = 0;
    const Case cases[] = {
        {"a PNG", "textures/Textures/T.png", kProjectImageLimit, "160 MiB", sparse,
         [&](const fs::path& root) -> Expected<void, std::string> {
             auto t = read_project_texture(root, "Textures/T");
             if (!t) return unexpected(t.error());
             got = t->size();
             return {};
         }},
        {"mod.json", "mod.json", kProjectJsonLimit, "16 MiB", [&](std::uint64_t n) { return padded(meta, n); }, open},
        {"edits.json", "edits.json", kProjectJsonLimit, "16 MiB", [&](std::uint64_t n) { return padded(edits, n); },
         open},
        {"a script source", "scripts/scenario/levels/a/main.hsc", kProjectTextLimit, "16 MiB", sparse,
         [&](const fs::path& root) -> Expected<void, std::string> {
             auto s = read_project_scripts(root, "scenario", "levels/a");
             if (!s) return unexpected(s.error());
             got = s->empty() ? 0 : s->front().text.size();
             return {};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path root = good_project(dir / c.what);
        got = 0;
        c.make(c.cap)(root / c.file);
        auto at_cap = c.read(root);
        EXPECT_TRUE(at_cap) << at_cap.error();
        if (got != 0) EXPECT_EQ(got, c.cap);
        c.make(c.cap + 1)(root / c.file);
        auto over = c.read(root);
        ASSERT_FALSE(over);
        EXPECT_TRUE(over.error().starts_with((root / c.file).string() + " is larger than " + c.named_cap))
            << over.error();
        fs::remove_all(root);
    }
}

// Letters and digits of any script stay in a script's file name: the
// alphabetic characters and the decimal, letter and other numbers.
TEST(ProjectFolderInput, ScriptNamesKeepEveryKindOfNumber) {
    struct Case {
        const char* name;
        const char* file;
    };
    const Case cases[] = {
        {"x\u00B2", "x\u00B2"},                      // superscript two (No)
        {"\u00BD-step", "\u00BD-step"},              // vulgar fraction one half (No)
        {"stage \u2460", "stage_\u2460"},            // circled digit one (No)
        {"\u2167 legion", "\u2167_legion"},          // roman numeral eight (Nl)
        {"\u0663\u0664", "\u0663\u0664"},            // Arabic-Indic digits (Nd)
        {"\u00E9t\u00E9 \u5B57", "\u00E9t\u00E9_\u5B57"},  // letters
        {"a.b_c d\u2014e", "a_b_c_d_e"},             // punctuation and separators
        {"\U0001F100", "\U0001F100"},                // digit zero full stop (No, beyond the BMP)
    };
    for (const Case& c : cases) EXPECT_EQ(sanitize_script_name(c.name), c.file) << c.name;
}

}  // namespace
}  // namespace brundax::app
