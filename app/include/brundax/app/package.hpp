#pragma once
// The mod package: one ZIP archive "{slug}-{version}.brundax" holding the
// manifest brundax.json, the built containers under content/, the project's
// README under docs/ and, when signed, signature.json as the last member.
//
// Every member is Deflate-compressed at level 6, carries Unix mode 0644 and the
// same modification time (the current UTC time as a DOS date and time, taken
// once), and gets ZIP64 records only where its sizes or offsets need them. The
// archive is assembled in memory and written under a temporary name in the
// same folder, then renamed into place, so a failed write never leaves a
// partial archive where the last good one was.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "brundax/app/records.hpp"
#include "brundax/app/signing.hpp"
#include "brundax/expected.hpp"

namespace brundax::app {

// One built container as the package stores it.
struct PackageContainer {
    std::string name;
    std::span<const std::uint8_t> utoc;
    std::span<const std::uint8_t> ucas;
};

// What signing a package needs: the device key and the hub author it is attributed to.
struct SigningInput {
    const DeviceSigningKey* key = nullptr;
    std::optional<HubAuthor> author;
};

// brundax.json: schema_version, name, version, type "content" and, when not
// empty, summary; two-space indent, no line feed after the closing brace.
std::string mod_manifest_json(const Meta& meta);

// The DOS date and time of a UTC time (two-second resolution), or
// 1980-01-01 00:00:00 when the year lies outside 1980..2107.
struct DosTime {
    std::uint16_t date = 0;
    std::uint16_t time = 0;
};
DosTime dos_time_utc(std::time_t t);

// RFC 3339 UTC text to the whole second: "2026-06-26T12:00:00Z".
std::string rfc3339_utc(std::time_t t);

// The package's bytes, with `readme` as docs/README.md when given. Errors: the
// signing error, "{archive}: {reason}" for the assembly.
Expected<std::vector<unsigned char>, std::string> mod_package_bytes(const std::filesystem::path& archive,
                                                                   const Meta& meta,
                                                                   std::span<const PackageContainer> containers,
                                                                   const std::optional<std::string>& readme,
                                                                   const SigningInput* signing, std::time_t now);

// Writes the package and returns its size as the file system reports it.
// Errors: the signing error (no file is written), "{archive}: {reason}".
Expected<std::uint64_t, std::string> write_mod_package(const std::filesystem::path& archive, const Meta& meta,
                                                       std::span<const PackageContainer> containers,
                                                       const std::optional<std::filesystem::path>& readme,
                                                       const SigningInput* signing);
// The same at a given time (tests).
Expected<std::uint64_t, std::string> write_mod_package_at(const std::filesystem::path& archive, const Meta& meta,
                                                          std::span<const PackageContainer> containers,
                                                          const std::optional<std::filesystem::path>& readme,
                                                          const SigningInput* signing, std::time_t now);

}  // namespace brundax::app
