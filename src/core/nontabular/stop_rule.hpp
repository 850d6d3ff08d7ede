// The stop rule's test of a line against every consumed regex at once.
//
// Trying each consumed pattern with its own match call costs more than the
// rest of a line's work.  While core's `compile` and `match` are re's own:
// - The blocks.  Runs of the consumed patterns are tested with alternations
//   "(?:r1)|(?:r2)|...", each used only where the regex reader is sure it
//   matches where one of its patterns does.  Up to 16 patterns have one of
//   their own; a longer list is cut, as its length in sixteens is written in
//   binary, into aligned blocks of 16, 32, 64... patterns, and fewer than 16
//   tested one by one; a block not built yet is tested as its two halves.
// - The next pattern's branch.  A parse names the pattern it tries next on the
//   line.  Up to 15 consumed patterns then have an alternation with that
//   pattern as the last branch, its groups its own and an empty group after
//   it: one call answers the stop rule and gives that pattern's own match.
// - The budget.  An alternation is built once its patterns' separate match
//   calls, in this parse and the earlier ones, cost what compiling it does,
//   the smallest first.  A parse builds what its own calls paid for, and one
//   alternation more: a small one or one of a few times its own work; where
//   the record was parsed before, a block of 16, or one that costs what a few
//   parses of the record cost once its blocks are built.
// - The cache.  The sets are kept across parses, keyed by the texts and flags
//   of their patterns (which fix what a pattern matches), so that patterns
//   compiled again find their set and no set holds a pattern; within a budget
//   in bytes, the least recently used let go of first.
#pragma once
#include <Python.h>
#include <cstdint>
#include <memory>
#include <vector>
#include "core/core.hpp"

namespace core {

// What a pattern matches: its text and flags.
struct PatternKey {
    Object text;
    long flags = 0;
};

// A run of consumed patterns, maybe followed by the next pattern, and its alternation; shared by the parses.
struct PatternSet;
using SharedSet = std::shared_ptr<PatternSet>;

// What a test of a line tells.
struct StopVerdict {
    // false when no pattern of the list matches the line; true when one may,
    // the pattern-by-pattern test then deciding (and logging)
    bool undecided = true;
    // for the pattern named as the next one, where told: whether it matches
    // the line, and then its match (the pattern's own: the same groups and span)
    enum class Next { untold, misses, matches } next = Next::untold;
    Object next_match;
};

// The consumed patterns as the test last read them, with their keys and the
// hashes of their prefixes; a prefix shared with the list read before is kept.
class ConsumedView {
public:
    // Makes the view the list's patterns; false when an item is no re pattern
    // of a str, or when the list changed while a pattern's key was first
    // read.  `kept` is how many of the patterns it held before it still holds.
    bool sync(PyObject* regex_done, size_t& kept);
    size_t size() const { return patterns_.size(); }
    const Object* patterns() const { return patterns_.data(); }
    const PatternKey* keys() const { return keys_.data(); }
    // the hash of the first `k` keys
    size_t prefix_hash(size_t k) const { return prefix_hashes_[k]; }
    // changes at every change of the view
    uint64_t version() const { return version_; }
    // Lets go of the patterns cut off, which may run Python code (their weak references).
    void release_cut() { cut_.clear(); }

private:
    void truncate(size_t size);
    bool reads_as_view(PyObject* regex_done) const;

    std::vector<Object> patterns_;  // owned; compared by identity with the list's items
    std::vector<PatternKey> keys_;
    std::vector<size_t> prefix_hashes_;  // [k]: of the first k keys
    uint64_t version_ = 0;
    std::vector<Object> cut_;
};

// The kept sets of the view's runs, looked up once: prefixes[k] of its first
// k patterns (k <= 16), blocks[level][i] of the 16 << level from i times that
// on, and with_next of all of them and the next pattern.
struct RunSets {
    std::vector<SharedSet> prefixes;
    std::vector<std::vector<SharedSet>> blocks;
    SharedSet with_next;

    // Lets go of the sets that do not lie within the first `size` patterns, into `gone`.
    void cut(size_t size, std::vector<SharedSet>& gone);
};

// What a test of the view matches, in the list's order (alternations and
// patterns), the alternation that ends with the next pattern's branch, and the
// sets that wait for an alternation, smallest first.
struct Plan {
    // what a plan is made for: it holds while these are the same
    struct Key {
        uint64_t view = 0;    // the view's version
        uint64_t builds = 0;  // alternations built by any parse
        PyObject* next = nullptr;  // the next pattern, by identity only
        bool operator==(const Key& o) const { return view == o.view && builds == o.builds && next == o.next; }
    };
    Key made_for;
    bool made = false;
    std::vector<Object> tests;
    Object with_next_test;
    Py_ssize_t next_group = 0;  // in with_next_test: the empty group after the next pattern's branch
    std::vector<SharedSet> waiting;

    bool holds_for(const Key& key) const { return made && made_for == key; }
    void clear();
};

// What a parse may compile, counted in match calls: what its separate calls
// paid for, and one alternation more, its size told by the parse's own work
// or by the record's last parse (see may_build).
class BuildBudget {
public:
    void count_line() { ++lines_; }
    void count_call() { ++calls_; }
    // whether `s` may be built now; `record` is the first block of the record, or null
    bool may_build(const PatternSet& s, const PatternSet* record) const;
    void spend(size_t cost) { built_ += cost; }
    // this parse's work so far, in match calls
    size_t work() const;
    size_t lines() const { return lines_; }

private:
    size_t built_ = 0;  // the cost of what it compiled
    size_t calls_ = 0;  // the calls it made
    size_t lines_ = 0;  // the lines it tested
};

class StopRule {
public:
    StopRule() = default;
    StopRule(const StopRule&) = delete;
    StopRule& operator=(const StopRule&) = delete;
    ~StopRule();

    // The test of `line` against the patterns of `regex_done`, and against `next` where it can tell.
    StopVerdict test(Handle regex_done, Handle line, Handle next = Handle());
    bool may_match(Handle regex_done, Handle line) { return test(regex_done, line).undecided; }

private:
    bool names_are_re();
    void name_next(Handle next);
    bool sync(PyObject* regex_done);
    void plan();
    SharedSet& prefix_set(size_t size);
    void add_prefix(size_t size, bool wait = true);
    bool add_with_next(size_t size);
    void add_block(size_t level, size_t index);
    SharedSet block_set(size_t level, size_t index);
    void build(const SharedSet& s);

    // core's compile and match are re's own; watches core's dict (its version tag, 0: not kept)
    struct {
        uint64_t version = 0;
        bool answer = false;
    } names_re_;
    ConsumedView view_;
    // the pattern named as the next one, owned, and its key (a null text: none that a set can end with)
    Object next_;
    PatternKey next_key_;
    RunSets runs_;
    Plan plan_;
    BuildBudget budget_;
    // the set of the record's first block, where the lines and work of its last parse are kept
    SharedSet record_;
    // what was let go of while a list was read: released before the next one is
    std::vector<SharedSet> gone_;
};

}  // namespace core
