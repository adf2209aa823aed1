/*
 * Gives each thread one TagWork of its own, created on first use.
 */
#include "blam_tag/work.hpp"

namespace brundax::tag {

TagWork& tag_work() noexcept {
    thread_local TagWork work;
    return work;
}

}  // namespace brundax::tag
