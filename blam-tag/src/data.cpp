/*
 * Walks the body of a tag block into a tree of nodes, guided by a TagLayout. walk_block reads the
 * block's header and element bytes and, when flags is 0, one section per element;
 * walk_struct_section matches such a section to the fields of a range, and make_section_node leads
 * from there into nested structs and blocks. A struct section is first read field by field in
 * order, and only if that fails is it split whole and aligned. Failures keep a snapshot of the
 * path, while the step and node ceilings set aborted_, which ends the whole walk.
 */
#include "blam_tag/data.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "blam_tag/work.hpp"
#include "brundax/keyed_hash.hpp"
#include "layout_cache.hpp"

namespace brundax::tag {

namespace {

using Kind = TagDataError::Kind;

// The constructor adds 4 steps per input byte to these 2^22: an input of 1,000,000 bytes may take
// 4,194,304 + 4,000,000 = 8,194,304 steps.
constexpr std::uint64_t kBaseStepLimit = std::uint64_t(1) << 22;
// An array element that takes no bytes is charged as this many steps, which
// bounds the nodes such elements can make.
constexpr std::uint64_t kEmptyElementCost = 16;
// Cells of the alignment table one struct section may use.
constexpr std::uint64_t kMaxAlignCells = std::uint64_t(1) << 26;

// A field (by its index in the layout) or an element index; names are
// looked up only when an error needs the path text.
struct PathPart {
    std::uint64_t value = 0;
    bool is_index = false;
};

// Identifies a struct section by where its bytes lie, not by what they hold, so a key has meaning
// only while the walked buffer stays in place. Depth belongs to it because the same bytes can pass
// at one depth and hit the nesting limit at another.
struct MemoKey {
    const std::uint8_t* data;
    std::size_t length;
    std::uint32_t range;
    std::uint32_t depth;
    bool operator==(const MemoKey&) const = default;
};
// The tag's bytes choose the keys: they go through the per-process keyed hash.
struct MemoKeyHash {
    std::size_t operator()(const MemoKey& k) const noexcept {
        return detail::memo_key_hash(std::uint64_t(reinterpret_cast<std::uintptr_t>(k.data)), k.length, k.range,
                                     k.depth);
    }
};

// A node the in-order pass made for a section, kept so that the alignment
// pass can take it over instead of walking the same section again.
struct Made {
    std::uint64_t offset;  // of the section header in the struct body
    std::uint32_t type;
    std::uint32_t extra;
    std::size_t node;      // index in the in-order output
};

// One walk over one input: steps_, nodes_ and failed_ run on across the whole recursion, so a
// Walker is not to be reused for a second input. A method that returns false may leave path_
// longer than it found it; walk_struct_section cuts it back before it tries its second pass.
class Walker {
public:
    // The comma expression calls field_class for its side effect: that call fills type_classes, to
    // which classes_ is then bound. tables_, ranges_ and classes_ refer into the layout's cache,
    // so the layout must outlive the Walker unchanged.
    Walker(const TagLayout& layout, std::uint64_t input_size)
        : layout_(layout),
          tables_(detail::section_tables(layout)),
          ranges_(layout_field_ranges(layout)),
          classes_((detail::field_class(layout, 0), layout.cache().type_classes)),
          step_limit_(kBaseStepLimit + 4 * input_size) {}

    bool walk_block(ByteView body, std::uint32_t element_struct, std::uint32_t depth, BlockData& out);
    // The error that ended the walk, its path written out only now: a walk may
    // meet many failures on its way (each struct section that only aligns),
    // and writing each one's path would cost its depth times its names.
    TagDataError take_error() {
        // Moves error_ out, so this is to be called once, after the walk has failed. An abort
        // takes precedence over a failure recorded on the way.
        TagDataError e = aborted_ ? abort_error_ : std::move(error_);
        e.path = path_text(aborted_ ? abort_path_ : error_path_);
        return e;
    }

private:
    bool walk_struct_section(ByteView body, std::uint32_t range, std::uint32_t depth, std::vector<DataNode>& out);
    bool walk_in_order(ByteView bytes, std::uint32_t range, std::uint32_t depth, std::vector<DataNode>& out,
                       std::uint64_t& used, std::vector<Made>* made);
    bool align(ByteView body, std::uint32_t range, std::uint32_t depth, std::vector<DataNode>& in_order,
               const std::vector<Made>& made, std::vector<DataNode>& out);
    bool make_section_node(const LayoutField& field, const TagChunk& section, std::uint32_t depth,
                           DataNode& node);
    bool expect_section(ByteView bytes, std::uint64_t p, std::string_view signature, TagChunk& out);

