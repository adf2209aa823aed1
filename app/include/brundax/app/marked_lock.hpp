#pragma once
// A mutual-exclusion lock that carries a failure mark: when a holder that may
// change the value leaves its critical section by an exception, the mark is set
// and never cleared, and every later attempt to take the lock fails with the
// poisoned-lock error text. A holder that only reads (`read`) leaves the value
// as it found it whatever stops it, running out of memory included, so its
// failure marks nothing: the next command finds the lock as it was. A writer
// that can prepare its change beforehand reads first and turns its reader into
// a writer (`ReadGuard::write`) only to put the prepared change in place, so
// that what may fail on the way (memory, a file) fails before anything changed.

#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "brundax/expected.hpp"

namespace brundax::app {

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

template <class T>
class MarkedLock {
public:
    class Guard {
    public:
        Guard(Guard&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)), unwinding_(o.unwinding_) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (!owner_) return;
            if (std::uncaught_exceptions() > unwinding_) owner_->marked_ = true;
            owner_->mutex_.unlock();
        }
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

    private:
        friend class MarkedLock;
        explicit Guard(MarkedLock* owner) : owner_(owner), unwinding_(std::uncaught_exceptions()) {}
        MarkedLock* owner_;
        int unwinding_;
    };

    // Access that cannot change the value: leaving by an exception marks nothing.
    class ReadGuard {
    public:
        ReadGuard(ReadGuard&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)) {}
        ReadGuard(const ReadGuard&) = delete;
        ReadGuard& operator=(const ReadGuard&) = delete;
        ReadGuard& operator=(ReadGuard&&) = delete;
        ~ReadGuard() {
            if (owner_) owner_->mutex_.unlock();
        }
        const T& operator*() const { return owner_->value_; }
        const T* operator->() const { return &owner_->value_; }

        // The same hold, from here on as a writer: the lock is never let go in
        // between, so the value is still the one that was read.
        Guard write() && { return Guard(std::exchange(owner_, nullptr)); }

    private:
        friend class MarkedLock;
        explicit ReadGuard(MarkedLock* owner) : owner_(owner) {}
        MarkedLock* owner_;
    };

    MarkedLock() = default;
    explicit MarkedLock(T value) : value_(std::move(value)) {}
    MarkedLock(const MarkedLock&) = delete;
    MarkedLock& operator=(const MarkedLock&) = delete;

    // Takes the lock; fails with kPoisonedLock (and releases it at once) when marked.
    Expected<Guard, std::string> lock() {
        if (!take()) return unexpected(std::string(kPoisonedLock));
        return Guard(this);
    }

    // Takes the lock to read the value; fails like lock() when marked.
    Expected<ReadGuard, std::string> read() {
        if (!take()) return unexpected(std::string(kPoisonedLock));
        return ReadGuard(this);
    }

    // Sets the failure mark (for a holder that failed without unwinding).
    void mark() {
        std::lock_guard<std::mutex> g(mutex_);
        marked_ = true;
    }
    bool marked() {
        std::lock_guard<std::mutex> g(mutex_);
        return marked_;
    }

private:
    // Takes the mutex; releases it again and answers false when marked.
    bool take() {
        mutex_.lock();
        if (!marked_) return true;
        mutex_.unlock();
        return false;
    }

    std::mutex mutex_;
    bool marked_ = false;
    T value_{};
};

}  // namespace brundax::app
