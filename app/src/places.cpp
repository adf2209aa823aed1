/*
 * Keeps one process-wide set of places behind a mutex, filled from the system's on first request
 * unless one was set before.
 */
#include "brundax/app/places.hpp"

#include <mutex>

namespace brundax::app {

namespace {
std::mutex g_mutex;
std::shared_ptr<const platform::Places> g_places;
}  // namespace

std::shared_ptr<const platform::Places> current_places() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_places) g_places = std::make_shared<const platform::Places>(platform::system_places());
    return g_places;
}

void set_places(platform::Places places) {
    auto next = std::make_shared<const platform::Places>(std::move(places));
    std::lock_guard<std::mutex> lock(g_mutex);
    // Callers still holding the earlier pointer keep their old set.
    g_places = std::move(next);
}

}  // namespace brundax::app
