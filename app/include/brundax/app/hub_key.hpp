#pragma once
// The hub key's protected file hub-key.dpapi in the configuration folder, and
// the per-user protection used for it and for the device's signing key. The
// file's whole content is the protected blob of the trimmed key's UTF-8 bytes.
// A plain-text key left in the settings by an earlier version is moved into the
// file on first read.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "brundax/expected.hpp"

namespace brundax::app {

inline constexpr const char* kHubKeyFile = "hub-key.dpapi";

// Protects bytes for the current user (error text "DPAPI protect failed: ...").
Expected<std::vector<unsigned char>, std::string> dpapi_protect(std::span<const unsigned char> plain);
// Turns a protected blob back (error text "DPAPI unprotect failed: ...").
Expected<std::vector<unsigned char>, std::string> dpapi_unprotect(std::span<const unsigned char> blob);

std::optional<std::filesystem::path> hub_key_path();

// The key text from the key file's bytes, not trimmed.
Expected<std::string, std::string> load_hub_key(std::span<const unsigned char> file_bytes);

// The stored hub key, or none; never an error.
std::optional<std::string> read_hub_key();

// Stores the key trimmed of white space; an empty key deletes the key file.
// Clears a legacy plain-text key from the settings once the file is right.
Expected<void, std::string> save_hub_key(std::string key);

}  // namespace brundax::app
