#pragma once
// Adding to the catalogue's work counters (catalog_work).

#include "brundax/app/catalog.hpp"

namespace brundax::app {

// Adds `work` to the process's totals; a reader counts locally and adds once.
void add_catalog_work(const CatalogWork& work);

}  // namespace brundax::app
