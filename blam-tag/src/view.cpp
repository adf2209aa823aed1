#include "blam_tag/view.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "blam_tag/work.hpp"
#include "layout_cache.hpp"
#include "utf8.hpp"

namespace brundax::tag {

std::string_view field_node_kind_name(FieldNodeKind kind) noexcept {
    switch (kind) {
        case FieldNodeKind::Field: return "field";
        case FieldNodeKind::Struct: return "struct";
        case FieldNodeKind::Block: return "block";
        case FieldNodeKind::Element: return "element";
        case FieldNodeKind::Array: return "array";
    }
    return {};
}

namespace {

std::uint32_t clamp32(std::uint64_t v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : std::uint32_t(v); }

// The bytes [offset, offset + size) of `bytes`, or none when they do not fit
// in 32 bits or lie beyond it.
ByteView cut(ByteView bytes, std::uint64_t offset, std::uint64_t size) {
    const std::uint64_t end = offset + size;
    if (end > 0xFFFFFFFFull || end > bytes.size()) return {};
    return bytes.subspan(offset, size);
}

// What the tree needs of one schema field, looked up once per build.
struct FieldInfo {
    bool ready = false;
    bool has_section = false;
    bool skipped = false;  // terminator, custom, pad: no node
    FieldTypeClass cls = FieldTypeClass::Unnamed;
    std::uint32_t size = 0;
    std::string_view name;
    std::string_view type;
    std::shared_ptr<const std::vector<std::string>> options;  // the layout's list, copied once per tree
    std::uint64_t text = 0;                              // bytes of the texts above a node of it holds
    bool has_options = false;
};

// Bytes `text` takes in a JSON answer: control characters as "\u0001" (six
// bytes; "\n" and its kind two), quotation marks and backslashes two, bytes
// that are not UTF-8 as U+FFFD (three bytes per broken sequence).
std::uint64_t json_text_bytes(std::string_view text) {
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') n += 2;
            else n += c < 0x20 ? 6 : 1;
            ++i;
            continue;
        }
        char32_t cp = 0;
        if (const std::size_t len = utf8::decode(text.substr(i), cp); len > 0) {
            n += len;
            i += len;
        } else {
            n += 3;
            i += utf8::invalid_length(text.substr(i));
        }
    }
    return n;
}

// Bytes of text a value holds, or as many as the answer writes for it when
// that is more (a text is quoted, and escaped twice: by the quoting and by
// JSON).
std::uint64_t text_of(const FieldValue& value) {
    if (const auto* v = value.get_if<TextValue>()) return json_text_bytes(quote_text(v->text));
    if (const auto* v = value.get_if<RawBytesValue>()) return v->bytes.size();
    if (const auto* v = value.get_if<TagReferenceValue>()) return json_text_bytes(v->group) + json_text_bytes(v->path);
    if (const auto* v = value.get_if<EnumValue>()) return v->name ? json_text_bytes(*v->name) : 0;
    if (const auto* v = value.get_if<FlagsValue>()) {
        std::uint64_t n = 0;
        for (const std::string& name : v->names) n += json_text_bytes(name);
        return n;
    }
    return 0;
}

class TreeBuilder {
public:
    TreeBuilder(const TagLayout& layout, const FieldTreeLimits& limits)
        : layout_(layout), limits_(limits), budget_(limits.node_budget), info_(layout.fields.size()),
          shown_(layout_field_ranges(layout).size()) {}

    std::vector<FieldTreeNode> list(std::uint32_t range, ByteView instance, std::span<const DataNode> nodes,
                                    std::uint32_t depth);

private:
    bool room() const { return made_ < limits_.node_ceiling && text_ < limits_.text_ceiling; }
    // Whether a node holding `bytes` of text still fits under the text ceiling.
    bool fits(std::uint64_t bytes) const {
        return text_ <= limits_.text_ceiling && bytes <= limits_.text_ceiling - text_;
    }
    FieldTreeNode element(std::uint64_t index, std::uint64_t offset, std::uint32_t size) {
        FieldTreeNode e;
        e.name = "[" + std::to_string(index) + "]";
        text_ += e.name.size();
        e.offset = clamp32(offset);
        e.size = size;
        e.kind = FieldNodeKind::Element;
        ++made_;
        return e;
    }

