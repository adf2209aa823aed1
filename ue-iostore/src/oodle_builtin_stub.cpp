// Placeholder for the built-in Oodle decoder: every block fails to decode.
#include <ue_iostore/oodle_builtin.hpp>

namespace brundax::iostore {

bool builtin_oodle_decode(std::span<const std::uint8_t>, std::span<std::uint8_t>) {
    return false;
}

}  // namespace brundax::iostore
