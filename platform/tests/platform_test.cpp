// Platform services: file replacement, error texts, the user's places and the
// per-user secret protection.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "brundax/platform/files.hpp"
#include "brundax/platform/places.hpp"
#include "brundax/platform/protect.hpp"
#include "temp_dir_test.hpp"

namespace brundax::platform {
namespace {

namespace fs = std::filesystem;

class Tmp : public TempDirTest {
protected:
    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static std::span<const unsigned char> bytes(std::string_view s) {
        return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
    }
    static unsigned mode_of(const fs::path& p) {
        struct stat st {};
        return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFF;
    }
};

TEST(ErrorText, OsErrorForm) {
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(path_error_text("/x/y", EACCES), "/x/y: Permission denied (os error 13)");
}

using Files = Tmp;

TEST_F(Files, AtomicWriteReplacesWholeFileWithMode) {
    const fs::path f = dir / "a.json";
    ASSERT_TRUE(write_file_atomic(f, bytes("first, longer content")));
    ASSERT_TRUE(write_file_atomic(f, bytes("second")));
    EXPECT_EQ(slurp(f), "second");
    EXPECT_EQ(mode_of(f), 0600u);
    ASSERT_TRUE(write_file_atomic(dir / "b", bytes(""), 0644));
    EXPECT_EQ(mode_of(dir / "b"), 0644u);
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++n;
    EXPECT_EQ(n, 2u);  // no temporary left behind
}

// The temporary file is named after the target, but never longer than a
// name may be: targets whose names come near the limit are written too.
TEST_F(Files, AtomicWriteTakesNamesUpToTheLimit) {
    std::string accented;
    for (int i = 0; i < 127; ++i) accented += "\xC3\xA9";  // 254 bytes of two-byte characters
    const std::string names[] = {std::string(246, 'n') + ".png", std::string(255, 'n'), accented};
    for (const std::string& name : names) {
        SCOPED_TRACE(name.size());
        const fs::path f = dir / name;
        auto r = write_file_atomic(f, bytes("long"));
        ASSERT_TRUE(r) << r.error();
        ASSERT_TRUE(write_file_atomic(f, bytes("longer")));
        EXPECT_EQ(slurp(f), "longer");
        std::size_t n = 0;
        for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++n;
        EXPECT_EQ(n, 1u);  // no temporary left behind
        fs::remove(f);
    }
}

TEST_F(Files, AtomicWriteFailureNamesTheTargetAndLeavesNothing) {
    const fs::path f = dir / "missing-folder" / "a.json";
    auto r = write_file_atomic(f, bytes("x"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), f.string() + ": No such file or directory (os error 2)");
    fs::create_directory(dir / "target-is-a-folder");
    fs::create_directory(dir / "target-is-a-folder" / "inside");
    auto r2 = write_file_atomic(dir / "target-is-a-folder", bytes("x"));
    ASSERT_FALSE(r2);
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++n;
    EXPECT_EQ(n, 1u);
}

TEST_F(Files, ReadFile) {
    ASSERT_TRUE(write_file_atomic(dir / "f", bytes(std::string("a\0b", 3))));
    EXPECT_EQ(*read_file(dir / "f"), std::string("a\0b", 3));
    EXPECT_EQ(read_file(dir / "nope").error(), (dir / "nope").string() + ": No such file or directory (os error 2)");
    EXPECT_FALSE(read_file(dir));
}

TEST_F(Files, PrivateDirIsCreatedAndTightened) {
    ASSERT_TRUE(ensure_private_dir(dir / "a" / "b" / "BRUNDAX"));
    EXPECT_EQ(mode_of(dir / "a" / "b" / "BRUNDAX"), 0700u);
    fs::create_directory(dir / "open");
    ::chmod((dir / "open").c_str(), 0755);
    ASSERT_TRUE(ensure_private_dir(dir / "open"));
    EXPECT_EQ(mode_of(dir / "open"), 0700u);
    std::ofstream(dir / "file") << "x";
    EXPECT_FALSE(ensure_private_dir(dir / "file"));
    ::chmod((dir / "open").c_str(), 0755);
    fs::create_directory_symlink(dir / "open", dir / "link");
    EXPECT_TRUE(ensure_private_dir(dir / "link"));
    EXPECT_EQ(mode_of(dir / "open"), 0700u);
    fs::create_symlink(dir / "file", dir / "file-link");
    EXPECT_FALSE(ensure_private_dir(dir / "file-link"));
}

TEST(PlacesParsing, MountPoints) {
    const std::string mounts =
        "proc /proc proc rw 0 0\n"
        "/dev/sda2 / ext4 rw 0 0\n"
        "tmpfs /run tmpfs rw 0 0\n"
        "/dev/sdb1 /mnt/Game\\040Drive ntfs3 rw 0 0\n"
        "/dev/sdc1 /media/u/USB fuseblk rw 0 0\n"
        "/dev/sda2 / ext4 rw 0 0\n"
        "short line\n"
        "pool/home /home zfs rw 0 0";
    EXPECT_EQ(parse_mount_points(mounts),
              (std::vector<fs::path>{"/", "/mnt/Game Drive", "/media/u/USB", "/home"}));
}

TEST(PlacesParsing, UserDirs) {
    const std::string text =
        "# comment\n"
        "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
        "XDG_DOWNLOAD_DIR=\"/data/dl\"\r\n"
        "XDG_MUSIC_DIR=\"$HOME/Music\"\n";
    UserDirs d = parse_user_dirs(text, "/home/u");
    EXPECT_EQ(d.desktop, fs::path("/home/u/Schreibtisch"));
    EXPECT_EQ(d.downloads, fs::path("/data/dl"));
    // A folder set to the home itself, or written without quotes, counts as unset.
    UserDirs none = parse_user_dirs("XDG_DOWNLOAD_DIR=\"$HOME/\"\nXDG_DESKTOP_DIR=$HOME/Desktop\n", "/home/u");
    EXPECT_EQ(none.downloads, std::nullopt);
    EXPECT_EQ(none.desktop, std::nullopt);
    EXPECT_EQ(parse_user_dirs("XDG_DOWNLOAD_DIR=\"/home/u\"\n", "/home/u").downloads, std::nullopt);
}

using Protect = Tmp;

TEST_F(Protect, RoundTripCreatesAPrivateKeyOnce) {
    const fs::path keys = dir / "cfg" / "BRUNDAX";
    SecretBoxProtector p(keys);
    auto blob = p.protect(bytes("hub-secret"));
    ASSERT_TRUE(blob) << blob.error();
    EXPECT_EQ(mode_of(keys), 0700u);
    EXPECT_EQ(mode_of(keys / kProtectionKeyFile), 0600u);
    EXPECT_EQ(fs::file_size(keys / kProtectionKeyFile), 32u);
    const std::string key_before = slurp(keys / kProtectionKeyFile);
    EXPECT_EQ(std::string(blob->begin(), blob->end()).find("hub-secret"), std::string::npos);

    auto plain = SecretBoxProtector(keys).unprotect(*blob);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(std::string(plain->begin(), plain->end()), "hub-secret");
    // A second protection reuses the key and gives a different blob (fresh nonce).
    auto again = p.protect(bytes("hub-secret"));
    ASSERT_TRUE(again);
    EXPECT_NE(*again, *blob);
    EXPECT_EQ(slurp(keys / kProtectionKeyFile), key_before);
    auto empty = p.protect({});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(p.unprotect(*empty)->empty());
}

TEST_F(Protect, ForeignDamagedOrMissingBlobsAreRefused) {
    SecretBoxProtector mine(dir / "mine"), other(dir / "other");
    auto blob = mine.protect(bytes("secret"));
    ASSERT_TRUE(blob);
    ASSERT_TRUE(other.protect(bytes("x")));
    const std::string prefix = kUnprotectFailed;
    auto foreign = other.unprotect(*blob);
    ASSERT_FALSE(foreign);
    EXPECT_TRUE(foreign.error().starts_with(prefix)) << foreign.error();

    std::vector<unsigned char> damaged = *blob;
    damaged.back() ^= 1;
    EXPECT_FALSE(mine.unprotect(damaged));
    EXPECT_FALSE(mine.unprotect(std::span(blob->data(), 10)));
    EXPECT_FALSE(mine.unprotect({}));

    // unprotect never creates a key.
    auto none = SecretBoxProtector(dir / "fresh").unprotect(*blob);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), prefix + (dir / "fresh" / kProtectionKeyFile).string() +
                                ": No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(dir / "fresh"));
}

TEST_F(Protect, KeyFilesThatAreNotPrivateAreRefused) {
    const fs::path keys = dir / "k";
    SecretBoxProtector p(keys);
    auto blob = p.protect(bytes("secret"));
    ASSERT_TRUE(blob);
    const fs::path key = keys / kProtectionKeyFile;
    const std::string good = slurp(key);
    const std::string refused = std::string(kProtectFailed) + key.string() +
                                ": the key file must be a regular file owned by this user with mode 0600";

    struct Case {
        const char* what;
        std::function<void()> make;
        std::string want;  // the protect error
    };
    const Case cases[] = {
        {"group-readable", [&] { ::chmod(key.c_str(), 0640); }, refused},
        {"world-readable", [&] { ::chmod(key.c_str(), 0604); }, refused},
        {"a link to a private key",
         [&] {
             std::ofstream(dir / "elsewhere", std::ios::binary) << good;
             ::chmod((dir / "elsewhere").c_str(), 0600);
             fs::remove(key);
             fs::create_symlink(dir / "elsewhere", key);
         },
         std::string(kProtectFailed) + key.string() + ": the key file is a link, which is refused"},
        {"a folder",
         [&] {
             fs::remove(key);
             fs::create_directory(key);
             ::chmod(key.c_str(), 0700);
         },
         refused},
        {"short",
         [&] {
             std::ofstream(key, std::ios::binary | std::ios::trunc) << "short";
             ::chmod(key.c_str(), 0600);
         },
         std::string(kProtectFailed) + key.string() + ": the key file is damaged"},
    };
    for (const auto& c : cases) {
        fs::remove_all(key);
        std::ofstream(key, std::ios::binary) << good;
        ::chmod(key.c_str(), 0600);
        c.make();
        auto r = p.protect(bytes("x"));
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.want) << c.what;
        auto u = p.unprotect(*blob);
        ASSERT_FALSE(u) << c.what;
        EXPECT_TRUE(u.error().starts_with(kUnprotectFailed)) << c.what;
    }
}

