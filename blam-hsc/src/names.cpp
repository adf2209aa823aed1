/*
 * Gives each thread its own ScriptWork, built on first use.
 */
#include "brundax/hsc/names.hpp"

namespace brundax::hsc {

ScriptWork& script_work() noexcept {
    thread_local ScriptWork work;
    return work;
}

}  // namespace brundax::hsc
