// The catalogue commands that hold the install lock for their whole run, and
// the command table rows of the module.

#include "brundax/app/catalog_commands.hpp"
#include "brundax/app/result_encode.hpp"
#include "brundax/app/install.hpp"
#include "command_answer.hpp"

namespace brundax::app {

namespace {

// Runs `body` on the open installation under the install lock.
template <class F>
auto with_install(AppState& state, F&& body) -> decltype(body(std::declval<const Install&>())) {
    auto guard = state.install.read();
    if (!guard) return unexpected(std::move(guard.error()));
    // The first star unwraps the Expected, the second the guard. The pointer is bound by
    // reference, not copied, which holds because guard lives until body has built its result.
    const std::shared_ptr<Install>& install = **guard;
    // The lock can succeed while no installation is open, so the pointer is tested before it is
    // dereferenced.
    if (!install) return unexpected(std::string(kNoInstall));
    return body(*install);
}
}  // namespace

Expected<std::vector<GroupEntry>, std::string> list_groups(AppState& state) {
    return with_install(
        state, [](const Install& in) -> Expected<std::vector<GroupEntry>, std::string> { return group_summary(in); });
}

Expected<std::vector<TagEntry>, std::string> list_tags(AppState& state, const std::string& group) {
    // Capturing group by reference is enough, because with_install runs the lambda before it
    // returns and keeps no copy of it.
    return with_install(state, [&](const Install& in) -> Expected<std::vector<TagEntry>, std::string> {
        return list_group_rows(in, group, kRowLimit);
    });
}

Expected<std::vector<TagEntry>, std::string> search_tags(AppState& state, const std::string& query) {
    return with_install(state, [&](const Install& in) -> Expected<std::vector<TagEntry>, std::string> {
        return search_tag_rows(in, query, kRowLimit);
    });
}

Expected<std::vector<DirNode>, std::string> search_files(AppState& state, const std::string& query) {
    return with_install(state, [&](const Install& in) -> Expected<std::vector<DirNode>, std::string> {
        return search_file_rows(in, query, kRowLimit);
    });
}

Expected<std::vector<DirNode>, std::string> list_dir(AppState& state, const std::string& path) {
    // No kRowLimit goes in here, unlike the list and search calls: dir_listing returns one row for
    // each direct child, however many there are.
    return with_install(
        state, [&](const Install& in) -> Expected<std::vector<DirNode>, std::string> { return dir_listing(in, path); });
}

Expected<std::vector<TagLink>, std::string> tag_links(AppState& state, std::uint64_t index) {
    // With no return type spelled out, the lambda takes that of tag_link_rows, which therefore has
    // to be an Expected for with_install to report its own failures.
    return with_install(state, [&](const Install& in) { return tag_link_rows(in, index); });
}

// Builds the rows by value on each call. Each handler fetches its arguments by position, so the
// order in the ArgSpec list and the numbers in the lambda must change together.
std::vector<CommandSpec> catalog_commands() {
    using K = ArgKind;
    std::vector<CommandSpec> out;
    auto add = [&](std::string_view name, std::vector<ArgSpec> args, Handler run) {
        out.push_back(CommandSpec{name, std::move(args), false, std::move(run)});
    };
    add("list_groups", {}, [](Args&, AppState& s, live::Live&) { return answer(list_groups(s), kListAnswerBytes); });
    add("list_tags", {{"group", K::Text}},
        [](Args& a, AppState& s, live::Live&) { return answer(list_tags(s, a.text(0)), kListAnswerBytes); });
    add("search_tags", {{"query", K::Text}},
        [](Args& a, AppState& s, live::Live&) { return answer(search_tags(s, a.text(0)), kListAnswerBytes); });
    add("search_files", {{"query", K::Text}},
        [](Args& a, AppState& s, live::Live&) { return answer(search_files(s, a.text(0)), kListAnswerBytes); });
    // Directory answers are given their own byte figure, kDirAnswerBytes, instead of the one the
    // list and search rows share.
    add("list_dir", {{"path", K::Text}},
        [](Args& a, AppState& s, live::Live&) { return answer(list_dir(s, a.text(0)), kDirAnswerBytes); });
    add("read_tag", {{"index", K::Index}},
        [](Args& a, AppState& s, live::Live&) { return answer(read_tag(s, a.index(0))); });
    // The limit is fetched with index() as well, although its declared kind is Limit.
    add("read_tag_bytes", {{"index", K::Index}, {"limit", K::Limit}},
        [](Args& a, AppState& s, live::Live&) { return answer(read_tag_bytes(s, a.index(0), a.index(1))); });
    // Positions count over all arguments, not per kind: index is 0, path is 1 and value is 2, so
    // the first text argument is text(1) here.
    add("set_field", {{"index", K::Index}, {"path", K::Text}, {"value", K::Text}},
        [](Args& a, AppState& s, live::Live&) { return answer(set_field(s, a.index(0), a.text(1), a.text(2))); });
    add("revert_field", {{"index", K::Index}, {"path", K::Text}},
        [](Args& a, AppState& s, live::Live&) { return answer(revert_field(s, a.index(0), a.text(1))); });
    add("revert_tag", {{"index", K::Index}},
        [](Args& a, AppState& s, live::Live&) { return answer(revert_tag(s, a.index(0))); });
    add("export_tag", {{"index", K::Index}, {"dest", K::Text}},
        [](Args& a, AppState& s, live::Live&) { return answer(export_tag(s, a.index(0), a.text(1))); });
    add("tag_links", {{"index", K::Index}},
        [](Args& a, AppState& s, live::Live&) { return answer(tag_links(s, a.index(0)), kListAnswerBytes); });
    return out;
}

}  // namespace brundax::app
