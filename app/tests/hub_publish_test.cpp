// project_publish and signing_status on the sample installation against the
// development hub: the not-linked refusal, the account check and key
// registration before a signed build, the unsigned road when no device key can
// be had, and what the signing line reports.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "brundax/app/catalog_commands.hpp"
#include "brundax/app/hub.hpp"
#include "brundax/app/hub_key.hpp"
#include "brundax/app/install.hpp"
#include "brundax/app/project.hpp"
#include "brundax/app/settings.hpp"
#include "brundax/app/signing.hpp"
#include "brundax/devhub/dev_hub.hpp"
#include "brundax/platform/protect.hpp"
#include "brundax/sample/sample_install.hpp"
#include "open_install.hpp"
#include "test_places.hpp"
#include "testkit/install.hpp"

namespace brundax::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Every test starts with a running development hub, an open sample installation and a project
// holding one edit, but with neither a hub key nor a device key. A test adds the keys its case
// needs, publishes, then compares the result with the requests the hub recorded.
class PublishCommand : public testing::PlacesFixture {
protected:
    void SetUp() override {
        PlacesFixture::SetUp();
        ASSERT_TRUE(dev.start());
        // The hub must be running before its address is asked for, and the variables must be set
        // before `install()` puts them into effect.
        env["BRUNDAX_HUB"] = dev.base();
        env["COMPUTERNAME"] = "DESK-7";
        install();
        // The time-outs are not held by the fixture, so TearDown sets them back for the tests that
        // follow.
        hub::set_timeouts({30s, 30s, 30s});

        auto opened = testing::open_written_install(state, tmp / "game");
        ASSERT_TRUE(opened.install);
        const std::uint64_t rifle = *find_tag(*opened.install, "weapon", "objects/weapons/rifle");
        auto project = std::make_shared<Project>();
        project->root = tmp / "project";
        // The name, slug, version and summary return in the request bodies and the result that the
        // tests compare.
        project->meta = Meta{1, "Faster Rifle", "faster-rifle", "0.3.0", "Quicker."};
        fs::create_directories(project->root);
        {
            // The inner block releases the guard before `set_field` is given the same state.
            auto guard = state.work.lock();
            (*guard)->project = project;
        }
        // Gives the project a changed field, so that there is something to build.
        auto r = set_field(state, rifle, "damage", "2");
        ASSERT_TRUE(r) << r.error();
    }
    void TearDown() override {
        hub::set_timeouts({});
        dev.stop();
        PlacesFixture::TearDown();
    }
    // Routes come in the order the hub recorded them, so comparing the list also checks the
    // sequence of calls.
    std::vector<std::string> routes() const {
        std::vector<std::string> out;
        for (const auto& r : dev.requests()) out.push_back(r.route);
        return out;
    }

    devhub::DevHub dev;
    AppState state;
};

TEST_F(PublishCommand, WithoutAKeyNothingHappens) {
    auto r = hub::project_publish(state, "notes");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "not linked to a hub account \u2014 link one from the publish panel first");
    // The loader that does not create is used here, since `load_or_create_signing_key` would
    // itself make the key whose absence is checked.
    EXPECT_FALSE(load_signing_key());
    EXPECT_TRUE(dev.requests().empty());
    EXPECT_FALSE(fs::exists(tmp / "project/build"));
}

TEST_F(PublishCommand, RegistersTheKeyBuildsSignedAndPublishes) {
    ASSERT_TRUE(save_hub_key(dev.issue_key()));
    // A stale author, which the publish must replace with the account the hub reports.
    save_hub_author("old", "someone-else");
    // No device key yet: the signing line has nothing to ask the hub.
    auto before = hub::signing_status();
    EXPECT_EQ(before.fingerprint, std::nullopt);
    EXPECT_EQ(before.registered, std::nullopt);
    EXPECT_EQ(before.label, "DESK-7");
    EXPECT_TRUE(dev.requests().empty());

    // The white space around the notes is deliberate: the release request below carries them
    // trimmed.
    auto r = hub::project_publish(state, "\n Quicker reload. \n");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->slug, "faster-rifle");
    EXPECT_EQ(r->version, "0.3.0");
    EXPECT_EQ(r->status, "published");
    EXPECT_EQ(r->url, dev.base() + "/mods/faster-rifle");
    std::vector<std::string> codes;
    for (const auto& f : r->findings) codes.push_back(f.code);
    EXPECT_EQ(codes, (std::vector<std::string>{"archive.size", "signature.present"}));

    // The account check and the key registration come before anything about the mod. The indexes
    // into `requests` below rest on this order: 1 is the registration, 3 the mod, 4 the release
    // and 5 the archive.
    EXPECT_EQ(routes(), (std::vector<std::string>{
                            "GET /api/v1/account/me", "POST /api/v1/account/signing-keys", "GET /api/v1/mods/{slug}",
                            "POST /api/v1/mods", "POST /api/v1/mods/{slug}/releases",
                            "PUT /api/v1/releases/{id}/archive", "POST /api/v1/releases/{id}/complete"}));
    // No device key existed before the publish, so finding one here shows that publishing created
    // and stored it.
    auto key = load_signing_key();
    ASSERT_TRUE(key);
    const auto requests = dev.requests();
    const json registration = json::parse(requests[1].body);
    EXPECT_EQ(registration["label"], "DESK-7");
    EXPECT_EQ(registration["public_key"], base64_encode(key->public_key()));
    // Base64 writes four characters for each started group of three bytes, so 44 characters are
    // eleven groups, as a 32-byte key gives.
    EXPECT_EQ(registration["public_key"].get<std::string>().size(), 44u);
    // Comparing the raw text fixes the set of members and their order, which a parsed comparison
    // would not do for the order.
    EXPECT_EQ(requests[3].body, R"({"name":"Faster Rifle","slug":"faster-rifle","summary":"Quicker."})");
    EXPECT_EQ(requests[4].body, R"({"changelog_md":"Quicker reload.","channel":"stable","version":"0.3.0"})");
    EXPECT_GT(requests[5].body_size, 100u);
    // The account that was checked is the author now.
    EXPECT_EQ(load_hub_author(), std::make_pair(std::string("u_1001"), std::string("dev-modder")));

    auto after = hub::signing_status();
    // The status is worked out from the stored key and the hub's list, so it must agree with the
    // key loaded above.
    EXPECT_EQ(after.fingerprint, signing_key_fingerprint(*key));
    EXPECT_EQ(after.registered, true);

    // The same version again fails at the release with the hint, after a fresh registration.
    dev.clear_requests();
    auto again = hub::project_publish(state, "");
    ASSERT_FALSE(again);
    // The hint in brackets belongs to the step that failed. The text after the dash is the hub's
    // own reason.
    EXPECT_EQ(again.error(), "creating the release (already published this version? bump it and retry): "
                             "409 Conflict \u2014 version 0.3.0 already exists");
    // A key the hub already knows is sent again on each signed publish, and that repeat must not
    // stop it: the failure comes later, at the release.
    EXPECT_EQ(routes().at(1), "POST /api/v1/account/signing-keys");
}

