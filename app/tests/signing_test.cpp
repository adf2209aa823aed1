// The device signing key (its file, its replacement, its fingerprint) and the
// signed statement, checked byte for byte and with a second Ed25519
// implementation (PyNaCl) through a package.

#include <gtest/gtest.h>

#include <sodium.h>
#include <sys/stat.h>

#include <functional>
#include <regex>
#include <set>

#include "brundax/app/hub_key.hpp"
#include "brundax/app/package.hpp"
#include "brundax/app/signing.hpp"
#include "brundax/platform/files.hpp"
#include "brundax/platform/protect.hpp"
#include "child_process.hpp"
#include "package_check.hpp"
#include "test_places.hpp"

namespace brundax::app {
namespace {

using testing::read_text;

// A view that owns nothing: the text must outlive its use. A temporary works as an argument within
// one full expression, as in bytes(read_text(...)), but not when the span is kept.
std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

class SigningKey : public testing::PlacesFixture {
protected:
    std::filesystem::path key_file() const { return config() / "signing-key.dpapi"; }
    // Writes a properly protected blob around n bytes of value 7, so only the length decides
    // whether the key is usable: 32 loads, other lengths are refused. A failed ASSERT leaves just
    // this helper, and the test that called it goes on.
    void store_plain(std::size_t n) {
        std::vector<unsigned char> plain(n, 7);
        auto blob = dpapi_protect(plain);
        ASSERT_TRUE(blob);
        ASSERT_TRUE(platform::write_file_atomic(key_file(), *blob));
    }
};

TEST_F(SigningKey, MadeOnFirstUseThenLoaded) {
    EXPECT_EQ(signing_key_path(), key_file());
    // Loading alone must not make a key, which the check for the file right after it confirms.
    EXPECT_FALSE(load_signing_key());
    EXPECT_FALSE(std::filesystem::exists(key_file()));

    std::string note;
    auto made = load_or_create_signing_key(&note);
    ASSERT_TRUE(made) << made.error();
    EXPECT_TRUE(note.empty()) << note;  // nothing was there to replace
    struct stat st {};
    ASSERT_EQ(::stat(key_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto again = load_or_create_signing_key();
    ASSERT_TRUE(again);
    // The second call finds the file and loads it, so the fingerprint is that of the first key and
    // not of a newly made one.
    EXPECT_EQ(signing_key_fingerprint(*again), signing_key_fingerprint(*made));
    auto loaded = load_signing_key();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->public_key(), made->public_key());

    // The seed is never stored in the clear: the file is the protected blob,
    // and it unprotects to 32 bytes whose key is the one returned.
    auto plain = dpapi_unprotect(bytes(read_text(key_file())));
    ASSERT_TRUE(plain);
    // The fixed-size span below is built straight from the pointer, so the length has to be
    // certain before it.
    ASSERT_EQ(plain->size(), 32u);
    EXPECT_EQ(DeviceSigningKey::from_seed(std::span<const unsigned char, 32>(plain->data(), 32)).public_key(),
              made->public_key());
    // Looks for the raw 32 seed bytes anywhere in the file, which would catch a blob that merely
    // wraps them.
    EXPECT_EQ(read_text(key_file()).find(std::string(plain->begin(), plain->end())), std::string::npos);
}

TEST_F(SigningKey, WrongLengthFilesAreReplacedAndSaid) {
    // One byte under, one over, and an empty content. Each round overwrites the key that the round
    // before had put in place.
    for (std::size_t n : {31u, 33u, 0u}) {
        store_plain(n);
        // The refusal leaves the file alone: the call below still finds the n bytes and names
        // their count in its note.
        EXPECT_FALSE(load_signing_key()) << n;
        std::string note;
        auto key = load_or_create_signing_key(&note);
        ASSERT_TRUE(key) << key.error();
        EXPECT_NE(note.find("could not be used (the file holds " + std::to_string(n) + " bytes instead of 32)"),
                  std::string::npos)
            << note;
        EXPECT_TRUE(note.starts_with("The device signing key in " + key_file().string())) << note;
        auto loaded = load_signing_key();
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->public_key(), key->public_key());
    }
}

// The file a new key replaces may still be recovered (a chmod, a truncation):
// it is kept beside the new one under a name that says when, and the warning
// says where. A second replacement keeps the first one's file too.
TEST_F(SigningKey, AnUnusableKeyFileIsKeptBesideTheNewOne) {
    struct Case {
        const char* what;
        // Puts the unusable thing at the key path. It runs in the test's own process, before the
        // mode is taken away.
        std::function<void()> spoil;
        bool unreadable;  // the file's mode is then taken away, and it is read by a process that the mode binds
    };
    const Case cases[] = {
        {"one byte too many", [this] { store_plain(33); }, false},
        {"one byte too few", [this] { store_plain(31); }, false},
        {"a folder in its place", [this] { std::filesystem::create_directory(key_file()); }, false},
        {"mode 000", [this] { store_plain(32); }, true},
    };
    // Collected over the whole loop, since the kept files of earlier cases stay in the folder.
    std::set<std::string> kept_names;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // remove_all, because the key path may hold a folder. Only that path is cleared, not the
        // kept files beside it.
        std::filesystem::remove_all(key_file());
        c.spoil();
        const bool folder = std::filesystem::is_directory(key_file());
        // Its bytes are taken while this test's user may still read them, whoever that is.
        const std::string before = folder ? std::string() : read_text(key_file());
        // An empty read would make the later comparison of old and kept bytes meaningless.
        ASSERT_TRUE(folder || !before.empty());
        if (c.unreadable) {
            ASSERT_EQ(::chmod(key_file().c_str(), 0), 0);
        }
        std::string note;
        if (c.unreadable) {
            // Mode 000 does not stop the superuser, so the call runs in a child without that
            // privilege. The child's memory is its own, so the note travels back as the returned
            // text.
            auto got = testing::in_child(testing::drop_file_privileges, [] {
                std::string n;
                return load_or_create_signing_key(&n) ? n : std::string("no key");
            });
            ASSERT_TRUE(got);
            note = *got;
        } else {
            auto key = load_or_create_signing_key(&note);
            ASSERT_TRUE(key) << key.error();
        }
        EXPECT_TRUE(note.starts_with("The device signing key in " + key_file().string() + " could not be used (")) << note;
        const std::string said = "the old file is kept as ";
        const std::size_t at = note.find(said);
        ASSERT_NE(at, std::string::npos) << note;
        // The path lies between the phrase, which is 24 characters, and the next semicolon. With
        // the phrase at 100 and the semicolon at 180, it starts at 124 and is 180 - 100 - 24 = 56
        // long. A semicolon in the folder's own path would cut it short.
        const std::filesystem::path kept = note.substr(at + said.size(), note.find(';', at) - at - said.size());
        EXPECT_EQ(kept.parent_path(), config());
        // The name carries a UTC time to the second. The optional number keeps names apart when
        // replacements fall in the same second, as they can in this quick loop.
        EXPECT_TRUE(std::regex_match(kept.filename().string(),
                                     std::regex(R"(signing-key\.dpapi\.unusable-\d{8}T\d{6}Z(-\d+)?)")))
            << kept;
        // insert reports false for a name seen before, which would mean that one kept file took
        // the place of another.
        EXPECT_TRUE(kept_names.insert(kept.filename().string()).second) << "an earlier kept file was overwritten";
        if (folder) {
            // A folder is moved aside as it is; it has no bytes to compare.
            EXPECT_TRUE(std::filesystem::is_directory(kept));
        } else {
            ::chmod(kept.c_str(), 0600);
            // The mode moves along with the file, so read access is restored just above before the
            // bytes are compared.
            EXPECT_EQ(read_text(kept), before);
        }
        EXPECT_TRUE(load_signing_key()) << "the new key is in place";
    }
    // Each comparison adds 0 or 1, so this counts the kept names. One per case means that none was
    // lost on the way.
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(config()))
        files += e.path().filename().string().starts_with("signing-key.dpapi.unusable-");
    EXPECT_EQ(files, std::size(cases));

