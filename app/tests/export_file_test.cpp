// Exports the user asks for: the game's own files are never a destination, and a
// failed write leaves the destination as it was.

#include "brundax/app/export_file.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "brundax/app/catalog_commands.hpp"
#include "brundax/app/install.hpp"
#include "brundax/sample/sample_install.hpp"
#include "open_install.hpp"
#include "testkit/install.hpp"

namespace brundax::app {
namespace {

namespace fs = std::filesystem;

// Reads in binary so that contents compare byte for byte. A file that cannot be opened gives an
// empty string, not an error.
std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Views the caller's characters without copying them, so the text must outlive the call. The
// string literals passed below do.
std::span<const unsigned char> as_bytes(std::string_view s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// Each test gets its own written installation in a temporary folder. `tmp_` is declared first and
// so destroyed last, after the install and the state that work on files inside it.
class ExportFile : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = testing::open_written_install(state_, tmp_.path() / "game");
        ASSERT_TRUE(opened.install);
        paks_ = opened.written.paks_dir;
        install_ = opened.install;
    }

    // Every file of the Paks folder the installation reads.
    std::vector<fs::path> game_files() const {
        // Folder iteration has no fixed order. Sorting makes `files.front()` in the tag export
        // check the same file on each run.
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(paks_)) {
            const auto ext = e.path().extension();
            if (ext == ".utoc" || ext == ".ucas" || ext == ".pak") out.push_back(e.path());
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    testkit::TempDir tmp_;
    fs::path paks_;
    std::shared_ptr<Install> install_;
    AppState state_;
};

TEST_F(ExportFile, GameFilesAreRefusedHoweverTheyAreNamed) {
    const auto files = game_files();
    ASSERT_GE(files.size(), 3u);
    bool saw_partition = false, saw_pak = false;
    int n = 0;
    for (const fs::path& file : files) {
        saw_partition |= file.extension() == ".ucas";
        saw_pak |= file.extension() == ".pak";
        const std::string before = slurp(file);
        const fs::path link = tmp_.path() / ("link" + std::to_string(n));
        // The increment sits in this second name, so both links of one file share a number: link0
        // and hard0, then link1 and hard1.
        const fs::path hard = tmp_.path() / "game" / ("hard" + std::to_string(n++));
        fs::create_symlink(file, link);
        fs::create_hard_link(file, hard);
        const fs::path spellings[] = {
            file,
            paks_ / ".." / paks_.filename() / file.filename(),  // another spelling of the same path
            link,                                                 // a symbolic link to it
            hard,                                                 // a second name of the same inode
        };
        // The payload differs from real contents, so a write that reached the game file by one of
        // these names would show in the comparison with `before`.
        for (const fs::path& dest : spellings) {
            auto r = write_export_file(install_.get(), std::nullopt, dest, as_bytes("not a container"));
            ASSERT_FALSE(r) << dest;
            // The message names the destination as the caller spelled it, not the game file it
            // resolves to.
            EXPECT_EQ(r.error(), dest.string() +
                                     ": this is one of the game's own files, which the editor never changes — "
                                     "choose another destination");
            EXPECT_EQ(slurp(file), before) << dest;
        }
        // Comparing contents cannot show a link that was replaced by a new file, since its target
        // would stay the same. This looks at the link itself, without following it.
        EXPECT_TRUE(fs::is_symlink(link));
    }
    // Without these flags the loop could pass on a folder that lacks one of the two kinds.
    EXPECT_TRUE(saw_partition);
    EXPECT_TRUE(saw_pak);

    // The tag export refuses it as well and leaves the container whole.
    const std::string before = slurp(files.front());
    auto r = export_tag(state_, 0, files.front().string());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("one of the game's own files"), std::string::npos);
    EXPECT_EQ(slurp(files.front()), before);
}

TEST_F(ExportFile, WritesWholeFilesAndFailsCleanly) {
    // A new file, and a longer earlier file replaced whole.
    const fs::path dest = tmp_.path() / "out.bin";
    ASSERT_TRUE(write_export_file(install_.get(), std::nullopt, dest, as_bytes("first, and rather longer")));
    // The first text has 24 bytes and this one 6. Writing over the old file without cutting it
    // would leave 18 old bytes after "second".
    ASSERT_TRUE(write_export_file(install_.get(), std::nullopt, dest, as_bytes("second")));
    EXPECT_EQ(slurp(dest), "second");
    struct stat st {};
    ASSERT_EQ(::stat(dest.c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions: the owner may write, everyone
    // may read.
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // Nothing open: only the write itself can fail.
    ASSERT_TRUE(write_export_file(nullptr, std::nullopt, tmp_.path() / "free.bin", as_bytes("x")));

    struct Case {
        fs::path dest;
        std::string error;
    };
    fs::create_directory(tmp_.path() / "a folder");
    // The empty path is refused with a message of its own. The other two carry the system's error,
    // 2 for a missing parent folder and 21 for a folder as destination.
    const Case cases[] = {
        {"", "no destination file was given"},
        {tmp_.path() / "missing" / "x.bin", (tmp_.path() / "missing" / "x.bin").string() +
                                                 ": No such file or directory (os error 2)"},
        {tmp_.path() / "a folder", (tmp_.path() / "a folder").string() + ": Is a directory (os error 21)"},
    };
    for (const Case& c : cases) {
        auto r = write_export_file(install_.get(), std::nullopt, c.dest, as_bytes("data"));
        ASSERT_FALSE(r) << c.dest;
        EXPECT_EQ(r.error(), c.error);
    }
    // No temporary file is left behind by the failures.
    for (const auto& e : fs::directory_iterator(tmp_.path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
    // The loop above does not descend into folders, so a temporary file made inside the
    // destination folder is looked for here.
    EXPECT_TRUE(fs::is_empty(tmp_.path() / "a folder"));
}

}  // namespace
}  // namespace brundax::app
