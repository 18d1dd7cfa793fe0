// A growable array of plain values for tens of millions of elements. It
// reserves address space once and commits memory as it grows, so growing
// never copies what is already there, and it asks for huge pages: filling
// hundreds of megabytes then costs a few hundred page faults instead of
// tens of thousands. New elements start zeroed.
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstring>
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
    BigArray(BigArray&& o) noexcept { swap(o); }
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
        if (size_ == committedBytes_ / sizeof(T)) grow(size_ + 1);
        data_[size_++] = value;
    }
    void append(const T* values, std::size_t n) {
        if (n == 0) return;
        if (size_ + n > committedBytes_ / sizeof(T)) grow(size_ + n);
        std::memcpy(data_ + size_, values, n * sizeof(T));
        size_ += n;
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
        if (!data_) {
            reservedBytes_ = maxElements_ * sizeof(T);
            data_ = static_cast<T*>(detail::reserveSpace(reservedBytes_));
            if (!data_) throw std::bad_alloc();
        }
        // Commit in steps of at least 32 MiB (or the current size), never
        // past the reservation.
        constexpr std::size_t kStep = std::size_t{32} << 20;
        std::size_t want = std::max(elements * sizeof(T), committedBytes_ + std::max(kStep, committedBytes_ / 2));
        want = (want + kStep - 1) / kStep * kStep;
        if (want > reservedBytes_) want = reservedBytes_;
        if (!detail::commitSpace(data_, want)) throw std::bad_alloc();
        committedBytes_ = want;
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