    // A usable key, or none at all, is not moved anywhere.
    std::string note;
    // The last case left a good key behind, so this call loads it and has nothing to report.
    ASSERT_TRUE(load_or_create_signing_key(&note));
    EXPECT_TRUE(note.empty()) << note;
    // With no file at all a key is simply made; there is nothing to keep, so the count below must
    // not change.
    std::filesystem::remove(key_file());
    ASSERT_TRUE(load_or_create_signing_key(&note));
    EXPECT_TRUE(note.empty()) << note;
    files = 0;
    for (const auto& e : std::filesystem::directory_iterator(config()))
        files += e.path().filename().string().starts_with("signing-key.dpapi.unusable-");
    EXPECT_EQ(files, std::size(cases));
}

TEST_F(SigningKey, FailedProtectionLeavesTheFileAsItWas) {
    auto first = load_or_create_signing_key();
    ASSERT_TRUE(first);
    const std::string before = read_text(key_file());
    // Spoil the per-user protection key: unprotect and protect both refuse it.
    ::chmod((config() / platform::kProtectionKeyFile).c_str(), 0644);
    EXPECT_FALSE(load_signing_key());
    // The old blob cannot be opened and a new seed cannot be protected, so the call fails. The
    // comparison below shows that the file is still at its path with the same bytes.
    auto second = load_or_create_signing_key();
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().starts_with("DPAPI protect failed: ")) << second.error();
    EXPECT_EQ(read_text(key_file()), before);
}