// The rule a key file is held to, for any user: owned by another user, or
// open to the group or others, or not a regular file, it is refused.
TEST_F(Protect, AKeyFileMustBeARegularFileOfItsUserAlone) {
    const uid_t me = 1000;
    struct Case {
        mode_t mode;
        uid_t owner;
        bool ok;
    };
    const Case cases[] = {
        {S_IFREG | 0600, me, true},      {S_IFREG | 0400, me, true},      {S_IFREG | 0700, me, true},
        {S_IFREG | 0600, me + 1, false}, {S_IFREG | 0600, 0, false},      {S_IFREG | 0640, me, false},
        {S_IFREG | 0604, me, false},     {S_IFREG | 0610, me, false},     {S_IFREG | 0601, me, false},
        {S_IFDIR | 0700, me, false},     {S_IFLNK | 0600, me, false},     {S_IFIFO | 0600, me, false},
    };
    for (const Case& c : cases) {
        struct stat st {};
        st.st_mode = c.mode;
        st.st_uid = c.owner;
        EXPECT_EQ(key_file_is_private(st, me), c.ok) << std::oct << c.mode << std::dec << " of " << c.owner;
    }
}

// A key file given to another user is refused by protect(). Giving a file away
// takes root; run by another user this part says so and checks no more than
// the rule above (which the key's loader applies with this user's id).
TEST_F(Protect, KeyOwnedBySomeoneElseIsRefused) {
    SecretBoxProtector p(dir / "k");
    ASSERT_TRUE(p.protect(bytes("x")));
    // Giving a file away takes root with the capability to do it (not a user, not root without it).
    if (::chown((dir / "k" / kProtectionKeyFile).c_str(), 65534, 65534) != 0) {
        ASSERT_EQ(errno, EPERM);
        std::cout << "[   NOTE   ] giving the key file away needs root: only its rule was checked, "
                     "by Protect.AKeyFileMustBeARegularFileOfItsUserAlone\n";
        RecordProperty("given_away", "not tried: needs root");
        return;
    }
    EXPECT_FALSE(p.protect(bytes("x")));
}

}  // namespace
}  // namespace brundax::platform
