#pragma once
// The installation commands: detect_install and open_install.

#include <string>
#include <vector>

#include "brundax/app/commands.hpp"
#include "brundax/app/records.hpp"
#include "brundax/expected.hpp"

namespace brundax::app {

// Resolves `paks`, builds its installation, reports the decoder in use,
// remembers the choice in the settings and makes it the open installation.
Expected<InstallSummary, std::string> open_install(std::string paks, std::string oodle, AppState& state);

// The search of the current places; never fails.
DetectedInstall detect_install();

// The command table rows of this module.
std::vector<CommandSpec> install_commands();

}  // namespace brundax::app
