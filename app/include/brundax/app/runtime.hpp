#pragma once
// The asynchronous runtime of the two background commands: a pool of worker
// threads (one per processor unless BRUNDAX_WORKER_THREADS names another count)
// that runs tasks, and a growing pool of threads for blocking work (process-memory
// scans, texture encodes) that tasks hand off and wait for. It is made on first
// use and lives until the process ends.

#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace brundax::app {

class Runtime {
public:
    // The process's runtime, made on the first call. Throws std::system_error
    // when not a single worker thread can be started.
    static Runtime& get();
    // Whether get() has made it already.
    static bool started();

    // Queues a task for a worker.
    void spawn(std::function<void()> task);

    // Runs work on the pool for blocking work and waits for its result; an
    // exception thrown by the work is rethrown here, as is std::system_error
    // when no thread can be started for it.
    template <class F>
    std::invoke_result_t<F> run_blocking(F&& work) {
        using R = std::invoke_result_t<F>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(work));
        auto result = task->get_future();
        submit_blocking([task] { (*task)(); });
        return result.get();
    }

    // Queues work for the pool for blocking work and returns at once. The work
    // counts as a running task until it returns (see wait_idle), so a task can
    // hand the rest of its job there and end without waiting for it. Throws
    // std::system_error when no thread can be started for it (nothing queued).
    void spawn_blocking(std::function<void()> work);

    // Runs body(i) once for every i below count, on the calling thread and on
    // up to worker_count() - 1 threads of the pool for blocking work, and returns
    // when every call has returned. Indices are handed out one at a time, so
    // uneven work spreads itself. The first exception a call threw is rethrown
    // here (the remaining indices still run).
    void parallel_for(std::size_t count, const std::function<void(std::size_t)>& body);

    // Waits until no task is queued or running, spawn_blocking work included.
    void wait_idle();

    std::size_t worker_count() const;

    struct Impl;

private:
    Runtime();
    void submit_blocking(std::function<void()> job);
    std::unique_ptr<Impl> impl_;
};

// Runtime::parallel_for of the process's runtime as a plain function, the form
// the texture encoder takes for spreading rows of blocks over threads.
std::function<void(std::size_t, const std::function<void(std::size_t)>&)> blocking_pool_loop();

}  // namespace brundax::app
