/*
 * Keeps three process-wide totals as relaxed atomics: no addition is lost when threads report at
 * once, but the three are updated and read one by one, so a snapshot may hold part of another
 * thread's report.
 */
#include "catalog/work.hpp"

#include <atomic>

namespace brundax::app {

namespace {
std::atomic<std::uint64_t> g_key_compares{0};
std::atomic<std::uint64_t> g_chunk_reads{0};
std::atomic<std::uint64_t> g_chunk_bytes{0};
}  // namespace

void add_catalog_work(const CatalogWork& work) {
    g_key_compares.fetch_add(work.key_compares, std::memory_order_relaxed);
    g_chunk_reads.fetch_add(work.chunk_reads, std::memory_order_relaxed);
    g_chunk_bytes.fetch_add(work.chunk_bytes, std::memory_order_relaxed);
}

CatalogWork catalog_work() {
    return CatalogWork{g_key_compares.load(std::memory_order_relaxed), g_chunk_reads.load(std::memory_order_relaxed),
                       g_chunk_bytes.load(std::memory_order_relaxed)};
}

}  // namespace brundax::app
