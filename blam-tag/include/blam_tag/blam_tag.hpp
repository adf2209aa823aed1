#pragma once
// The tag format: chunks, layout schema, data sections, the container header,
// field values and the display tree.

#include "blam_tag/chunk.hpp"
#include "blam_tag/data.hpp"
#include "blam_tag/layout.hpp"
#include "blam_tag/patch.hpp"
#include "blam_tag/path.hpp"
#include "blam_tag/tag.hpp"
#include "blam_tag/value.hpp"
#include "blam_tag/view.hpp"
#include "blam_tag/work.hpp"
#include "blam_tag/write.hpp"
