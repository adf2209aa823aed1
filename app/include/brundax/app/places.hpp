#pragma once
// The process-wide places (configuration folder, home, user folders, program
// folder, volumes, environment) that the settings, the key files and the
// installation search use. They are read from the system on first use; tests
// replace them so that nothing they run touches the real home.

#include <memory>

#include "brundax/platform/places.hpp"

namespace brundax::app {

// The places in use (a snapshot: a later replacement does not change it).
std::shared_ptr<const platform::Places> current_places();

// Replaces the places used from now on.
void set_places(platform::Places places);

}  // namespace brundax::app
