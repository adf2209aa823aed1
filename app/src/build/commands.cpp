// The build commands: project_export, project_test, project_untest.

#include "brundax/app/build.hpp"
#include "brundax/app/command_table.hpp"
#include "command_answer.hpp"

namespace brundax::app {

std::vector<CommandSpec> build_commands() {
    std::vector<CommandSpec> out;
    auto add = [&](std::string_view name, Handler run) { out.push_back(CommandSpec{name, {}, false, std::move(run)}); };
    add("project_export", [](Args&, AppState& s, live::Live&) { return answer(project_export(s)); });
    // The answer is made before the command is done, so that running out of
    // memory while it is made refuses the whole command.
    add("project_test", [](Args&, AppState& s, live::Live&) {
        return answer_made_first([&](const auto& ready) { return project_test(s, ready); });
    });
    add("project_untest", [](Args&, AppState& s, live::Live&) { return answer(project_untest(s)); });
    return out;
}

}  // namespace brundax::app
