#pragma once
// The script commands: reading a scenario's scripts as source text, and
// compiling script sets into it, keeping them as the tag's saved work.
//
// Lock discipline as for the tag commands: one AppState lock at a time.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "brundax/app/catalog_commands.hpp"
#include "brundax/app/commands.hpp"
#include "brundax/app/records.hpp"
#include "brundax/app/state.hpp"
#include "brundax/expected.hpp"

namespace brundax::app {

Expected<ScriptsView, std::string> read_scripts(AppState& state, std::uint64_t index);
Expected<std::string, std::string> decompile_script(AppState& state, std::uint64_t index, const std::string& name);
Expected<std::uint64_t, std::string> export_script(AppState& state, std::uint64_t index, const std::string& name,
                                                   const std::string& dest);

Expected<CompileReport, std::string> compile_scripts(AppState& state, std::uint64_t index,
                                                     const std::vector<ScriptFile>& files);
Expected<CompileReport, std::string> set_scripts(AppState& state, std::uint64_t index,
                                                 const std::vector<ScriptFile>& files);
Expected<void, std::string> revert_scripts(AppState& state, std::uint64_t index);

// Compiles a script set into a scenario tag (the working copy's compiler).
Expected<ScenarioCompile, std::string> compile_script_set(std::span<const std::uint8_t> tag,
                                                          std::uint64_t expected_length,
                                                          const std::vector<ScriptFile>& files);

}  // namespace brundax::app
