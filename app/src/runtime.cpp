#include "brundax/app/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

namespace brundax::app {

namespace {

constexpr std::size_t kMaxBlockingThreads = 512;
constexpr auto kBlockingKeepAlive = std::chrono::seconds(10);

std::size_t configured_workers() {
    if (const char* env = std::getenv("BRUNDAX_WORKER_THREADS")) {
        char* end = nullptr;
        unsigned long n = std::strtoul(env, &end, 10);
        if (end != env && *end == '\0' && n > 0 && n <= 1024) return n;
    }
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

std::atomic<Runtime*> g_runtime{nullptr};
std::once_flag g_once;

}  // namespace

struct Runtime::Impl {
    std::mutex mutex;
    std::condition_variable work_ready;
    std::condition_variable idle;
    std::deque<std::function<void()>> tasks;
    std::size_t pending = 0;  // queued or running tasks
    std::size_t workers = 0;

    std::mutex blocking_mutex;
    std::condition_variable blocking_ready;
    std::deque<std::function<void()>> blocking_jobs;
    std::size_t blocking_threads = 0;
    std::size_t blocking_idle = 0;

    void worker_loop() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex);
                work_ready.wait(lock, [&] { return !tasks.empty(); });
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            try {
                task();
            } catch (...) {
                // A task answers its own failures; nothing may end the worker.
            }
            task = nullptr;  // destroy what the task captured before counting it done
            std::lock_guard lock(mutex);
            if (--pending == 0) idle.notify_all();
        }
    }

    void blocking_loop() {
        std::unique_lock lock(blocking_mutex);
        for (;;) {
            ++blocking_idle;
            bool got = blocking_ready.wait_for(lock, kBlockingKeepAlive, [&] { return !blocking_jobs.empty(); });
            --blocking_idle;
            if (!got) {
                --blocking_threads;
                return;
            }
            auto job = std::move(blocking_jobs.front());
            blocking_jobs.pop_front();
            lock.unlock();
            job();  // a packaged task: it keeps its own exception
            job = nullptr;
            lock.lock();
        }
    }
};

Runtime::Runtime() : impl_(std::make_unique<Impl>()) {
    std::size_t n = configured_workers();
    for (std::size_t i = 0; i < n; ++i) {
        try {
            std::thread([impl = impl_.get()] { impl->worker_loop(); }).detach();
        } catch (...) {
            if (impl_->workers == 0) throw;  // nothing refers to impl_ yet
            break;                           // run with the workers already made
        }
        impl_->workers = i + 1;
    }
}

Runtime& Runtime::get() {
    std::call_once(g_once, [] {
        // Lives until the process ends: its threads may still be running when
        // static objects are destroyed.
        g_runtime.store(new Runtime());
    });
    return *g_runtime.load();
}

bool Runtime::started() { return g_runtime.load() != nullptr; }

void Runtime::spawn(std::function<void()> task) {
    std::lock_guard lock(impl_->mutex);
    impl_->tasks.push_back(std::move(task));
    ++impl_->pending;
    impl_->work_ready.notify_one();
}

void Runtime::submit_blocking(std::function<void()> job) {
    std::lock_guard lock(impl_->blocking_mutex);
    impl_->blocking_jobs.push_back(std::move(job));
    if (impl_->blocking_idle >= impl_->blocking_jobs.size() || impl_->blocking_threads >= kMaxBlockingThreads) {
        impl_->blocking_ready.notify_one();
        return;
    }
    try {
        std::thread([impl = impl_.get()] { impl->blocking_loop(); }).detach();
        ++impl_->blocking_threads;
    } catch (...) {
        impl_->blocking_jobs.pop_back();
        throw;
    }
}

void Runtime::spawn_blocking(std::function<void()> work) {
    {
        std::lock_guard lock(impl_->mutex);
        ++impl_->pending;
    }
    Impl* impl = impl_.get();
    const auto done = [impl] {
        std::lock_guard lock(impl->mutex);
        if (--impl->pending == 0) impl->idle.notify_all();
    };
    try {
        submit_blocking([work = std::move(work), done]() mutable {
            try {
                work();
            } catch (...) {
                // The work answers its own failures; nothing may end the thread.
            }
            work = nullptr;  // destroy what the work captured before counting it done
            done();
        });
    } catch (...) {
        done();
        throw;
    }
}

void Runtime::parallel_for(std::size_t count, const std::function<void(std::size_t)>& body) {
    if (count == 0) return;
    // Shared with the helpers, which may start after the caller has returned:
    // a helper touches `body` only for an index it claimed below `count`, and
    // the caller returns only once every index has been run.
    struct Shared {
        std::atomic<std::size_t> next{0};
        std::size_t count = 0;
        const std::function<void(std::size_t)>* body = nullptr;
        std::mutex mutex;
        std::condition_variable finished;
        std::size_t done = 0;
        std::exception_ptr failure;

        void drain() {
            for (;;) {
                const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
                if (i >= count) return;
                std::exception_ptr error;
                try {
                    (*body)(i);
                } catch (...) {
                    error = std::current_exception();
                }
                std::lock_guard lock(mutex);
                if (error && !failure) failure = error;
                if (++done == count) finished.notify_all();
            }
        }
    };
    auto shared = std::make_shared<Shared>();
    shared->count = count;
    shared->body = &body;
    const std::size_t helpers = std::min(count, impl_->workers) - 1;
    for (std::size_t h = 0; h < helpers; ++h) {
        try {
            submit_blocking([shared] { shared->drain(); });
        } catch (...) {
            break;  // the calling thread runs what no helper takes
        }
    }
    shared->drain();
    std::unique_lock lock(shared->mutex);
    shared->finished.wait(lock, [&] { return shared->done == count; });
    if (shared->failure) std::rethrow_exception(shared->failure);
}

void Runtime::wait_idle() {
    std::unique_lock lock(impl_->mutex);
    impl_->idle.wait(lock, [&] { return impl_->pending == 0; });
}

std::size_t Runtime::worker_count() const { return impl_->workers; }

std::function<void(std::size_t, const std::function<void(std::size_t)>&)> blocking_pool_loop() {
    return [](std::size_t count, const std::function<void(std::size_t)>& body) {
        Runtime::get().parallel_for(count, body);
    };
}

}  // namespace brundax::app
