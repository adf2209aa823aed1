#pragma once
// The table of commands the dispatcher accepts, assembled from the command
// lists of the application's modules.

#include <vector>

#include "brundax/app/commands.hpp"

namespace brundax::app {

// Every registered command, each name once.
std::vector<CommandSpec> command_table();

// Each module lists its commands with one function of this form, declared here
// and defined beside its handlers, e.g. `std::vector<CommandSpec> install_commands();`.
using ModuleCommands = std::vector<CommandSpec> (*)();

std::vector<CommandSpec> install_commands();  // detect_install, open_install
std::vector<CommandSpec> catalog_commands();  // the catalogue and tag commands
std::vector<CommandSpec> script_commands();   // the script reading and compiling commands
std::vector<CommandSpec> live_commands();     // live_status, live_forget, live_poke
std::vector<CommandSpec> project_commands();  // the mod project commands and the project status
std::vector<CommandSpec> sound_commands();    // list_sounds, read_sound, export_sound, play_sound
std::vector<CommandSpec> hub_commands();      // the hub link, key, account, publishing and changelog commands
std::vector<CommandSpec> texture_commands();  // list_textures, read_texture, export_texture
std::vector<CommandSpec> texture_swap_commands();  // swap_texture, revert_texture
std::vector<CommandSpec> build_commands();    // project_export, project_test, project_untest

}  // namespace brundax::app
