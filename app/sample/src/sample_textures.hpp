#pragma once
// The sample installation's textures.

#include "testkit/install.hpp"

namespace brundax::sample {

// Adds the sample's textures (packages and bulk payloads) to `container`.
void add_sample_textures(testkit::ContainerSpec& container);

}  // namespace brundax::sample
