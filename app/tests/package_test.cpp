// The mod package as Python's zipfile reads it: members, order, method, mode,
// one DOS time, no ZIP64 records, the manifest's exact bytes, and what a failed
// write leaves behind.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "brundax/app/package.hpp"
#include "package_check.hpp"
#include "test_places.hpp"

namespace brundax::app {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Writes packages with write_mod_package_at and reads them back through check_package, so the
// archive is judged by a ZIP reader that shares no code with the writer. The manifest text and the
// DOS time conversion are also checked directly, without an archive. The time is passed in as
// kNoon, which makes the stored stamps predictable. This helper views a string without copying it,
// so the string must outlive the PackageContainer built on it.
std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Keeps the order in which the checker lists the members, so comparing the result with a vector
// tests order as well as presence.
std::vector<std::string> member_names(const nlohmann::json& found) {
    std::vector<std::string> names;
    for (const auto& m : found["members"]) names.push_back(m["name"]);
    return names;
}

// The second is odd because DOS time counts in steps of two seconds, so the rounding down is
// exercised too.
constexpr std::time_t kNoon = 1782475201;  // 2026-06-26T12:00:01Z: stored as 12:00:00

TEST(ModManifest, ExactBytes) {
    // The third field, faster-pistol, does not appear in the manifest, and an empty summary leaves
    // its key out altogether.
    EXPECT_EQ(mod_manifest_json(Meta{1, "Faster Pistol", "faster-pistol", "0.1.0", ""}),
              "{\n  \"schema_version\": 1,\n  \"name\": \"Faster Pistol\",\n  \"version\": \"0.1.0\",\n"
              "  \"type\": \"content\"\n}");
    // The manifest says schema_version 1 although the Meta holds 7: the number is not copied from
    // it. Letters outside ASCII stay as they are, while quotes are escaped.
    EXPECT_EQ(mod_manifest_json(Meta{7, "Ünï \"q\"", "s", "1", "x"}),
              "{\n  \"schema_version\": 1,\n  \"name\": \"Ünï \\\"q\\\"\",\n  \"version\": \"1\",\n"
              "  \"type\": \"content\",\n  \"summary\": \"x\"\n}");
}

TEST(ModPackage, TimeStamps) {
    EXPECT_EQ(rfc3339_utc(kNoon), "2026-06-26T12:00:01Z");
    DosTime d = dos_time_utc(kNoon);
    // Years since 1980 start at bit 9, the month at bit 5, and the day fills the low five bits:
    // 46, 6 and 26 give 23770.
    EXPECT_EQ(d.date, ((2026 - 1980) << 9) | (6 << 5) | 26);
    // The hour starts at bit 11 and the low five bits hold half the seconds, so one second becomes
    // 0.
    EXPECT_EQ(d.time, (12 << 11) | 0);
    // DOS dates begin in 1980; one second earlier is clamped to 1 January 1980, midnight, rather
    // than wrapping to a negative year.
    DosTime early = dos_time_utc(315532799);  // 1979-12-31T23:59:59Z
    EXPECT_EQ(early.date, (1 << 5) | 1);
    EXPECT_EQ(early.time, 0);
}

TEST(ModPackage, UnsignedMembersAndSettings) {
    TempDir tmp;
    const std::string utoc(3000, 't'), ucas(70000, 'c'), utoc2 = "2", ucas2 = "22";
    std::vector<PackageContainer> cs = {{"mod_P", bytes(utoc), bytes(ucas)}, {"mod-2_P", bytes(utoc2), bytes(ucas2)}};
    write_text(tmp / "README.md", "# Mod\n");
    const auto archive = tmp / "build/mod-0.1.0.brundax";
    // The writer does not create missing folders, so the parent has to exist first.
    std::filesystem::create_directories(archive.parent_path());
    Meta meta{1, "Mod", "mod", "0.1.0", ""};
    auto size = write_mod_package_at(archive, meta, cs, tmp / "README.md", nullptr, kNoon);
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ(*size, std::filesystem::file_size(archive));
    struct stat st {};
    ASSERT_EQ(::stat(archive.c_str(), &st), 0);
    // These are the permissions of the archive on disk, separate from the modes stored for its
    // members, checked below.
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    auto found = testing::check_package(archive);
    ASSERT_TRUE(found.is_object());
    // Python's testzip names the first damaged member; null means that it found none.
    EXPECT_TRUE(found["testzip"].is_null());
    EXPECT_EQ(member_names(found),
              (std::vector<std::string>{"brundax.json", "content/mod_P.utoc", "content/mod_P.ucas",
                                        "content/mod-2_P.utoc", "content/mod-2_P.ucas", "docs/README.md"}));
    for (const auto& m : found["members"]) {
        EXPECT_EQ(m["method"], 8) << m;  // Deflate
        EXPECT_EQ(m["mode"], 0644) << m;
        EXPECT_EQ(m["type"], 010) << m;  // a regular file
        EXPECT_EQ(m["system"], 3) << m;  // Unix
        EXPECT_EQ(m["date_time"], (std::vector<int>{2026, 6, 26, 12, 0, 0})) << m;
        EXPECT_FALSE(m["zip64"].get<bool>()) << m;
    }
    // Member 2 is content/mod_P.ucas. Its size is past 65535, so a length cut to 16 bits would
    // show here as 4464.
    EXPECT_EQ(found["members"][2]["size"], 70000);
    EXPECT_TRUE(found["signature"].is_null());
}

TEST(ModPackage, MissingReadmeIsLeftOut) {
    TempDir tmp;
    const std::string u = "u", c = "c";
    PackageContainer one{"x_P", bytes(u), bytes(c)};
    const auto archive = tmp / "x-1.brundax";
    // The README path is given but no such file was written; the write succeeds all the same.
    ASSERT_TRUE(write_mod_package_at(archive, Meta{1, "X", "x", "1", ""}, std::span(&one, 1), tmp / "README.md",
                                     nullptr, kNoon));
    auto found = testing::check_package(archive);
    ASSERT_TRUE(found.is_object());
    EXPECT_EQ(member_names(found), (std::vector<std::string>{"brundax.json", "content/x_P.utoc", "content/x_P.ucas"}));
}

TEST(ModPackage, SignedEndsWithSignatureAndFailedSigningWritesNothing) {
    TempDir tmp;
    std::array<unsigned char, 32> seed{};
    auto key = DeviceSigningKey::from_seed(seed);
    // Holds the key by address, so the key must live through every write that uses this input.
    SigningInput in{&key, std::nullopt};
    const std::string u = "u", c = "c";
    const auto archive = tmp / "x-1.brundax";
    PackageContainer one{"x_P", bytes(u), bytes(c)};
    ASSERT_TRUE(write_mod_package_at(archive, Meta{1, "X", "x", "1", ""}, std::span(&one, 1), std::nullopt, &in, kNoon));
    auto found = testing::check_package(archive);
    ASSERT_TRUE(found.is_object());
    EXPECT_EQ(member_names(found), (std::vector<std::string>{"brundax.json", "content/x_P.utoc", "content/x_P.ucas",
                                                             "signature.json"}));
    const std::string good = read_text(archive);

    // Two containers of one name make two members of one path: signing refuses
    // them, and the earlier archive stays as it was.
    std::vector<PackageContainer> twice = {one, one};
    auto r = write_mod_package_at(archive, Meta{1, "X", "x", "1", ""}, twice, std::nullopt, &in, kNoon);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "duplicate archive member content/x_P.utoc");
    // The failed write aimed at this same path, so equal bytes show that the target is not touched
    // until the new archive is complete.
    EXPECT_EQ(read_text(archive), good);
    const auto fresh = tmp / "fresh.brundax";
    // The same refusal with no earlier archive in place: no file may appear.
    EXPECT_FALSE(write_mod_package_at(fresh, Meta{1, "X", "x", "1", ""}, twice, std::nullopt, &in, kNoon));
    EXPECT_FALSE(std::filesystem::exists(fresh));
}

TEST(ModPackage, UnwritableFolderLeavesNoPartialFile) {
    TempDir tmp;
    const std::string u = "u", c = "c";
    PackageContainer one{"x_P", bytes(u), bytes(c)};
    const auto archive = tmp / "missing/x-1.brundax";
    auto r = write_mod_package_at(archive, Meta{1, "X", "x", "1", ""}, std::span(&one, 1), std::nullopt, nullptr, kNoon);
    ASSERT_FALSE(r);
    // The error names the archive asked for and ends with the system's error number; the wording
    // between them is not pinned.
    EXPECT_TRUE(r.error().starts_with(archive.string() + ": ")) << r.error();
    EXPECT_TRUE(r.error().ends_with(")")) << r.error();  // "(os error N)"
}

}  // namespace
}  // namespace brundax::app
