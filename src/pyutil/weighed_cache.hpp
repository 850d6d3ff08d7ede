// A cache weighed in bytes: within its budget, the least recently used entry
// is let go of first.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>
#include "pyutil/footprint.hpp"

namespace pyutil {

// Entries are found by a hash and a test of their value, in a table probed
// in place (as a dict is).  A hit only stamps the entry with the time of its
// use.  When the cache must let go of something, which is rare beside the
// hits, the oldest stamps are found all at once, an eighth of the entries,
// and taken in turn while they stand (an entry used since is passed by: the
// ones not taken are all newer).  What is let go of is handed back, to be
// released where running Python code is safe.
template <class Value>
class WeighedCache {
    struct Node {
        Value value;
        size_t hash = 0;
        size_t bytes = 0;
        uint64_t used = 0;  // when it was last used: a tick of clock_
        bool live = false;
    };

public:
    // What an entry takes beside its value's own bytes: its node and its slots in the table.
    static constexpr size_t node_bytes = sizeof(Node) + 4 * sizeof(uint32_t);

    explicit WeighedCache(size_t limit) : limit_(limit) {}
    WeighedCache(const WeighedCache&) = delete;
    WeighedCache& operator=(const WeighedCache&) = delete;

    // The value under `hash` that `is_it` accepts, now the most recently
    // used; null where there is none.  The address holds until the next put.
    template <class Test>
    Value* find(size_t hash, Test&& is_it) {
        Node* node = nullptr;
        lookup(hash, is_it, node);
        if (!node) return nullptr;
        node->used = ++clock_;
        return &node->value;
    }

    // Keeps `value` under `hash`, weighing `bytes` and its node, unless it
    // alone weighs more than the budget (false then); then lets go of the
    // least recently used entries while the cache weighs more than its budget.
    // `released(value)` answers the bytes held beside an entry that go with it.
    template <class Released>
    bool put(size_t hash, Value value, size_t bytes, Released&& released, std::vector<Value>& gone) {
        bytes += node_bytes;
        if (bytes > limit_) return false;
        if ((count_ + dead_ + 1) * 2 > table_.size()) rehash();
        size_t at;
        if (free_.empty()) {
            at = nodes_.size();
            nodes_.emplace_back();
        } else {
            at = free_.back();
            free_.pop_back();
        }
        nodes_[at] = Node{std::move(value), hash, bytes, ++clock_, true};
        size_t i = hash & mask();
        while (table_[i] != empty && table_[i] != dead) i = (i + 1) & mask();
        if (table_[i] == dead) --dead_;
        table_[i] = static_cast<uint32_t>(at);
        ++count_;
        total_ += bytes;
        trim(released, gone);
        return nodes_[at].live;
    }

    // Lets go of the value under `hash` that `is_it` accepts, if any.
    template <class Test>
    void erase(size_t hash, Test&& is_it, std::vector<Value>& gone) {
        Node* node = nullptr;
        const size_t slot = lookup(hash, is_it, node);
        if (node) unlink(slot, gone);
    }

    // Adds `bytes` to the weight of the entry under `hash` that `is_it` accepts.
    template <class Test>
    void grow(size_t hash, Test&& is_it, size_t bytes) {
        Node* node = nullptr;
        lookup(hash, is_it, node);
        if (!node) return;
        node->bytes += bytes;
        total_ += bytes;
    }

    // Bytes held beside the entries (shared by several of them).
    void charge(size_t bytes) { total_ += bytes; }

    // Lets go of the least recently used entries while the cache weighs more than its budget.
    template <class Released>
    void trim(Released&& released, std::vector<Value>& gone) {
        while (total_ > limit_ && count_) {
            if (next_oldest_ == oldest_.size()) find_oldest();
            const auto [used, at] = oldest_[next_oldest_++];
            const Node& node = nodes_[at];
            if (!node.live || node.used != used) continue;
            total_ -= released(static_cast<const Value&>(node.value));
            unlink(slot_of(at), gone);
        }
    }

    size_t limit() const { return limit_; }

private:
    static constexpr uint32_t empty = UINT32_MAX;
    static constexpr uint32_t dead = UINT32_MAX - 1;

    size_t mask() const { return table_.size() - 1; }

    // The slot of the entry under `hash` that `is_it` accepts, its node in `found` (null: none).
    template <class Test>
    size_t lookup(size_t hash, Test& is_it, Node*& found) {
        found = nullptr;
        if (table_.empty()) return 0;
        for (size_t i = hash & mask();; i = (i + 1) & mask()) {
            const uint32_t at = table_[i];
            if (at == empty) return 0;
            if (at == dead) continue;
            Node& node = nodes_[at];
            if (node.hash == hash && is_it(static_cast<const Value&>(node.value))) {
                found = &node;
                return i;
            }
        }
    }

    // The entries used least recently, oldest first: an eighth of them, 16 at least.
    void find_oldest() {
        oldest_.clear();
        next_oldest_ = 0;
        for (uint32_t at : table_)
            if (at != empty && at != dead) oldest_.emplace_back(nodes_[at].used, at);
        const size_t k = std::min(oldest_.size(), std::max<size_t>(16, oldest_.size() / 8));
        std::nth_element(oldest_.begin(), oldest_.begin() + k - 1, oldest_.end());
        oldest_.resize(k);
        std::sort(oldest_.begin(), oldest_.end());
    }

    size_t slot_of(uint32_t at) const {
        size_t i = nodes_[at].hash & mask();
        while (table_[i] != at) i = (i + 1) & mask();
        return i;
    }

    void unlink(size_t slot, std::vector<Value>& gone) {
        Node& node = nodes_[table_[slot]];
        total_ -= node.bytes;
        gone.push_back(std::move(node.value));
        node = Node();
        free_.push_back(table_[slot]);
        table_[slot] = dead;
        --count_;
        ++dead_;
    }

    // A table twice the entries at least, without the dead slots.
    void rehash() {
        size_t size = 8;
        while (size < 4 * (count_ + 1)) size *= 2;
        std::vector<uint32_t> old(size, empty);
        old.swap(table_);
        dead_ = 0;
        for (uint32_t at : old) {
            if (at == empty || at == dead) continue;
            size_t i = nodes_[at].hash & mask();
            while (table_[i] != empty) i = (i + 1) & mask();
            table_[i] = at;
        }
    }

    size_t limit_;
    size_t total_ = 0;
    uint64_t clock_ = 0;
    std::vector<Node> nodes_;    // a found value's address holds until the next entry is put
    std::vector<size_t> free_;   // nodes let go of, to be used again
    std::vector<uint32_t> table_;  // node indexes by hash, probed in turn; `empty` or `dead` where none
    size_t count_ = 0, dead_ = 0;
    std::vector<std::pair<uint64_t, uint32_t>> oldest_;  // (stamp, node) when found, oldest first
    size_t next_oldest_ = 0;                             // the next of them to take
};

}  // namespace pyutil
