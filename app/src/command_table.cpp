#include "brundax/app/command_table.hpp"

#include "brundax/app/hub.hpp"

namespace brundax::app {

std::vector<CommandSpec> command_table() {
    // To register a module's commands, declare its `<module>_commands()` in
    // command_table.hpp and add it to this list: one line per module.
    const std::vector<ModuleCommands> modules = {
        install_commands,
        catalog_commands,
        script_commands,
        live_commands,
        project_commands,
        sound_commands,
        hub_commands,
        texture_commands,
        texture_swap_commands,
        build_commands,
    };
    std::vector<CommandSpec> all;
    for (ModuleCommands module : modules) {
        auto commands = module();
        all.insert(all.end(), std::make_move_iterator(commands.begin()), std::make_move_iterator(commands.end()));
    }
    return all;
}

}  // namespace brundax::app
