#pragma once
// Tables keyed by names that come from outside (script source, a scenario's
// records): the per-process keyed hash, so that names chosen to share a hash
// cannot pile into one bucket, and every comparison of two names counted per
// thread, so that tests can hold a lookup to the work it does.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "brundax/keyed_hash.hpp"

namespace brundax::hsc {

struct ScriptWork {
    std::uint64_t name_comparisons = 0;  // names compared in name tables
};

// The calling thread's counts; a caller resets them with `script_work() = {}`.
ScriptWork& script_work() noexcept;

struct NameHash : KeyedHash {
    using is_transparent = void;
};

struct NameEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept {
        ++script_work().name_comparisons;
        return a == b;
    }
};

template <class Value>
using NameMap = std::unordered_map<std::string, Value, NameHash, NameEqual>;
template <class Value>
using NameViewMap = std::unordered_map<std::string_view, Value, NameHash, NameEqual>;
using NameViewSet = std::unordered_set<std::string_view, NameHash, NameEqual>;

}  // namespace brundax::hsc