// When the new key cannot be written (a full disk, here a file-size limit that
// binds root too), the unusable file is put back where it was: the key file is
// not lost, and nothing is left kept beside it.
TEST_F(SigningKey, ANewKeyThatCannotBeWrittenLeavesTheOldFileInPlace) {
    store_plain(33);
    const std::string before = read_text(key_file());
    // Guards the comparison at the end: two failed reads would otherwise pass as equal.
    ASSERT_FALSE(before.empty());
    // The limit holds in the child only, so the test itself can go on writing files. The child
    // returns the error text, or a marker word if the write went through after all.
    const auto got = testing::in_child(testing::file_size_limit(8), [] {
        auto key = load_or_create_signing_key();
        return key ? std::string("written") : key.error();
    });
    ASSERT_TRUE(got);
    EXPECT_NE(*got, "written");
    EXPECT_EQ(read_text(key_file()), before);
    for (const auto& e : std::filesystem::directory_iterator(config()))
        EXPECT_FALSE(e.path().filename().string().starts_with("signing-key.dpapi.unusable-")) << e.path();
}

TEST_F(SigningKey, NoConfigFolder) {
    places.config_dir.reset();
    install();
    EXPECT_EQ(signing_key_path(), std::nullopt);
    EXPECT_FALSE(load_signing_key());
    auto r = load_or_create_signing_key();
    ASSERT_FALSE(r);
    // The reason is given as an error text, not as an empty key, so a caller can tell this apart
    // from a failed protection.
    EXPECT_EQ(r.error(), "no config directory");
}