    const FieldInfo& info(std::uint32_t index) {
        FieldInfo& i = info_[index];
        if (i.ready) return i;
        const LayoutField& field = layout_.fields[index];
        i.ready = true;
        i.type = layout_type_name(layout_, field).value_or(std::string_view{});
        i.name = layout_field_name(layout_, field).value_or(std::string_view{});
        i.size = layout_field_size(layout_, field.type, field.extra, 0).value_or(0);
        i.has_section = field_has_section(layout_, field);
        i.skipped = i.type == "terminator X" || i.type == "custom" || i.type == "pad";
        i.cls = layout_field_class(layout_, field);
        i.has_options = field_has_options(layout_, field);
        i.text = json_text_bytes(i.name) + json_text_bytes(i.type);
        if (i.has_options) {
            const OptionList& list = option_list(detail::option_set(layout_, field.extra));
            i.options = list.names;
            i.text += list.text;
        }
        return i;
    }

    // The fields of a run that make nodes (those that do not are skipped:
    // terminators, custom fields and padding), each with its offset in the
    // struct instance; listed once per run, so that an instance costs the
    // nodes it makes however much padding its struct holds.
    struct Shown {
        std::uint32_t field;
        std::uint64_t offset;
    };
    const std::vector<Shown>& shown(std::uint32_t range) {
        auto& slot = shown_[range];
        if (slot) return *slot;
        slot.emplace();
        const FieldRange& r = layout_field_ranges(layout_)[range];
        std::uint64_t offset = 0;
        for (std::uint32_t fi = r.start; fi < r.end; ++fi) {
            ++tag_work().tree_fields;
            const FieldInfo& fin = info(fi);
            if (!fin.skipped) slot->push_back({fi, offset});
            offset += fin.size;
        }
        return *slot;
    }

    // An option list's names, shared by every node of its fields, and the
    // bytes an answer writes for them: each name quoted and followed by a
    // comma, so that an empty name costs three bytes (a list of empty names
    // costs 4 bytes an entry in the layout and was counted as nothing, while
    // every node of the field wrote all of them out).
    struct OptionList {
        std::shared_ptr<const std::vector<std::string>> names;
        std::uint64_t text = 0;
    };
    const OptionList& option_list(const detail::OptionSet& set) {
        auto [it, added] = option_lists_.try_emplace(&set);
        if (added) {
            it->second.names = std::make_shared<const std::vector<std::string>>(set.names);
            for (const std::string& name : set.names) it->second.text += json_text_bytes(name) + 3;
        }
        return it->second;
    }

    const TagLayout& layout_;
    const FieldTreeLimits& limits_;
    std::map<const detail::OptionSet*, OptionList> option_lists_;
    std::uint32_t budget_;
    std::uint64_t made_ = 0;
    std::uint64_t text_ = 0;  // bytes of text in the nodes made
    std::vector<FieldInfo> info_;
    std::vector<std::optional<std::vector<Shown>>> shown_;  // per run
};

