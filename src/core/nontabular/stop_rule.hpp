// The stop rule's test of a line against every consumed regex at once.
//
// Trying each consumed pattern with its own match call costs more than the
// rest of a line's work.  While core's `compile` and `match` are re's own, a
// set of re patterns is tested with alternations "(?:r1)|(?:r2)|..." of runs
// of it, each used only where the regex reader is sure it matches where one
// of its patterns does, and each shared, across parses, by every set that
// holds the same run.
//
// A set of at most 16 patterns has an alternation of its own, as a record of
// few tags needs.  A longer one is cut, as its length in sixteens is written
// in binary, into aligned blocks of 16, 32, 64... patterns, and fewer than 16
// tested one by one; a block without an alternation yet is tested as its two
// halves.  A record of N tags thus builds about N*log2(N/16) branches in all,
// not the N*N/2 of an alternation per consumed prefix, and a line costs a few
// alternation calls.
//
// A parse also names the pattern it tries next on the line.  A set of fewer
// than 16 then has an alternation with that pattern as its last branch, its
// groups its own and an empty group after it: a match through that branch is
// the pattern's own match, so that one call answers both, and the parse makes
// no call of its own for it.
//
// An alternation is built once its set has been tested pattern by pattern for
// as many calls as compiling it costs, the smallest first.  A parse builds one
// small alternation, or one that costs at most a few times the parse's own
// work so far, and more only while its separate match calls have cost more
// than the compiling: no parse pays for much more than its own lines.  The
// sets are kept across parses, keyed by the texts and flags of their patterns
// (which fix what a pattern matches), so that patterns compiled again find
// their set, and no set holds a pattern: within a budget in bytes, the least
// recently used let go of first.
#pragma once
#include <Python.h>
#include <cstdint>
#include <memory>
#include <vector>
#include "core/core.hpp"

namespace core {

class StopRule {
public:
    StopRule() = default;
    StopRule(const StopRule&) = delete;
    StopRule& operator=(const StopRule&) = delete;

    // What a test of a line tells.
    struct Verdict {
        // false when no pattern of the list matches the line; true when one
        // may, the pattern-by-pattern test then deciding (and logging)
        bool may_match = true;
        // for the pattern named as the next one, where told: whether it
        // matches the line, and then its match (the pattern's own: the same
        // groups and span)
        enum class Next { untold, misses, matches } next = Next::untold;
        Object next_match;
    };
    // The test of `line` against the patterns of `regex_done`, and against `next` where it can tell.
    Verdict test(Handle regex_done, Handle line, Handle next = Handle());
    bool may_match(Handle regex_done, Handle line) { return test(regex_done, line).may_match; }

    struct Entry;
    using Set = std::shared_ptr<Entry>;
    // what a pattern matches: its text and flags
    struct Key {
        Object text;
        long flags = 0;
    };

private:
    bool names_are_re();
    void name_next(Handle next);
    bool sync(PyObject* regex_done);
    bool reads_as_view(PyObject* regex_done) const;
    void truncate(size_t size);
    void plan();
    void add_prefix(size_t size);
    bool add_probe(size_t size);
    void add_block(size_t level, size_t index);
    Set block_set(size_t level, size_t index);
    bool may_build(const Entry& e) const;
    void build(const Set& e);

    // core's compile and match are re's own; watches core's dict (its version tag, 0: not kept)
    struct {
        uint64_t version = 0;
        bool answer = false;
    } enabled_;
    // the patterns of the set last tested, owned; watches the identities of the list's items, compared at each test
    std::vector<Object> view_;
    std::vector<Key> keys_;       // theirs
    std::vector<size_t> hashes_;  // hashes_[k]: of the first k keys
    // the pattern named as the next one, owned, and its key (a null text: none that a set can end with)
    Object next_;
    Key next_key_;
    // the kept sets of the view's runs, looked up once and let go of with the patterns they hold:
    // prefixes_[k] of its first k patterns (k <= 16), blocks_[level][i] of the 16 << level from i times that on,
    // probe_ of all of them and the next pattern
    std::vector<Set> prefixes_;
    std::vector<std::vector<Set>> blocks_;
    Set probe_;
    // the plan for the view: what to match, in the list's order (alternations
    // and patterns), the alternation that ends with the next pattern, and the
    // sets that wait for an alternation, smallest first; made for a size, a
    // count of builds (0: none) and a next pattern
    std::vector<Object> tests_;
    Object probe_test_;
    Py_ssize_t probe_mark_ = 0;  // the group after the next pattern's branch
    std::vector<Set> waiting_;
    size_t planned_size_ = 0;
    uint64_t planned_builds_ = 0;
    PyObject* planned_next_ = nullptr;  // identity only: next_ holds it
    // this parse's work, in match calls: the cost of what it compiled, the calls it made, the lines tested
    size_t built_ = 0;
    size_t calls_ = 0;
    size_t lines_ = 0;
    // what was let go of while a list was read: released before the next one is
    std::vector<Object> dropped_patterns_;
    std::vector<Set> dropped_;
};

}  // namespace core