TEST(SigningFingerprint, IsTheHashOfThePublicKey) {
    std::array<unsigned char, 32> seed{};
    // The bytes 0 to 31, a fixed seed with no repeated byte, so that the key is the same on each
    // run.
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<unsigned char>(i);
    auto key = DeviceSigningKey::from_seed(seed);
    const std::string fp = signing_key_fingerprint(key);
    EXPECT_EQ(fp, sha256_hex(key.public_key()));
    // Rules out hashing the seed, which has the same 32 bytes of length and would pass the checks
    // on form below.
    EXPECT_NE(fp, sha256_hex(seed));
    EXPECT_EQ(fp.size(), 64u);
    EXPECT_EQ(fp.find_first_not_of("0123456789abcdef"), std::string::npos);
    // RFC 8032, test 1: the seed 9d61b1… gives the public key d75a98….
    const std::string rfc_seed_hex = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
    std::array<unsigned char, 32> rfc{};
    // With no end pointer given, sodium_hex2bin fails unless it consumes the whole text, so 0
    // means that the seed was read in full.
    ASSERT_EQ(sodium_hex2bin(rfc.data(), rfc.size(), rfc_seed_hex.data(), rfc_seed_hex.size(), nullptr, nullptr,
                             nullptr),
              0);
    auto k = DeviceSigningKey::from_seed(rfc);
    EXPECT_EQ(testing::hex_of({reinterpret_cast<const char*>(k.public_key().data()), 32}),
              "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
}

TEST(SignedStatement, FilesMapSortedWithoutSignatureAndDuplicatesRefused) {
    // Deliberately out of order, with an empty member and an earlier signature.json among them.
    std::vector<PackageMember> members = {
        {"content/a.utoc", bytes("u")}, {"brundax.json", bytes("{}")}, {"docs/README.md", bytes("")},
        {"signature.json", bytes("old")}};
    // The signature file is left out because it carries the signature made over this very map.
    auto files = hash_package_files(members);
    ASSERT_TRUE(files);
    std::vector<std::string> keys;
    for (const auto& [k, v] : *files) keys.push_back(k);
    // The map iterates in byte order of the names, which makes the statement independent of the
    // order of the members.
    EXPECT_EQ(keys, (std::vector<std::string>{"brundax.json", "content/a.utoc", "docs/README.md"}));
    // The SHA-256 digest of no bytes: an empty member is still listed, with a proper digest.
    EXPECT_EQ(files->at("docs/README.md"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    // Two members of one name would need two digests under one key, so the whole call is refused
    // and the name is given.
    members.push_back({"brundax.json", bytes("again")});
    auto dup = hash_package_files(members);
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error(), "duplicate archive member brundax.json");
}

TEST(SignedStatement, CompactFormAndEscaping) {
    const std::map<std::string, std::string> none;
    // A missing author is written as null and an empty map as {}, so the members of the statement
    // stay the same in both cases.
    EXPECT_EQ(mod_statement_json("s", "1.0.0", std::nullopt, "ff", "2026-06-26T12:00:00Z", none),
              R"({"schema_version":1,"slug":"s","version":"1.0.0","author":null,"key_fingerprint":"ff",)"
              R"("signed_at":"2026-06-26T12:00:00Z","files":{}})");
    // Capital B sorts before a, being 0x42 against 0x61. The slash and the letters outside ASCII
    // are not escaped; the quote and the backslash are.
    EXPECT_EQ(mod_statement_json("s", "v", HubAuthor{"7", "ünï/\"q\"\\"}, "f", "t", {{"a", "b"}, {"B", "c"}}),
              R"({"schema_version":1,"slug":"s","version":"v","author":{"id":"7","username":"ünï/\"q\"\\"},)"
              R"("key_fingerprint":"f","signed_at":"t","files":{"B":"c","a":"b"}})");
    EXPECT_EQ(json_quote(std::string("\b\t\n\f\r\x01\x1f\x7f", 8)), "\"\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\"");
}

