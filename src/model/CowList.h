#pragma once
// CowList<T>: a value-semantics list whose storage and elements are shared
// between copies until one copy writes.
//
// The editor keeps a hundred whole-timeline snapshots and compares timelines
// on every change; copying a timeline must therefore cost one reference count,
// and comparing two timelines that share most lanes and clips must skip the
// shared parts. A CowList holds its elements behind shared pointers and hands
// out only const references to them; a write clones first the list (when
// shared) and then the element (when shared). Equality short-cuts on identical storage and on identical
// element pointers, and otherwise compares the values.
//
// Copies may be read on other threads (a render job's context shares the
// clips of the timeline it was built from); only the GUI thread writes, and
// a write to storage another copy still holds always clones it first.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace morvane {

template <typename T>
class CowList {
    // Elements are created non-const so that a write through mut() to an
    // element no other copy shares is a write to a modifiable object.
    using Slot = std::shared_ptr<T>;
    using Storage = std::vector<Slot>;

public:
    using value_type = T;
    using size_type = std::size_t;

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T*;
        using reference = const T&;

        const_iterator() = default;
        explicit const_iterator(typename Storage::const_iterator it) : it_(it) {}
        reference operator*() const { return **it_; }
        pointer operator->() const { return it_->get(); }
        reference operator[](difference_type n) const { return *it_[n]; }
        const_iterator& operator++() { ++it_; return *this; }
        const_iterator operator++(int) { auto c = *this; ++it_; return c; }
        const_iterator& operator--() { --it_; return *this; }
        const_iterator operator--(int) { auto c = *this; --it_; return c; }
        const_iterator& operator+=(difference_type n) { it_ += n; return *this; }
        const_iterator& operator-=(difference_type n) { it_ -= n; return *this; }
        friend const_iterator operator+(const_iterator a, difference_type n) { return a += n; }
        friend const_iterator operator+(difference_type n, const_iterator a) { return a += n; }
        friend const_iterator operator-(const_iterator a, difference_type n) { return a -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) { return a.it_ - b.it_; }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.it_ == b.it_; }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.it_ <=> b.it_; }

    private:
        typename Storage::const_iterator it_;
    };
    using iterator = const_iterator;

    CowList() = default;
    CowList(std::initializer_list<T> init) {
        for (const auto& v : init) push_back(v);
    }
    explicit CowList(const std::vector<T>& values) {
        for (const auto& v : values) push_back(v);
    }
    explicit CowList(std::vector<T>&& values) {
        for (auto& v : values) push_back(std::move(v));
    }

    size_type size() const { return data_ ? data_->size() : 0; }
    bool empty() const { return size() == 0; }

    const T& operator[](size_type i) const { return *(*data_)[i]; }
    const T& at(size_type i) const {
        if (!data_) throw std::out_of_range("CowList::at");
        return *data_->at(i);
    }
    const T& front() const { return *data_->front(); }
    const T& back() const { return *data_->back(); }

    const_iterator begin() const { return data_ ? const_iterator(data_->cbegin()) : const_iterator(empty_().cbegin()); }
    const_iterator end() const { return data_ ? const_iterator(data_->cend()) : const_iterator(empty_().cend()); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }

    // Writable access to element i: clones the list and the element when they
    // are shared with another copy. The reference stays valid until the next
    // structural change of this list.
    T& mut(size_type i) {
        Storage& s = ownStorage();
        Slot& slot = s.at(i);
        if (slot.use_count() != 1) slot = std::make_shared<T>(std::as_const(*slot));
        else std::atomic_thread_fence(std::memory_order_acquire);  // after the last reader let go
        return *slot;
    }
    T& mutBack() { return mut(size() - 1); }

    void set(size_type i, T value) { ownStorage().at(i) = std::make_shared<T>(std::move(value)); }

    void push_back(T value) { ownStorage().push_back(std::make_shared<T>(std::move(value))); }
    // Appends element i of `from`, shared with it (no copy of the value).
    void pushShared(const CowList& from, size_type i) { ownStorage().push_back((*from.data_)[i]); }
    void insert(size_type pos, T value) {
        Storage& s = ownStorage();
        s.insert(s.begin() + static_cast<std::ptrdiff_t>(std::min(pos, s.size())), std::make_shared<T>(std::move(value)));
    }
    void erase(size_type pos) {
        Storage& s = ownStorage();
        s.erase(s.begin() + static_cast<std::ptrdiff_t>(pos));
    }
    void erase(size_type first, size_type last) {
        Storage& s = ownStorage();
        s.erase(s.begin() + static_cast<std::ptrdiff_t>(first), s.begin() + static_cast<std::ptrdiff_t>(last));
    }
    void clear() { data_.reset(); }
    void reserve(size_type n) { ownStorage().reserve(n); }

    // Moves element `from` to index `to` (as after erase(from), insert(to)).
    void move(size_type from, size_type to) {
        Storage& s = ownStorage();
        Slot slot = s.at(from);
        s.erase(s.begin() + static_cast<std::ptrdiff_t>(from));
        s.insert(s.begin() + static_cast<std::ptrdiff_t>(std::min(to, s.size())), std::move(slot));
    }

    // Removes every element for which pred(const T&) is true; returns how many.
    template <typename Pred>
    size_type removeIf(Pred pred) {
        if (empty()) return 0;
        size_type n = 0;
        for (const auto& slot : *data_) if (pred(std::as_const(*slot))) ++n;
        if (n == 0) return 0;
        Storage& s = ownStorage();
        s.erase(std::remove_if(s.begin(), s.end(), [&](const Slot& p) { return pred(std::as_const(*p)); }), s.end());
        return n;
    }

    // Stable sort by a comparator on values; shares the elements.
    template <typename Less>
    void stableSort(Less less) {
        if (size() < 2) return;
        Storage& s = ownStorage();
        std::stable_sort(s.begin(), s.end(), [&](const Slot& a, const Slot& b) { return less(std::as_const(*a), std::as_const(*b)); });
    }

    // Calls fn(T&) on every element, cloning only those it is given.
    template <typename Fn>
    void forEachMut(Fn fn) {
        for (size_type i = 0; i < size(); ++i) fn(mut(i));
    }

    std::vector<T> toVector() const {
        std::vector<T> out;
        out.reserve(size());
        for (const auto& v : *this) out.push_back(v);
        return out;
    }

    // True when both lists use the very same storage (a copy never written).
    bool sharesStorageWith(const CowList& other) const { return data_ == other.data_; }
    // Address of the storage (null when empty): equal for copies never
    // written; only meaningful while some copy holds it.
    const void* storageIdentity() const { return data_.get(); }
    // True when element i of both lists is the same shared object.
    bool sharesElement(size_type i, const CowList& other, size_type j) const {
        return (*data_)[i] == (*other.data_)[j];
    }
    // Address of element i's shared object (for memory accounting in tests
    // and benchmarks).
    const void* elementIdentity(size_type i) const { return (*data_)[i].get(); }

    friend bool operator==(const CowList& a, const CowList& b) {
        if (a.data_ == b.data_) return true;
        const size_type n = a.size();
        if (n != b.size()) return false;
        for (size_type i = 0; i < n; ++i) {
            const Slot& x = (*a.data_)[i];
            const Slot& y = (*b.data_)[i];
            if (x != y && !(*x == *y)) return false;
        }
        return true;
    }

private:
    Storage& ownStorage() {
        if (!data_) data_ = std::make_shared<Storage>();
        else if (data_.use_count() != 1) data_ = std::make_shared<Storage>(*data_);
        else std::atomic_thread_fence(std::memory_order_acquire);  // after the last reader let go
        return *data_;
    }
    static const Storage& empty_() {
        static const Storage e;
        return e;
    }

    std::shared_ptr<Storage> data_;
};

}  // namespace morvane
