/*
 * Opens a game installation chosen by the user and makes it the one the application state holds,
 * and offers this and the detection of an installation as commands. Opening resolves the folder,
 * builds the new installation and summarises it entirely outside the state's lock, then swaps it
 * in under the lock. A failure at any step returns an error text and leaves the previous
 * installation in place.
 */
#include "brundax/app/install_commands.hpp"

#include "brundax/app/discovery.hpp"
#include "brundax/app/result_encode.hpp"
#include "brundax/app/install.hpp"
#include "brundax/app/places.hpp"
#include "brundax/app/settings.hpp"
#include "brundax/app/text.hpp"
#include "ue_iostore/oodle.hpp"

namespace brundax::app {

DetectedInstall detect_install() { return detect_install(*current_places()); }

Expected<InstallSummary, std::string> open_install(std::string paks, std::string oodle, AppState& state) {
    auto resolved = resolve_paks_dir(paks);
    if (!resolved) {
        return unexpected("No game containers under " + std::string(trim_unicode(paks)) +
                          ". Choose the folder holding Halo Campaign Evolved, or its " + kPaksFolderForm + " folder.");
    }
    std::string paks_text = path_text(*resolved);

    auto built = build_install(paks_text, oodle);
    if (!built) return unexpected(std::move(built.error()));
    std::shared_ptr<Install> install = std::move(*built);

    auto groups = tag_group_summary(*install);
    if (!groups) return unexpected(std::move(groups.error()));

    const bool dll = iostore::oodle_dll_path(install->oodle_paths).has_value();
    // Saved only once the folder has been opened and summarised, so a choice that fails does not
    // replace the remembered one.
    save_install_choice(paks_text, oodle);

    // Filled before the swap below, which moves `install` away; the counts could not be read
    // through it afterwards.
    InstallSummary summary{groups->size(), install->tags.size(), dll ? "dll" : "built-in", std::move(paks_text)};
    // Declared outside the locked block so that the old installation outlives the guard.
    std::shared_ptr<Install> previous;
    {
        auto guard = state.install.lock();
        if (!guard) return unexpected(std::move(guard.error()));
        previous = std::exchange(**guard, std::move(install));
    }
    // The old installation goes once the lock is released; readers that copied
    // from it keep their copies.
    previous.reset();
    return summary;
}

std::vector<CommandSpec> install_commands() {
    std::vector<CommandSpec> out;
    out.push_back(CommandSpec{"detect_install", {}, false,
                              [](Args&, AppState&, live::Live&) -> Answer { return to_json(detect_install()); }});
    out.push_back(CommandSpec{"open_install",
                              {{"paks", ArgKind::Text}, {"oodle", ArgKind::Text}},
                              false,
                              [](Args& args, AppState& state, live::Live&) -> Answer {
                                  // The positions follow the argument list above: 0 is paks, 1 is
                                  // oodle.
                                  auto summary = open_install(std::move(args.text(0)), std::move(args.text(1)), state);
                                  if (!summary) return unexpected(std::move(summary.error()));
                                  return to_json(*summary);
                              }});
    return out;
}

}  // namespace brundax::app
