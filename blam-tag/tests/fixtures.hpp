#pragma once
// Shared helpers of the tag tests: parse built bytes through the entry points.

#include <memory>

#include "blam_tag/blam_tag.hpp"
#include "brundax_testkit/tag_builder.hpp"

namespace brundax::tag::test {

using namespace brundax::testkit;

// A parsed tag: owns the bytes the layout and data tree view.
struct Parsed {
    Bytes bytes;
    std::unique_ptr<TagLayout> layout;
    std::optional<Expected<TagData, TagError>> data;

    const TagData& tree() const { return data->value(); }
    std::string error() const { return data->has_value() ? std::string() : format_tag_error(data->error()); }
};

inline std::unique_ptr<Parsed> parse(Bytes bytes) {
    auto p = std::make_unique<Parsed>();
    p->bytes = std::move(bytes);
    const ByteView view(p->bytes.data(), p->bytes.size());
    auto split = split_tag_container(view, view.size());
    if (!split) throw std::runtime_error(format_tag_error(split.error()));
    auto layout = read_tag_layout(split->payload);
    if (!layout) throw std::runtime_error(format_tag_error(layout.error()));
    p->layout = std::make_unique<TagLayout>(std::move(*layout));
    p->data.emplace(read_tag_data(split->payload, *p->layout));
    return p;
}

inline std::unique_ptr<Parsed> parse(const TagBuilder& b, const BlockValue& root) { return parse(b.build(root)); }
inline std::unique_ptr<Parsed> parse(const TagBuilder& b, const StructValue& root) { return parse(b.build(root)); }

inline ByteView view(const Bytes& b) { return ByteView(b.data(), b.size()); }

// The little-endian 32-bit word at `at`.
inline std::uint32_t word_at(const Bytes& b, std::size_t at) {
    return std::uint32_t(b[at]) | (std::uint32_t(b[at + 1]) << 8) | (std::uint32_t(b[at + 2]) << 16) |
           (std::uint32_t(b[at + 3]) << 24);
}

}  // namespace brundax::tag::test