    // Adds to the step count and tells whether the walk may go on. Once aborted_ is set it refuses
    // at once, so the error and path kept are those of the first ceiling reached.
    bool charge(std::uint64_t steps) {
        if (aborted_) return false;
        steps_ += steps;
        return steps_ <= step_limit_ || stop_at(Kind::WalkTooCostly, step_limit_);
    }
    // Counts nodes about to be made against the walk's ceiling of nodes held.
    bool hold(std::uint64_t nodes) {
        if (aborted_) return false;
        // nodes_ only grows: nodes thrown away after a failed in-order pass stay counted, so the
        // ceiling bounds the nodes made and not just those in the final tree.
        nodes_ += nodes;
        tag_work().data_nodes += nodes;
        return nodes_ <= kMaxDataNodes || stop_at(Kind::TreeTooLarge, kMaxDataNodes);
    }
    // Ends the walk at a ceiling of its work or memory; returns false.
    bool stop_at(Kind kind, std::uint64_t limit) {
        aborted_ = true;
        abort_error_ = TagDataError{};
        // The path is copied now because walk_struct_section may cut path_ back on the way out.
        abort_path_ = path_;
        abort_error_.kind = kind;
        abort_error_.limit = limit;
        return false;
    }
    bool fail(TagDataError e) {
        error_ = std::move(e);
        error_path_ = path_;
        return false;
    }
    void push_field(const LayoutField& field) {
        // The index comes from pointer distance, so field must be a reference into layout_.fields,
        // never a copy.
        path_.push_back(PathPart{std::uint64_t(&field - layout_.fields.data()), false});
    }
    void push_index(std::uint64_t i) { path_.push_back(PathPart{i, true}); }
    FieldTypeClass class_of(const LayoutField& field) const {
        return field.type < classes_.size() ? classes_[field.type] : FieldTypeClass::Unnamed;
    }
    // Builds text such as root.[3].flags: an index stands in square brackets, a field by its name,
    // or by its type in angle brackets when the name is empty or unreadable.
    std::string path_text(const std::vector<PathPart>& path) const {
        std::string text = "root";
        for (const PathPart& part : path) {
            text += '.';
            if (part.is_index) {
                text += '[';
                text += std::to_string(part.value);
                text += ']';
                continue;
            }
            const LayoutField& field = layout_.fields[part.value];
            const std::string_view name = layout_field_name(layout_, field).value_or(std::string_view{});
            tag_work().name_bytes += name.size();
            if (!name.empty()) {
                text += name;
            } else {
                text += '<';
                text += layout_type_name(layout_, field).value_or(std::string_view{});
                text += '>';
            }
        }
        return text;
    }

