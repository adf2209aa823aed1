#pragma once
// The script component's error for reading and writing a scenario's script
// tables. Problems in script source are diagnostics, not errors.

#include <cstdint>
#include <string>

namespace brundax::hsc {

struct HscError {
    enum class Kind {
        Shape,          // a block or field lies outside its bytes; `name`
        ShapeProblem,   // a sentence saying what is wrong with a block's shape; `name`
        DatumSize,      // the expression datum block has elements of `count` bytes
        Rewrite,        // rewriting the tag failed; `name` holds the reason
        ShapesUnknown,  // the writer has no block shapes to follow
        Limit,          // `count` elements of block `name` exceed `maximum`
    };

    Kind kind = Kind::Shape;
    std::string name;
    std::uint64_t count = 0;
    std::uint32_t maximum = 0;

    static HscError shape(std::string block) { return {Kind::Shape, std::move(block), 0, 0}; }
    static HscError shape_problem(std::string sentence) { return {Kind::ShapeProblem, std::move(sentence), 0, 0}; }
    static HscError datum_size(std::uint64_t size) { return {Kind::DatumSize, {}, size, 0}; }
    static HscError rewrite(std::string reason) { return {Kind::Rewrite, std::move(reason), 0, 0}; }
    static HscError shapes_unknown() { return {Kind::ShapesUnknown, {}, 0, 0}; }
    static HscError limit(std::string block, std::uint64_t count, std::uint32_t maximum) {
        return {Kind::Limit, std::move(block), count, maximum};
    }

    bool operator==(const HscError&) const = default;
};

// The size in bytes of one expression datum in a scenario tag.
inline constexpr std::uint32_t kDatumSize = 24;

// The sentence the user sees.
std::string format_hsc_error(const HscError& error);

}  // namespace brundax::hsc