TEST(SignedStatement, EnvelopeLayout) {
    std::array<unsigned char, 32> seed{};
    seed.fill(3);
    auto key = DeviceSigningKey::from_seed(seed);
    std::vector<PackageMember> members = {{"brundax.json", bytes("{}")}};
    auto env = sign_mod_statement(key, "slug", "1.0.0", std::nullopt, "2026-06-26T12:00:00Z", members);
    ASSERT_TRUE(env) << env.error();
    // The statement is rebuilt from the same parts through the public helpers, so the envelope is
    // checked against what they give.
    const std::string statement = mod_statement_json("slug", "1.0.0", std::nullopt, signing_key_fingerprint(key),
                                                     "2026-06-26T12:00:00Z", *hash_package_files(members));
    // The marker spelled out: a published package is signed over these 25 bytes.
    std::string message("brundax-mod-statement-v1\0", 25);
    EXPECT_EQ(kStatementMarker, message);
    message += statement;
    // The payload is the statement alone, while the signature covers marker and statement
    // together. The payload_type member spells the marker without its zero byte.
    const std::string expected = "{\n  \"schema_version\": 1,\n  \"payload_type\": \"brundax-mod-statement-v1\",\n"
                                 "  \"payload\": \"" + base64_encode(bytes(statement)) + "\",\n" +
                                 "  \"public_key\": \"" + base64_encode(key.public_key()) + "\",\n" +
                                 "  \"signature\": \"" + base64_encode(key.sign(bytes(message))) + "\"\n}";
    EXPECT_EQ(*env, expected);
    // Base64 gives 4 characters for each 3 bytes begun: 32 bytes make 11 groups or 44 characters,
    // and the 64 of a signature make 22 groups or 88.
    EXPECT_EQ(base64_encode(key.public_key()).size(), 44u);
    EXPECT_EQ(base64_encode(key.sign(bytes(message))).size(), 88u);
    EXPECT_EQ(kStatementMarker.size(), 25u);
    // Deterministic: the same statement and key sign the same.
    EXPECT_EQ(*sign_mod_statement(key, "slug", "1.0.0", std::nullopt, "2026-06-26T12:00:00Z", members), *env);
}

// A second implementation of Ed25519 and SHA-256 confirms the signature and the digests.
TEST_F(SigningKey, PackageSignatureVerifiesIndependently) {
    auto key = load_or_create_signing_key();
    ASSERT_TRUE(key);
    // Named strings, since the container below only holds views of them and they must live until
    // the package is written.
    const std::string utoc(1000, 'u'), ucas(5000, 'c');
    PackageContainer c{"mod_P", bytes(utoc), bytes(ucas)};
    Meta meta{1, "Mod \"one\"", "mod", "1.2.3", "sum"};
    SigningInput in{&*key, HubAuthor{"42", "maker"}};
    const auto archive = tmp / "mod-1.2.3.brundax";
    // The last argument is the signing time in Unix seconds; 1782475200 is the
    // 2026-06-26T12:00:00Z expected in the statement further down.
    auto size = write_mod_package_at(archive, meta, std::span(&c, 1), std::nullopt, &in, 1782475200);
    ASSERT_TRUE(size) << size.error();
    auto found = testing::check_package(archive);
    // Without the Python helper the result is no object and the test fails with this hint instead
    // of being skipped.
    ASSERT_TRUE(found.is_object()) << "python3 with PyNaCl is needed (python3-nacl)";
    const auto& sig = found["signature"];
    ASSERT_TRUE(sig.is_object());
    EXPECT_TRUE(sig["with_marker"].get<bool>());
    // The signature must fail over the bare statement; if it held there too, the marker would not
    // be part of what is signed.
    EXPECT_FALSE(sig["statement_alone"].get<bool>());
    EXPECT_TRUE(sig["digests_ok"].get<bool>());
    // Checks the other direction from the digests: a member that the statement does not name would
    // show up here.
    EXPECT_TRUE(sig["files_cover_members"].get<bool>());
    EXPECT_TRUE(sig["fingerprint_ok"].get<bool>());
    const std::string stmt = sig["statement"];
    EXPECT_NE(stmt.find(R"("author":{"id":"42","username":"maker"})"), std::string::npos) << stmt;
    EXPECT_NE(stmt.find(R"("signed_at":"2026-06-26T12:00:00Z")"), std::string::npos) << stmt;
    EXPECT_NE(stmt.find(R"("slug":"mod","version":"1.2.3")"), std::string::npos) << stmt;
}

}  // namespace
}  // namespace brundax::app
