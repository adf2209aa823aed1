/*
 * Turns an HscError into one line of text for people. What `name`, `count` and `maximum` hold
 * depends on the kind, so each case reads only the fields that its own kind fills.
 */
#include "brundax/hsc/error.hpp"

namespace brundax::hsc {

std::string format_hsc_error(const HscError& e) {
    switch (e.kind) {
    case HscError::Kind::Shape:
        return e.name + " is not the shape the definitions describe";
    case HscError::Kind::ShapeProblem:
        return e.name;
    case HscError::Kind::DatumSize:
        return "an expression datum is " + std::to_string(e.count) + " bytes, expected " +
               std::to_string(kDatumSize);
    case HscError::Kind::Rewrite:
        return "rewriting the tag failed: " + e.name;
    case HscError::Kind::ShapesUnknown:
        return "the block shapes are not known; read the section from a tag first";
    case HscError::Kind::Limit:
        return std::to_string(e.count) + " " + e.name + " exceed the " + std::to_string(e.maximum) +
               " the definitions allow";
    }
    // Reached only when `kind` holds none of the values above.
    return {};
}

}  // namespace brundax::hsc