std::vector<FieldTreeNode> TreeBuilder::list(std::uint32_t range, ByteView instance,
                                             std::span<const DataNode> nodes, std::uint32_t depth) {
    std::vector<FieldTreeNode> out;
    if (depth > kMaxTreeDepth) return out;
    const auto& ranges = layout_field_ranges(layout_);
    if (range >= ranges.size()) return out;
    const std::vector<Shown>& fields = shown(range);
    const std::uint64_t left = limits_.node_ceiling - std::min<std::uint64_t>(made_, limits_.node_ceiling);
    out.reserve(std::size_t(std::min<std::uint64_t>(fields.size(), left)));
    std::size_t cursor = 0;
    for (const Shown& at : fields) {
        if (!room()) break;
        ++tag_work().tree_fields;
        const std::uint32_t fi = at.field;
        const std::uint64_t offset = at.offset;
        const LayoutField& field = layout_.fields[fi];
        const FieldInfo& fin = info(fi);
        const std::uint32_t size = fin.size;
        // Skipped fields own no section, so the owners' nodes pair as before.
        const DataNode* data = nullptr;
        if (fin.has_section) {
            while (cursor < nodes.size() && nodes[cursor].kind == DataNodeKind::Phantom) ++cursor;
            if (cursor < nodes.size()) data = &nodes[cursor++];
        }
        std::optional<std::string_view> block_name;  // a block field's readable block name
        if (fin.cls == FieldTypeClass::Block && field.extra < layout_.blocks.size())
            block_name = layout_string_at(layout_, layout_.blocks[field.extra].name);
        const std::uint64_t text = fin.text + (block_name ? json_text_bytes(*block_name) : 0);
        if (!fits(text)) {
            text_ = limits_.text_ceiling;  // the tree ends here
            break;
        }
        text_ += text;
        const ByteView bytes = cut(instance, offset, size);
        FieldTreeNode node;
        node.name = std::string(fin.name);
        node.type = std::string(fin.type);
        node.offset = clamp32(offset);
        node.size = size;
        ++made_;

        const FieldTypeClass k = fin.cls;
        if (k == FieldTypeClass::Struct) {
            node.kind = FieldNodeKind::Struct;
            if (const auto nested = layout_struct_range(layout_, field.extra)) {
                std::span<const DataNode> children;
                if (data && data->kind == DataNodeKind::Struct) children = data->children;
                node.children = list(*nested, bytes, children, depth + 1);
            }
        } else if (k == FieldTypeClass::Block) {
            node.kind = FieldNodeKind::Block;
            if (field.extra < layout_.blocks.size()) {
                const LayoutBlock& def = layout_.blocks[field.extra];
                if (block_name) node.block = std::string(*block_name);
                node.max_count = def.max_count;
            }
            if (data && data->kind == DataNodeKind::Block) {
                const BlockData& block = data->block;
                if (const auto er = layout_struct_range(layout_, block.element_struct)) {
                    node.count = block.count;
                    const std::uint32_t shown = std::min(block.count, limits_.element_limit);
                    node.children.reserve(shown);
                    for (std::uint32_t i = 0; i < shown && budget_ > 0 && room(); ++i) {
                        const std::uint64_t at = std::uint64_t(i) * block.element_size;
                        FieldTreeNode e = element(i, at, block.element_size);
                        std::span<const DataNode> children;
                        if (i < block.elements.size()) children = block.elements[i];
                        e.children = list(*er, cut(block.element_bytes, at, block.element_size), children, depth + 1);
                        node.children.push_back(std::move(e));
                    }
                }
            }
        } else if (k == FieldTypeClass::Array) {
            node.kind = FieldNodeKind::Array;
            if (field.extra < layout_.arrays.size()) {
                const LayoutArray& array = layout_.arrays[field.extra];
                if (const auto er = layout_struct_range(layout_, array.element_struct)) {
                    node.count = array.count;
                    const std::uint32_t element_size = array.count ? size / array.count : 0;
                    for (std::uint32_t i = 0; i < array.count && budget_ > 0 && room(); ++i) {
                        const std::uint64_t at = std::uint64_t(i) * element_size;
                        FieldTreeNode e = element(i, offset + at, element_size);
                        std::span<const DataNode> children;
                        if (data && data->kind == DataNodeKind::Array && i < data->children.size() &&
                            data->children[i].kind == DataNodeKind::Struct)
                            children = data->children[i].children;
                        e.children = list(*er, cut(bytes, at, element_size), children, depth + 1);
                        node.children.push_back(std::move(e));
                    }
                }
            }
        } else {
            node.kind = FieldNodeKind::Field;
            node.value = decode_field_value(layout_, field, bytes);
            if (data) {
                const ByteView body = data->section.body;
                if (data->kind == DataNodeKind::StringId) {
                    const void* nul = body.empty() ? nullptr : std::memchr(body.data(), 0, body.size());
                    const std::size_t len =
                        nul ? std::size_t(static_cast<const std::uint8_t*>(nul) - body.data()) : body.size();
                    node.value = TextValue{detail::utf8_lossy(body.data(), len)};
                } else if (data->kind == DataNodeKind::Data) {
                    node.value = RawBytesValue{Bytes(body.begin(), body.end())};
                } else if (data->kind == DataNodeKind::TagReference) {
                    node.value = decode_tag_reference(body);
                }
            }
            if (fin.has_options) node.options = fin.options;
            text_ += text_of(node.value);
        }
        out.push_back(std::move(node));
        if (budget_ > 0) --budget_;
    }
    return out;
}

std::uint64_t count_nodes(const FieldTreeNode& node) {
    std::uint64_t n = 1;
    for (const auto& c : node.children) n += count_nodes(c);
    return n;
}

}  // namespace

std::vector<FieldTreeNode> build_tag_field_tree(const TagLayout& layout, const TagData& data,
                                                const FieldTreeLimits& limits) {
    // A root block without elements shows nothing.
    const auto range = layout_struct_range(layout, data.element_struct);
    if (!range || data.count == 0) return {};
    const ByteView instance =
        data.element_bytes.size() >= data.element_size ? data.element_bytes.first(data.element_size) : ByteView{};
    std::span<const DataNode> nodes;
    if (!data.elements.empty()) nodes = data.elements.front();
    TreeBuilder builder(layout, limits);
    return builder.list(*range, instance, nodes, 0);
}

std::uint64_t count_field_tree_nodes(const std::vector<FieldTreeNode>& nodes) {
    std::uint64_t n = 0;
    for (const auto& node : nodes) n += count_nodes(node);
    return n;
}

}  // namespace brundax::tag