TEST_F(PublishCommand, AccountFailuresStopBeforeTheBuild) {
    // The hub did not issue this key, so the first request, the account check, is refused and no
    // build folder appears.
    ASSERT_TRUE(save_hub_key("bdx_unknown"));
    auto r = hub::project_publish(state, "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "checking your account: 401 Unauthorized \u2014 invalid or missing key");
    EXPECT_FALSE(fs::exists(tmp / "project/build"));

    // With an issued key the account check passes, so the canned 422 is met one step later, at the
    // registration.
    ASSERT_TRUE(save_hub_key(dev.issue_key()));
    devhub::CannedAnswer refused;
    refused.status = 422;
    refused.body = R"({"error":"bad key"})";
    dev.set_answer("POST /api/v1/account/signing-keys", refused);
    r = hub::project_publish(state, "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "registering the signing key: 422 Unprocessable Content \u2014 bad key");
}

TEST_F(PublishCommand, WithoutADeviceKeyTheArchiveGoesUnsigned) {
    // The hub accepts this key, but `save_hub_key` could not store it once protection fails. It
    // therefore goes into the settings as plain text, where reading still finds it.
    const std::string hub_key = dev.issue_key();
    // An older version's plain key, and a per-user protection that refuses to work.
    testing::write_text(config() / kSettingsFile, json{{"hub_key", hub_key}}.dump());
    testing::write_text(config() / platform::kProtectionKeyFile, std::string(32, 'k'));
    ::chmod((config() / platform::kProtectionKeyFile).c_str(), 0644);
    // Confirms the setup: if a device key could be made, the publish would take the signed road
    // and test something else.
    ASSERT_FALSE(load_or_create_signing_key());

    auto r = hub::project_publish(state, "");
    ASSERT_TRUE(r) << r.error();
    std::vector<std::string> codes;
    for (const auto& f : r->findings) codes.push_back(f.code);
    // Both gaps are findings, not errors: the missing signature, and the empty changelog that
    // comes from the empty notes passed above.
    EXPECT_EQ(codes, (std::vector<std::string>{"archive.size", "signature.missing", "changelog.empty"}));
    EXPECT_EQ(routes().front(), "GET /api/v1/mods/{slug}");  // no account check, no registration
    // The author is saved from the account check, which this road skips, so none is stored.
    EXPECT_EQ(load_hub_author(), std::nullopt);
}

TEST_F(PublishCommand, SigningStatusWithoutHubKeyOrWhenListingFails) {
    // A device key without a hub key: the fingerprint is known locally, but there is no account to
    // ask about it, so no request goes out.
    ASSERT_TRUE(load_or_create_signing_key());
    auto s = hub::signing_status();
    EXPECT_TRUE(s.fingerprint);
    EXPECT_EQ(s.registered, std::nullopt);
    EXPECT_TRUE(dev.requests().empty());

    ASSERT_TRUE(save_hub_key(dev.issue_key()));
    // `registered` has three states. False means the hub answered and its list lacks this key,
    // while no value means that no answer could be had.
    EXPECT_EQ(hub::signing_status().registered, false);
    devhub::CannedAnswer down;
    down.status = 401;
    dev.set_answer("GET /api/v1/account/signing-keys", down);
    // A refused listing must read as unknown. False would claim that the key is not registered,
    // which a 401 does not show.
    EXPECT_EQ(hub::signing_status().registered, std::nullopt);
}

}  // namespace
}  // namespace brundax::app
