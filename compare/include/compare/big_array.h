// A growable array of plain values for tens of millions of elements. It
// reserves address space once and commits memory as it grows, so growing
// never copies what is already there, and it asks for huge pages: filling
// hundreds of megabytes then costs a few hundred page faults instead of
// tens of thousands. New elements start zeroed.
//
// Where the address space is limited (ulimit -v), that one reservation can
// be more than the whole limit. The array then reserves only what it needs
// and, when that is full, moves to a larger reservation, copying what it
// holds; so it stops only when the memory itself runs out (std::bad_alloc).
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <type_traits>

namespace arvelin::compare {

namespace detail {
// Address space for `bytes`, not yet usable; nullptr when none is left.
void* reserveSpace(std::size_t bytes);
// Makes [base, base + bytes) usable; false when the system refuses memory.
bool commitSpace(void* base, std::size_t bytes);
void releaseSpace(void* base, std::size_t bytes);
}  // namespace detail

template <class T>
class BigArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    // `maxElements` bounds the reservation; address space is cheap, memory
    // is only taken for what is used.
    explicit BigArray(std::size_t maxElements) : maxElements_(maxElements) {}
    ~BigArray() { release(); }
    BigArray(const BigArray&) = delete;
    BigArray& operator=(const BigArray&) = delete;
    // The array moved from is empty, with the same bound.
    BigArray(BigArray&& o) noexcept : maxElements_(o.maxElements_) { swap(o); }
    BigArray& operator=(BigArray&& o) noexcept {
        if (this != &o) {
            release();
            swap(o);
        }
        return *this;
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    // Bytes in use; the pages behind them are all the memory it takes.
    std::size_t memoryBytes() const { return size_ * sizeof(T); }

    void push_back(const T& value) {
        const T copy = value;   // growing may move the array `value` is in
        if (size_ == committedBytes_ / sizeof(T)) grow(size_ + 1);
        data_[size_++] = copy;
    }
    void append(const T* values, std::size_t n) {
        if (n == 0) return;
        if (size_ + n > committedBytes_ / sizeof(T)) {
            // Values taken from this array itself move with it.
            const std::less<const T*> before;
            const bool own = data_ && !before(values, data_) && before(values, data_ + size_);
            const std::size_t at = own ? static_cast<std::size_t>(values - data_) : 0;
            grow(size_ + n);
            if (own) values = data_ + at;
        }
        std::memcpy(data_ + size_, values, n * sizeof(T));
        size_ += n;
    }
    // Makes room for n more elements at the end, for the caller to fill,
    // and returns where they begin.
    T* extend(std::size_t n) {
        if (size_ + n > committedBytes_ / sizeof(T)) grow(size_ + n);
        T* at = data_ + size_;
        size_ += n;
        return at;
    }
    // Grows with zeroed elements (or shrinks).
    void resize(std::size_t n) {
        if (size_ > touched_) touched_ = size_;
        if (n > committedBytes_ / sizeof(T)) grow(n);
        if (n > size_ && touched_ > size_) std::memset(data_ + size_, 0, (std::min(n, touched_) - size_) * sizeof(T));
        size_ = n;
    }
    void clear() { release(); }

private:
    void grow(std::size_t elements) {
        if (elements > maxElements_) throw std::length_error("more elements than this list can hold");
        const std::size_t most = maxElements_ * sizeof(T);
        if (!data_) {
            data_ = static_cast<T*>(detail::reserveSpace(most));
            reservedBytes_ = data_ ? most : 0;
        }
        // Commit in steps of at least 32 MiB (or the current size), never
        // past the reservation; where the address space is short, in steps
        // of half the current size, at least 64 KiB.
        const bool whole = reservedBytes_ == most;
        const std::size_t step = whole ? std::size_t{32} << 20 : std::size_t{64} << 10;
        std::size_t want = std::max(elements * sizeof(T), committedBytes_ + std::max(step, committedBytes_ / 2));
        want = std::min((want + step - 1) / step * step, most);
        if (want > reservedBytes_) moveTo(want);
        if (!detail::commitSpace(data_, want)) throw std::bad_alloc();
        committedBytes_ = want;
    }
    // A reservation of `bytes`, all usable, in place of the one there is
    // (if any), holding what that one held.
    void moveTo(std::size_t bytes) {
        T* fresh = static_cast<T*>(detail::reserveSpace(bytes));
        if (!fresh) throw std::bad_alloc();
        if (!detail::commitSpace(fresh, bytes)) {
            detail::releaseSpace(fresh, bytes);
            throw std::bad_alloc();
        }
        if (data_) {
            // Past the elements ever in use all is zero, as in fresh memory.
            std::memcpy(fresh, data_, std::max(size_, touched_) * sizeof(T));
            detail::releaseSpace(data_, reservedBytes_);
        }
        data_ = fresh;
        reservedBytes_ = bytes;
    }
    void release() {
        if (data_) detail::releaseSpace(data_, reservedBytes_);
        data_ = nullptr;
        size_ = touched_ = 0;
        committedBytes_ = reservedBytes_ = 0;
    }
    void swap(BigArray& o) noexcept {
        std::swap(data_, o.data_);
        std::swap(size_, o.size_);
        std::swap(touched_, o.touched_);
        std::swap(committedBytes_, o.committedBytes_);
        std::swap(reservedBytes_, o.reservedBytes_);
        std::swap(maxElements_, o.maxElements_);
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t touched_ = 0;   // size_ was never above this (as of the last resize): beyond it all is zero
    std::size_t committedBytes_ = 0;
    std::size_t reservedBytes_ = 0;
    std::size_t maxElements_ = 0;
};

}  // namespace arvelin::compare
