#pragma once
// The error of a table the writer or the file model refuses to handle (a limit of
// the format, or a field that contradicts the file's layout).
#include <string>

#include "ue_iostore/error.hpp"

namespace brundax::iostore {

inline ContainerError refused_table(std::string why) { return ContainerError::io(std::move(why)); }

}  // namespace brundax::iostore
