#pragma once
// A random-access iterator over a container whose elements are made on the fly
// from a position: *it gives Owner::item(pos) by value, it->first and
// it->second read it. Owner makes the iterator a friend so that it can call
// its private item(), and only Owner makes iterators at a position.

#include <compare>
#include <cstddef>
#include <iterator>

namespace brundax::iostore {

template <class Owner, class Value>
class PositionalIterator {
public:
    using iterator_concept = std::random_access_iterator_tag;
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    using reference = value_type;
    struct pointer {
        value_type item;
        const value_type* operator->() const { return &item; }
    };

    PositionalIterator() = default;

    reference operator*() const { return owner_->item(pos_); }
    pointer operator->() const { return pointer{**this}; }
    reference operator[](difference_type n) const { return *(*this + n); }

    PositionalIterator& operator++() { ++pos_; return *this; }
    PositionalIterator operator++(int) { PositionalIterator old = *this; ++pos_; return old; }
    PositionalIterator& operator--() { --pos_; return *this; }
    PositionalIterator operator--(int) { PositionalIterator old = *this; --pos_; return old; }
    PositionalIterator& operator+=(difference_type n) {
        pos_ = static_cast<std::size_t>(static_cast<difference_type>(pos_) + n);
        return *this;
    }
    PositionalIterator& operator-=(difference_type n) { return *this += -n; }
    friend PositionalIterator operator+(PositionalIterator it, difference_type n) { return it += n; }
    friend PositionalIterator operator+(difference_type n, PositionalIterator it) { return it += n; }
    friend PositionalIterator operator-(PositionalIterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const PositionalIterator& a, const PositionalIterator& b) {
        return static_cast<difference_type>(a.pos_) - static_cast<difference_type>(b.pos_);
    }
    friend bool operator==(const PositionalIterator& a, const PositionalIterator& b) { return a.pos_ == b.pos_; }
    friend auto operator<=>(const PositionalIterator& a, const PositionalIterator& b) { return a.pos_ <=> b.pos_; }

private:
    friend Owner;
    PositionalIterator(const Owner* owner, std::size_t pos) : owner_(owner), pos_(pos) {}

    const Owner* owner_ = nullptr;
    std::size_t pos_ = 0;
};

}  // namespace brundax::iostore
