// The tag commands: reading a tag as a field tree, its raw bytes, setting and
// reverting fields, exporting the working copy.


#include "blam_tag/tag.hpp"
#include "blam_tag/view.hpp"
#include "brundax/app/catalog_commands.hpp"
#include "brundax/app/export_file.hpp"
#include "brundax/app/install.hpp"
#include "brundax/app/project.hpp"
#include "brundax/app/project_io.hpp"
#include "catalog/field_edit.hpp"
#include "catalog/tag_values.hpp"

namespace brundax::app {

namespace {

constexpr std::uint64_t kMaxRawBytes = 65536;

NodeKind node_kind(tag::FieldNodeKind k) {
    switch (k) {
        case tag::FieldNodeKind::Field:
            return NodeKind::Field;
        case tag::FieldNodeKind::Struct:
            return NodeKind::Struct;
        case tag::FieldNodeKind::Block:
            return NodeKind::Block;
        case tag::FieldNodeKind::Element:
            return NodeKind::Element;
        case tag::FieldNodeKind::Array:
            return NodeKind::Array;
    }
    return NodeKind::Field;
}

FieldNode build_field_node(tag::FieldTreeNode&& n) {
    FieldNode out;
    out.kind = node_kind(n.kind);
    out.name = std::move(n.name);
    out.type = std::move(n.type);
    out.offset = n.offset;
    out.size = n.size;
    out.value = tag::format_field_value(n.value);
    if (const auto* e = n.value.get_if<tag::EnumValue>()) {
        if (e->name) out.selected.push_back(*e->name);
    } else if (const auto* f = n.value.get_if<tag::FlagsValue>()) {
        out.selected = f->names;
    } else if (const auto* r = n.value.get_if<tag::TagReferenceValue>()) {
        out.reference = TagRefValue{r->group, r->path};
    }
    out.options = std::move(n.options);
    out.block = std::move(n.block);
    out.max_count = n.max_count;
    out.count = n.count;
    out.children.reserve(n.children.size());
    for (tag::FieldTreeNode& c : n.children) out.children.push_back(build_field_node(std::move(c)));
    return out;
}

std::uint64_t count_field_nodes(const std::vector<FieldNode>& nodes) {
    std::uint64_t n = 0;
    for (const FieldNode& node : nodes) n += 1 + count_field_nodes(node.children);
    return n;
}

// The install lock, held, with the open installation; with `tag_index`, that
// index is checked against its tags.
struct HeldInstall {
    MarkedLock<std::shared_ptr<Install>>::ReadGuard guard;
    const Install* install;
};

Expected<HeldInstall, std::string> hold_install(AppState& state, std::optional<std::uint64_t> tag_index) {
    auto guard = state.install.read();
    if (!guard) return unexpected(std::move(guard.error()));
    const Install* install = (**guard).get();
    if (!install) return unexpected(std::string(kNoInstall));
    if (tag_index && *tag_index >= install->tags.size()) return unexpected(std::string(kTagIndexOutOfRange));
    return HeldInstall{std::move(*guard), install};
}

// The tag's key (install lock) and then its saved edits (work lock), one lock at a time.
Expected<std::pair<TagKey, std::vector<FieldEdit>>, std::string> key_and_edits(AppState& state, std::uint64_t index) {
    auto key = tag_key(state, index);
    if (!key) return unexpected(std::move(key.error()));
    auto edits = tag_saved_edits(state, *key);
    if (!edits) return unexpected(std::move(edits.error()));
    return std::pair{std::move(*key), std::move(*edits)};
}

std::uint64_t changed_length(const field_edit::Patch& p) {
    return p.changed_end > p.changed_begin ? p.changed_end - p.changed_begin : 0;
}

}  // namespace

Expected<TagView, std::string> read_tag(AppState& state, std::uint64_t index) {
    auto saved = key_and_edits(state, index);
    if (!saved) return unexpected(std::move(saved.error()));
    const std::vector<FieldEdit>& edits = saved->second;

    TagView view;
    view.edited.reserve(edits.size());
    for (const FieldEdit& e : edits) view.edited.push_back(e.field);

    auto held = hold_install(state, index);
    if (!held) return unexpected(std::move(held.error()));
    const Install& in = *held->install;
    const CatalogTag& t = in.tags[index];
    view.path = t.file;
    view.group = t.group;
    view.chunk_size = t.data.entry.length;

    // A stored header that does not read fails the command before the rest is read.
    if (auto header = check_tag_header(in, t); !header) return unexpected(std::move(header.error()));
    auto bytes = load_working_tag(in, index, edits, nullptr);
    if (!bytes) return unexpected(std::move(bytes.error()));
    auto split = tag::split_tag_container(*bytes, bytes->size());
    if (!split) return unexpected(t.file + ": " + tag::format_tag_error(split.error()));
    auto layout = tag::read_tag_layout(split->payload);
    if (!layout) return unexpected(t.file + ": " + tag::format_tag_error(layout.error()));
    view.four_cc = four_cc_text(split->header.group);
    view.version = split->header.version;
    if (auto root = tag::find_tag_data_section(split->payload)) view.data_size = root->size;

    auto data = tag::read_tag_data(split->payload, *layout);
    if (data) {
        std::vector<tag::FieldTreeNode> tree = tag::build_tag_field_tree(*layout, *data);
        view.fields.reserve(tree.size());
        for (tag::FieldTreeNode& n : tree) view.fields.push_back(build_field_node(std::move(n)));
        view.data_exact = data->end == view.data_size;
    } else {
        view.error = tag::format_tag_error(data.error());
    }
    view.node_count = count_field_nodes(view.fields);
    return view;
}

Expected<ByteList, std::string> read_tag_bytes(AppState& state, std::uint64_t index, std::uint64_t limit) {
    auto held = hold_install(state, index);
    if (!held) return unexpected(std::move(held.error()));
    if (limit == 0) return ByteList{};
    // Only the bytes asked for are read: never more than the chunk holds, nor than 64 KiB.
    return tag_chunk_prefix(*held->install, held->install->tags[index], std::min(limit, kMaxRawBytes));
}

Expected<void, std::string> change_tag_edits(AppState& state, const TagKey& key,
                                             const std::function<void(std::vector<FieldEdit>&)>& change) {
    // Everything that may fail (memory, the file) happens while the lock is
    // only read, on the tag's list made aside; putting the list in place
    // allocates nothing. A change that fails on the way changes nothing and
    // marks nothing.
    auto work = state.work.read();
    if (!work) return unexpected(std::move(work.error()));
    const SavedWork& read = **work;
    std::vector<FieldEdit> list;
    const auto found = read.edits.find(key);
    if (found != read.edits.end()) list = found->second;
    change(list);
    SavedEditMap::node_type fresh;  // the map's place for a tag with no edits yet
    if (!list.empty()) fresh = spare_node(read.edits, key);
    Expected<void, std::string> saved;
    if (read.project) saved = save_project_edit_list(read.project->root, collect_saved_keys(read.edits, key, list));
    // Refused as too large, nothing was written: memory stays as the folder is.
    if (!saved && refused_as_too_large(saved.error())) return saved;

    // Written, or failed otherwise (memory goes ahead of a failed save).
    auto writer = std::move(*work).write();
    SavedEditMap& map = writer->edits;
    if (!list.empty()) put_entry(map, key, fresh, list);
    else if (auto it = map.find(key); it != map.end()) map.erase(it);
    return saved;
}

Expected<FieldChange, std::string> set_field(AppState& state, std::uint64_t index, const std::string& path,
                                             const std::string& value) {
    auto saved = key_and_edits(state, index);
    if (!saved) return unexpected(std::move(saved.error()));
    const TagKey& key = saved->first;

    FieldChange change;
    {
        auto held = hold_install(state, std::nullopt);
        if (!held) return unexpected(std::move(held.error()));
        // The working copy starts from the game's own tag, also while test paks
        // (which hold the edits already) are in the Paks folder.
        auto bytes = load_working_tag(stored_tags_install(*held->guard), index, saved->second, nullptr);
        if (!bytes) return unexpected(std::move(bytes.error()));

        // The working copy is compared with its own length: a rewritten string
        // id or tag reference may have changed it.
        auto split = tag::split_tag_container(*bytes, bytes->size());
        if (!split) return unexpected(tag::format_tag_error(split.error()));
        auto layout = tag::read_tag_layout(split->payload);
        if (!layout) return unexpected(tag::format_tag_error(layout.error()));
        auto data = tag::read_tag_data(split->payload, *layout);
        if (!data) return unexpected(tag::format_tag_error(data.error()));

        auto location = field_edit::resolve(*layout, *bytes, *data, path);
        if (!location) return unexpected(std::move(location.error()));
        auto parsed = parse_set_field_value(*layout, *location, value);
        if (!parsed) return unexpected(std::move(parsed.error()));
        // The patched tag must read back whole before the edit is kept. A
        // write in place goes into the working copy itself and changes
        // neither its layout nor its sections, so only its data is walked
        // again; a rewrite is read again from its own bytes.
        auto reads_whole = [](tag::ByteView payload, const tag::TagLayout& with) -> Expected<void, std::string> {
            auto check_data = tag::read_tag_data(payload, with);
            if (!check_data) return unexpected(tag::format_tag_error(check_data.error()));
            auto root = tag::find_tag_data_section(payload);
            if (!root) return unexpected(std::string("patched tag has no data section"));
            if (check_data->end != root->size)
                return unexpected(std::string("the edit left the tag unreadable and was discarded"));
            return {};
        };
        Expected<field_edit::Patch, std::string> patch = unexpected(std::string());
        if (location->trailing) {
            patch = field_edit::set_rewriting(*layout, *bytes, *data, path, *parsed);
            if (!patch) return unexpected(std::move(patch.error()));
            auto check = tag::split_tag_container(patch->bytes, patch->bytes.size());
            if (!check) return unexpected(tag::format_tag_error(check.error()));
            auto check_layout = tag::read_tag_layout(check->payload);
            if (!check_layout) return unexpected(tag::format_tag_error(check_layout.error()));
            if (auto whole = reads_whole(check->payload, *check_layout); !whole)
                return unexpected(std::move(whole.error()));
        } else {
            patch = field_edit::write_in_place(*layout, *bytes, *data, path, *parsed);
            if (!patch) return unexpected(std::move(patch.error()));
            if (auto whole = reads_whole(split->payload, *layout); !whole) return unexpected(std::move(whole.error()));
        }

        change = FieldChange{patch->path, patch->type, tag::format_field_value(patch->before),
                             tag::format_field_value(patch->after), changed_length(*patch)};
    }

    auto stored = change_tag_edits(state, key, [&](std::vector<FieldEdit>& list) {
        std::erase_if(list, [&](const FieldEdit& e) { return e.field == path; });
        list.push_back(FieldEdit{path, value});
    });
    if (!stored) return unexpected(std::move(stored.error()));
    return change;
}

Expected<std::uint64_t, std::string> revert_field(AppState& state, std::uint64_t index, const std::string& path) {
    auto key = tag_key(state, index);
    if (!key) return unexpected(std::move(key.error()));
    std::uint64_t left = 0;
    auto saved = change_tag_edits(state, *key, [&](std::vector<FieldEdit>& list) {
        std::erase_if(list, [&](const FieldEdit& e) { return e.field == path; });
        left = list.size();
    });
    if (!saved) return unexpected(std::move(saved.error()));
    return left;
}

Expected<void, std::string> revert_tag(AppState& state, std::uint64_t index) {
    auto key = tag_key(state, index);
    if (!key) return unexpected(std::move(key.error()));
    return change_tag_edits(state, *key, [](std::vector<FieldEdit>& list) { list.clear(); });
}

Expected<std::uint64_t, std::string> export_tag(AppState& state, std::uint64_t index, const std::string& dest) {
    auto saved = key_and_edits(state, index);
    if (!saved) return unexpected(std::move(saved.error()));
    auto project = open_project_folder(state);
    if (!project) return unexpected(std::move(project.error()));

    auto held = hold_install(state, std::nullopt);
    if (!held) return unexpected(std::move(held.error()));
    auto bytes = load_working_tag(*held->install, index, saved->second, nullptr);
    if (!bytes) return unexpected(std::move(bytes.error()));

    auto written = write_export_file(held->install, *project, dest,
                                     std::span<const unsigned char>(bytes->data(), bytes->size()));
    if (!written) return unexpected(std::move(written.error()));
    return std::uint64_t(bytes->size());
}

}  // namespace brundax::app