    const TagLayout& layout_;
    const detail::LayoutCache& tables_;
    const std::vector<FieldRange>& ranges_;
    const std::vector<FieldTypeClass>& classes_;
    std::vector<PathPart> path_;
    TagDataError error_;
    std::vector<PathPart> error_path_;
    std::uint64_t steps_ = 0;
    std::uint64_t step_limit_;
    std::uint64_t nodes_ = 0;
    bool aborted_ = false;
    TagDataError abort_error_;
    std::vector<PathPart> abort_path_;
    // Struct sections that failed both passes: walking them again (from an
    // enclosing alignment pass) gives the same failure, so it is remembered.
    struct Failure {
        TagDataError error;
        std::vector<PathPart> path;
    };
    std::unordered_map<MemoKey, Failure, MemoKeyHash> failed_;
};

std::string excerpt_from(ByteView bytes, std::uint64_t p, std::size_t max) {
    if (p >= bytes.size()) return {};
    return hex_excerpt(bytes.subspan(p), max);
}

// Reads the section header at p and accepts it only if its code is signature and its body ends
// within bytes. The offset stored in out, or in the error, counts from the start of bytes, which
// for an array element is where that element begins and not the start of the enclosing section.
bool Walker::expect_section(ByteView bytes, std::uint64_t p, std::string_view signature, TagChunk& out) {
    const std::uint64_t n = bytes.size();
    bool readable = p <= n && n - p >= 12;
    if (readable) {
        const std::uint32_t word = load_u32(bytes.data() + p);
        const std::uint32_t size = load_u32(bytes.data() + p + 8);
        if (four_cc_printable(word) && std::uint64_t(size) <= n - p - 12 && word == four_cc_word(signature)) {
            out = TagChunk{bytes.subspan(p + 12, size), p, word, load_u32(bytes.data() + p + 4), size};
            return true;
        }
    }
    TagDataError e;
    e.kind = Kind::SectionMismatch;
    e.expected = std::string(signature);
    e.offset = p;
    e.length = n;
    e.found = readable ? render_four_cc(load_u32(bytes.data() + p)) : "<none>";
    e.excerpt = excerpt_from(bytes, p, 24);
    return fail(std::move(e));
}

// Reads count at byte 0, flags at byte 4, then count * element_size element bytes from byte 8.
// With count 3 and size 16 the body needs at least 56 bytes, and with flags 0 the first element
// section starts at 56. A nonzero flags means that no element sections are read. out.end tells
// where reading stopped; bytes after it are left for the caller to judge.
bool Walker::walk_block(ByteView body, std::uint32_t element_struct, std::uint32_t depth, BlockData& out) {
    if (!charge(1)) return false;
    const std::uint64_t n = body.size();
    // A nested block, struct section or array element adds to depth, so this check also bounds the
    // recursion on the call stack.
    if (depth > kMaxDataDepth) {
        TagDataError e;
        e.kind = Kind::NestingTooDeep;
        e.limit = kMaxDataDepth;
        return fail(std::move(e));
    }
    if (n < 8) {
        TagDataError e;
        e.kind = Kind::TruncatedBlockHeader;
        e.available = n;
        return fail(std::move(e));
    }
    const std::uint32_t count = load_u32(body.data());
    const std::uint32_t flags = load_u32(body.data() + 4);
    const auto range = layout_struct_range(layout_, element_struct);
    const auto size = range ? layout_range_size(layout_, *range) : std::nullopt;
    if (!size) {
        TagDataError e;
        e.kind = Kind::ElementSizeUnknown;
        e.index = element_struct;
        return fail(std::move(e));
    }
    // Elements of no bytes pass the overrun check whatever their count. With
    // element sections each one still needs its 12-byte wrapper, which bounds
    // the loop below; without them they are charged one step each here, so
    // that a count near 2^32 ends in the work limit instead of in a tree whose
    // readers would walk that many elements.
    if (*size == 0 && flags != 0 && !charge(count)) return false;
    // Both factors are below 2^32, so neither the 64-bit product nor its sum with 8 can wrap.
    const std::uint64_t data_len = std::uint64_t(count) * *size;
    if (8 + data_len > n) {
        TagDataError e;
        e.kind = Kind::BlockOverrun;
        e.count = count;
        e.element_size = *size;
        e.available = n - 8;
        return fail(std::move(e));
    }
    out.element_bytes = body.subspan(8, data_len);
    out.element_struct = element_struct;
    out.count = count;
    out.flags = flags;
    out.element_size = *size;
    std::uint64_t p = 8 + data_len;
    if (flags == 0) {
        // Every element needs a 12-byte wrapper, which bounds the reservation.
        out.elements.reserve(std::min<std::uint64_t>(count, (n - p) / 12 + 1));
        for (std::uint32_t i = 0; i < count; ++i) {
            if (!charge(1) || !hold(1)) return false;
            push_index(i);
            TagChunk section;
            if (!expect_section(body, p, "tgst", section)) return false;
            std::vector<DataNode> children;
            if (!walk_struct_section(section.body, *range, depth + 1, children)) return false;
            path_.pop_back();
            out.elements.push_back(std::move(children));
            p += 12 + std::uint64_t(section.size);
        }
    }
    out.end = p;
    return true;
}

// Fills node from a section whose code already matched the field. Data, string id and tag
// reference nodes keep just the section; blocks and structs are walked one level deeper. A block
// must use up its section to the last byte, or the section fails.
bool Walker::make_section_node(const LayoutField& field, const TagChunk& section, std::uint32_t depth,
                               DataNode& node) {
    node.section = section;
    switch (class_of(field)) {
        case FieldTypeClass::Data:
            node.kind = DataNodeKind::Data;
            return true;
        case FieldTypeClass::StringId:
            node.kind = DataNodeKind::StringId;
            return true;
        case FieldTypeClass::TagReference:
            node.kind = DataNodeKind::TagReference;
            return true;
        case FieldTypeClass::Block: {
            node.kind = DataNodeKind::Block;
            if (field.extra >= layout_.blocks.size()) {
                TagDataError e;
                e.kind = Kind::ElementSizeUnknown;
                e.index = field.extra;
                return fail(std::move(e));
            }
            if (!walk_block(section.body, layout_.blocks[field.extra].element_struct, depth + 1, node.block))
                return false;
            if (node.block.end != section.size) {
                TagDataError e;
                e.kind = Kind::SectionNotConsumed;
                e.used = node.block.end;
                e.size = section.size;
                e.expected = "tgbl";
                e.excerpt = excerpt_from(section.body, node.block.end, 32);
                return fail(std::move(e));
            }
            return true;
        }
        case FieldTypeClass::Struct: {
            node.kind = DataNodeKind::Struct;
            // An empty struct section is accepted as a node without children, even if its range
            // lists fields that own sections.
            if (section.size == 0) return true;
            const auto range = layout_struct_range(layout_, field.extra);
            // The walk plan only lists struct fields that have a range.
            return walk_struct_section(section.body, range.value_or(0), depth + 1, node.children);
        }
        default:
            return true;
    }
}

// Takes the fields of the range's plan one by one, each reading on from p, and reports in used how
// many bytes they took. Leftover bytes are no error here: walk_struct_section compares used with
// the body size, and an array element has to leave the bytes of the elements after it. A range
// past the table succeeds with used 0.
bool Walker::walk_in_order(ByteView bytes, std::uint32_t range, std::uint32_t depth, std::vector<DataNode>& out,
                           std::uint64_t& used, std::vector<Made>* made) {
    used = 0;
    if (depth > kMaxDataDepth) {
        TagDataError e;
        e.kind = Kind::NestingTooDeep;
        e.limit = kMaxDataDepth;
        return fail(std::move(e));
    }
    if (range >= ranges_.size()) return true;
    const std::uint64_t n = bytes.size();
    std::uint64_t p = 0;
    const auto& plan = tables_.walk_fields[range];
    if (out.empty()) out.reserve(plan.size());
    for (const std::uint32_t fi : plan) {
        if (!charge(1)) return false;
        const LayoutField& field = layout_.fields[fi];
        const FieldTypeClass k = class_of(field);
        if (k == FieldTypeClass::PageableResource) {
            bool ok = p <= n && n - p >= 12;
            bool signature = false;
            if (ok) {
                const std::uint8_t* h = bytes.data() + p;
                // The code is stored last letter first, and h[1] is left unchecked: that is the ?
                // in tg?c.
                signature = h[0] == 'c' && h[2] == 'g' && h[3] == 't';
                ok = signature && std::uint64_t(load_u32(h + 8)) <= n - p - 12;
            }
            if (!ok) {
                TagDataError e;
                e.kind = Kind::PageableResourceMismatch;
                e.offset = p;
                e.length = n;
                if (!signature) e.excerpt = excerpt_from(bytes, p, 24);
                return fail(std::move(e));
            }
            if (!hold(1)) return false;
            const std::uint8_t* h = bytes.data() + p;
            const std::uint32_t size = load_u32(h + 8);
            DataNode node;
            node.kind = DataNodeKind::PageableResource;
            node.section = TagChunk{bytes.subspan(p + 12, size), p, load_u32(h), load_u32(h + 4), size};
            out.push_back(std::move(node));
            p += 12 + std::uint64_t(size);
            continue;
        }
        if (k == FieldTypeClass::Array) {
            const LayoutArray& array = layout_.arrays[field.extra];
            // The plan lists an array only when its element range exists, so both this dereference
            // and the index into arrays above hold.
            const std::uint32_t element_range = *detail::array_element_range(layout_, field.extra);
            push_field(field);
            if (!hold(1)) return false;
            DataNode node;
            node.kind = DataNodeKind::Array;
            node.children.reserve(std::min<std::uint64_t>(array.count, (n - p) / 12 + 1));
            for (std::uint32_t i = 0; i < array.count; ++i) {
                if (!charge(1) || !hold(1)) return false;
                push_index(i);
                DataNode element;
                element.kind = DataNodeKind::Struct;
                std::uint64_t element_used = 0;
                // Elements have no wrapper of their own: each is read from the rest of the bytes,
                // and its used says where the next one begins. made is null because offsets inside
                // an element count from the element's own start, and align turns down ranges that
                // hold such arrays.
                if (!walk_in_order(bytes.subspan(p), element_range, depth + 1, element.children, element_used,
                                   nullptr))
                    return false;
                if (element_used == 0 && !charge(kEmptyElementCost)) return false;
                p += element_used;
                path_.pop_back();
                node.children.push_back(std::move(element));
            }
            path_.pop_back();
            out.push_back(std::move(node));
            continue;
        }
        push_field(field);
        const std::string_view signature = k == FieldTypeClass::Data           ? "tgda"
                                           : k == FieldTypeClass::Block        ? "tgbl"
                                           : k == FieldTypeClass::Struct       ? "tgst"
                                           : k == FieldTypeClass::StringId     ? "tgsi"
                                                                               : "tgrf";
        TagChunk section;
        if (!expect_section(bytes, p, signature, section) || !hold(1)) return false;
        DataNode node;
        if (!make_section_node(field, section, depth, node)) return false;
        path_.pop_back();
        // Recorded before the push, so out.size() is the index the node is about to get. p rises
        // by at least 12 per section, which keeps made sorted by offset for the binary search in
        // align.
        if (made) made->push_back({p, field.type, field.extra, out.size()});
        out.push_back(std::move(node));
        p += 12 + std::uint64_t(section.size);
    }
    used = p;
    return true;
}

// Tries the in-order pass, then the alignment pass, and reports the in-order error if both fail.
// failed_ is asked first, because an enclosing section that falls back to alignment may walk this
// one again: without the memo each level could double the work, up to 1024 walks of a section ten
// levels down.
bool Walker::walk_struct_section(ByteView body, std::uint32_t range, std::uint32_t depth,
                                 std::vector<DataNode>& out) {
    const MemoKey key{body.data(), body.size(), range, depth};
    if (!failed_.empty()) {
        if (auto it = failed_.find(key); it != failed_.end()) {
            error_ = it->second.error;
            error_path_ = it->second.path;
            return false;
        }
    }
    const std::size_t path_depth = path_.size();
    std::vector<Made> made;
    std::uint64_t used = 0;
    if (walk_in_order(body, range, depth, out, used, &made)) {
        if (used == body.size()) return true;
        TagDataError e;
        e.kind = Kind::SectionNotConsumed;
        e.used = used;
        e.size = body.size();
        e.expected = "tgst";
        e.excerpt = excerpt_from(body, used, 32);
        fail(std::move(e));
    }
    if (aborted_) return false;
    // Set aside before align runs, because walks inside it can overwrite error_ and error_path_.
    TagDataError first = std::move(error_);
    std::vector<PathPart> first_path = std::move(error_path_);
    path_.resize(path_depth);

    std::vector<DataNode> aligned;
    if (depth <= kMaxDataDepth && align(body, range, depth, out, made, aligned)) {
        out = std::move(aligned);
        return true;
    }
    path_.resize(path_depth);
    // An abort says nothing about this section itself, so it is not remembered as a failure.
    if (aborted_) return false;
    failed_.emplace(key, Failure{first, first_path});
    error_ = std::move(first);
    error_path_ = std::move(first_path);
    return false;
}

// The alignment pass: the sections of the body, split end to end, are matched
// to the section-owning fields in order, with empty "tgst" sections that
// belong to no field allowed before, between and after them. Whether the
// fields from i on align with the sections from j on is tabled once, from the
// back, instead of being searched again for every choice.
bool Walker::align(ByteView body, std::uint32_t range, std::uint32_t depth, std::vector<DataNode>& in_order,
                   const std::vector<Made>& made, std::vector<DataNode>& out) {
    // 1. Split strictly.
    std::vector<TagChunk> sections;
    const std::uint64_t n = body.size();
    std::uint64_t p = 0;
    while (p < n) {
        if (!charge(1) || !hold(1)) return false;
        // Unlike in read_tag_chunks, a broken header fails the split: the sections must cover the
        // body to its last byte. No error is recorded, since the caller reports the in-order one.
        if (n - p < 12) return false;
        const std::uint32_t word = load_u32(body.data() + p);
        const std::uint32_t size = load_u32(body.data() + p + 8);
        if (!four_cc_printable(word) || std::uint64_t(size) > n - p - 12) return false;
        sections.push_back(TagChunk{body.subspan(p + 12, size), p, word, load_u32(body.data() + p + 4), size});
        p += 12 + std::uint64_t(size);
    }
    // 2. The range.
    if (range >= ranges_.size()) return false;
    // 3. The section-owning fields and their signatures.
    const auto& plan = tables_.walk_fields[range];
    std::vector<std::uint32_t> signatures;
    signatures.reserve(plan.size());
    for (const std::uint32_t fi : plan) {
        switch (class_of(layout_.fields[fi])) {
            case FieldTypeClass::Data: signatures.push_back(four_cc_word("tgda")); break;
            case FieldTypeClass::Block: signatures.push_back(four_cc_word("tgbl")); break;
            case FieldTypeClass::Struct: signatures.push_back(four_cc_word("tgst")); break;
            case FieldTypeClass::StringId: signatures.push_back(four_cc_word("tgsi")); break;
            case FieldTypeClass::TagReference: signatures.push_back(four_cc_word("tgrf")); break;
            default: return false;  // pageable resources and arrays owning sections
        }
    }
    // 4. fits[i][j]: fields i.. align with sections j..
    const std::size_t nf = signatures.size(), ns = sections.size();
    // The extra row and column stand for no fields left and no sections left: 3 fields and 5
    // sections give 4 * 6 = 24 cells, charged as 3 steps.
    const std::uint64_t cells = std::uint64_t(nf + 1) * (ns + 1);
    if (cells > kMaxAlignCells || !charge(cells / 8)) return false;
    const std::uint32_t tgst = four_cc_word("tgst");
    auto empty_struct = [&](std::size_t j) { return sections[j].four_cc == tgst && sections[j].size == 0; };
    std::vector<std::uint8_t> fits(cells, 0);
    auto at = [&](std::size_t i, std::size_t j) -> std::uint8_t& { return fits[i * (ns + 1) + j]; };
    at(nf, ns) = 1;
    // With no fields left, the rest fits only if each remaining section is an empty tgst.
    for (std::size_t j = ns; j-- > 0;) at(nf, j) = empty_struct(j) && at(nf, j + 1);
    // Filled from the back, since a cell reads only cells at i + 1 or j + 1. Fields that remain
    // when the sections have run out cannot fit, hence the 0 in the last column.
    for (std::size_t i = nf; i-- > 0;) {
        at(i, ns) = 0;
        for (std::size_t j = ns; j-- > 0;)
            at(i, j) = (sections[j].four_cc == signatures[i] && at(i + 1, j + 1)) ||
                       (empty_struct(j) && at(i, j + 1));
    }
    if (!at(0, 0)) return false;
    // 5. Assign.
    std::size_t k = 0;
    out.reserve(ns);
    for (std::size_t j = 0; j < ns; ++j) {
        if (!charge(1)) return false;
        const TagChunk& section = sections[j];
        // A field takes the first section that still lets the rest fit. With one struct field and
        // two sections, an empty tgst and a 20-byte tgst, j = 0 matches the code, but at(1, 1) is
        // 0 because the 20-byte section would be left over, so it becomes a phantom and j = 1 gets
        // the field. With two empty ones, the first gets the field.
        if (k < nf && section.four_cc == signatures[k] && at(k + 1, j + 1)) {
            const LayoutField& field = layout_.fields[plan[k]];
            auto it = std::lower_bound(made.begin(), made.end(), section.offset,
                                       [](const Made& m, std::uint64_t off) { return m.offset < off; });
            if (it != made.end() && it->offset == section.offset && it->type == field.type &&
                it->extra == field.extra && it->node < in_order.size()) {
                // A node the in-order pass finished is moved here, not walked again. That leaves a
                // moved-from slot, so in_order is not to be used once this pass has begun to
                // assign.
                out.push_back(std::move(in_order[it->node]));
            } else {
                push_field(field);
                DataNode node;
                if (!make_section_node(field, section, depth, node)) return false;
                path_.pop_back();
                out.push_back(std::move(node));
            }
            ++k;
        } else {
            // at(0, 0) holds and each choice keeps the rest fitting, so a section that reaches
            // this branch is an empty tgst.
            DataNode phantom;
            phantom.kind = DataNodeKind::Phantom;
            phantom.section = section;
            out.push_back(std::move(phantom));
        }
    }
    return true;
}

}  // namespace

// Range and depth share one word without overlap: range 2 and depth 3 give 0x200000003. An array
// of three such words has no padding, so equal keys hash equal bytes.
std::size_t detail::memo_key_hash(std::uint64_t address, std::uint64_t length, std::uint32_t range,
                                  std::uint32_t depth) noexcept {
    const std::uint64_t words[3] = {address, length, (std::uint64_t(range) << 32) | depth};
    return std::size_t(keyed_hash(std::string_view(reinterpret_cast<const char*>(words), sizeof words)));
}

// Entry for a block at any level: depth is the level to start from, and the nesting limit counts
// on from there. Each call has its own Walker, with fresh step and node counts and no remembered
// failures. data.end is not compared with the body size here, so bytes past it are the caller's
// concern.
Expected<BlockData, TagDataError> walk_tag_block(const TagLayout& layout, ByteView body,
                                                 std::uint32_t element_struct, std::uint32_t depth) {
    tag_work().walked_bytes += body.size();
    Walker walker(layout, body.size());
    BlockData data;
    if (!walker.walk_block(body, element_struct, depth, data)) return unexpected(walker.take_error());
    return data;
}

// Struct 0 of the layout describes the elements of the root block.
Expected<TagData, TagDataError> walk_root_block(const TagLayout& layout, ByteView root_body) {
    return walk_tag_block(layout, root_body, 0, 0);
}

// Gives the reason without the path, which format_tag_data_error puts in front. Each case reads
// the members that the walk fills for that kind, so a new kind needs both.
std::string format_tag_data_reason(const TagDataError& e) {
    auto quoted = [](const std::string& s) {
        std::string q = "\"";
        for (char c : s) {
            if (c == '"' || c == '\\') q += '\\';
            q += c;
        }
        return q + "\"";
    };
    switch (e.kind) {
        case Kind::TruncatedBlockHeader:
            return "truncated block header, " + std::to_string(e.available) + " bytes available";
        case Kind::BlockOverrun:
            return "block declares " + std::to_string(e.count) + " elements of " + std::to_string(e.element_size) +
                   " bytes, overrunning the " + std::to_string(e.available) + " bytes available";
        case Kind::ElementSizeUnknown:
            return "element size for struct " + std::to_string(e.index) + " could not be resolved";
        case Kind::SectionMismatch:
            return "expected a " + e.expected + " section at offset " + std::to_string(e.offset) + " of " +
                   std::to_string(e.length) + ", found " + quoted(e.found) +
                   " [" + e.excerpt + "]";
        case Kind::NestingTooDeep:
            return "nesting exceeded " + std::to_string(e.limit) + " levels";
        case Kind::PageableResourceMismatch:
            return "expected a tg?c pageable-resource section at offset " + std::to_string(e.offset) + " of " +
                   std::to_string(e.length) + ", found [" + e.excerpt + "]";
        case Kind::SectionNotConsumed:
            return "read " + std::to_string(e.used) + " of the " + std::to_string(e.size) + " bytes the " +
                   e.expected + " section declares, unread [" + e.excerpt + "]";
        case Kind::WalkTooCostly:
            return "walk stopped after " + std::to_string(e.limit) + " steps, more than a tag of this size needs";
        case Kind::TreeTooLarge:
            return "walk stopped at " + std::to_string(e.limit) + " nodes, more than any tag the editor reads holds";
    }
    return {};
}

std::string format_tag_data_error(const TagDataError& e) { return e.path + ": " + format_tag_data_reason(e); }

}  // namespace brundax::tag
