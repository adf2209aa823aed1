// Placeholder for the built-in Oodle decoder: every block fails to decode.
#include <ue_iostore/oodle_builtin.hpp>

// Lets the tests tell the placeholder from the real decoder.
extern "C" const bool brundax_builtin_oodle_is_placeholder = true;

namespace brundax::iostore {

bool builtin_oodle_decode(std::span<const std::uint8_t>, std::span<std::uint8_t>) {
    return false;
}

}  // namespace brundax::iostore
