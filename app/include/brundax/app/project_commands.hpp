#pragma once
// The project commands: creating, opening, reopening, closing and describing
// the mod project that holds the saved work, and reverting saved field edits
// by name.
//
// Lock discipline: no command holds both AppState locks. The folder is read or
// created before the work lock is taken; the status copies the saved work
// under the work lock, releases it, and then reads the edited tags under the
// install lock.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "brundax/app/commands.hpp"
#include "brundax/app/project.hpp"
#include "brundax/app/records.hpp"
#include "brundax/app/state.hpp"
#include "brundax/expected.hpp"

namespace brundax::app {

// The open project with every saved field edit beside its stored value, the
// saved texture swaps and the test paks in the Paks folder; none when no
// project is open.
Expected<std::optional<ProjectStatus>, std::string> project_status(AppState& state);

// Creates a project in `dir` holding the work done so far (edits, script sets
// and texture swaps carry over into it) and opens it.
Expected<ProjectStatus, std::string> project_new(AppState& state, const std::string& dir, const std::string& name,
                                                 const std::string& slug, const std::string& version,
                                                 const std::string& summary,
                                                 const std::function<void(const ProjectStatus&)>& ready = {});
// Opens the project in `dir`; its saved work replaces the work held before.
// `ready` (the command's answer made of the status) runs before anything
// changes: a failure there, running out of memory included, opens nothing.
Expected<ProjectStatus, std::string> project_open(AppState& state, const std::string& dir,
                                                  const std::function<void(const ProjectStatus&)>& ready = {});
// The remembered project folder when it still holds mod.json.
std::optional<std::string> last_project();
// No project open, no saved work held, no folder remembered.
Expected<void, std::string> project_close(AppState& state);
Expected<ProjectStatus, std::string> project_set_meta(AppState& state, const std::string& name,
                                                      const std::string& slug, const std::string& version,
                                                      const std::string& summary);
// Reverts the tag's saved edits of `field`, or all of them without one.
Expected<void, std::string> project_revert(AppState& state, const std::string& group, const std::string& tag,
                                           const std::optional<std::string>& field);

// The command table rows of this module.
std::vector<CommandSpec> project_commands();

}  // namespace brundax::app
