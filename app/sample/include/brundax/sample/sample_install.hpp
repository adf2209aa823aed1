#pragma once
// A small synthetic installation that shows every part of the tool without the
// game: tags of several groups whose fields cover every kind of value, a
// scenario with compiled scripts and their source, tag packages whose name
// batches link tags and textures, textures with and without bulk data, Wwise
// media in two languages and a bank. Deterministic: the same options give the
// same bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "testkit/install.hpp"

namespace brundax::sample {

struct SampleOptions {
    // Extra plain tags, textures and sounds beyond the fixed sample (benchmarks).
    std::size_t extra_tags = 0;
    std::size_t extra_textures = 0;
    std::size_t extra_sounds = 0;
    // When not 0, one more tag "objects/big/payload-blob" whose data field makes it this large.
    std::size_t big_tag_bytes = 0;
};

// The installation's containers and archives.
testkit::InstallSpec sample_install_spec(const SampleOptions& options = {});

// The rifle of the sample ("objects/weapons/rifle", group "weapon"): one field of every
// kind of value, a block, a nested struct, an array and trailing sections. The pistol
// ("objects/weapons/pistol") has the same fields with a pistol's values.
testkit::Bytes sample_weapon_tag();

// Package bytes for a tag: a package summary whose name batch lists `imports`,
// holding `bulk_size` once at offset 16 as a bulk chunk's package does.
testkit::Bytes sample_tag_package(std::uint32_t bulk_size, const std::vector<std::string>& imports);

}  // namespace brundax::sample
