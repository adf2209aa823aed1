// The hub module's commands.

#include "brundax/app/result_encode.hpp"
#include "brundax/app/hub.hpp"

namespace brundax::app {

namespace {

// For results that carry a value: error text passes on unchanged, and a value is encoded by
// whichever to_json overload fits T.
template <class T>
Answer answer(Expected<T, std::string> result) {
    if (!result) return unexpected(std::move(result.error()));
    return to_json(*result);
}

// A void result has no value to encode, so success is answered with an encoded Nothing, which
// still gives the caller a regular answer.
Answer nothing(Expected<void, std::string> result) {
    if (!result) return unexpected(std::move(result.error()));
    return to_json(Nothing{});
}

}  // namespace

// Each entry pairs a command's name and argument list with its handler. Handlers fetch arguments
// by position, so the index passed to text or optional_text must match the order of that entry's
// list.
std::vector<CommandSpec> hub_commands() {
    std::vector<CommandSpec> out;
    out.push_back({"hub_link_start", {}, false,
                   [](Args&, AppState&, live::Live&) { return answer(hub::hub_link_start()); }});
    out.push_back({"hub_link_poll", {}, false,
                   [](Args&, AppState&, live::Live&) { return answer(hub::hub_link_poll()); }});
    out.push_back({"hub_unlink", {}, false, [](Args&, AppState&, live::Live&) { return nothing(hub::hub_unlink()); }});
    // hub_status returns a plain value with no error side, so it is encoded directly instead of
    // going through answer.
    out.push_back({"hub_status", {}, false,
                   [](Args&, AppState&, live::Live&) -> Answer { return to_json(hub::hub_status()); }});
    out.push_back({"hub_set_key", {{"key", ArgKind::Text}}, false, [](Args& args, AppState&, live::Live&) {
                       return nothing(hub::hub_set_key(std::move(args.text(0))));
                   }});
    out.push_back({"signing_status", {}, false,
                   [](Args&, AppState&, live::Live&) -> Answer { return to_json(hub::signing_status()); }});
    out.push_back({"project_publish", {{"changelog", ArgKind::Text}}, false,
                   [](Args& args, AppState& state, live::Live&) {
                       return answer(hub::project_publish(state, std::move(args.text(0))));
                   }});
    // The result is already JSON text, so it is returned as it stands; passing it through to_json
    // would encode it a second time. Here index 0 is product and index 1 is since.
    out.push_back({"fetch_changelog",
                   {{"product", ArgKind::OptionalText}, {"since", ArgKind::OptionalText}},
                   false,
                   [](Args& args, AppState&, live::Live&) -> Answer {
                       return hub::fetch_changelog(args.optional_text(0), args.optional_text(1));
                   }});
    return out;
}

}  // namespace brundax::app
