/* The hash table against std::unordered_map on 25-character string keys, 1000 and
 * 100000 of them: building (growing, or sized up front) and looking up present and
 * absent keys. Both copy key and value; "ky_nocopy" stores the caller's pointers,
 * to show what the copies cost.
 */
#include <benchmark/benchmark.h>

#include <ky/hash.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "inputs.h"
#include "suites.h"

namespace kybench {

namespace {

struct Keys {
    std::vector<std::string> present;
    std::vector<std::string> absent;
    std::vector<size_t> order;     // a shuffled visiting order of the present keys
    std::vector<uint64_t> values;  // value i belongs to key i
};

const Keys &keys(const benchmark::State &state)
{
    static std::map<int64_t, Keys> cache;
    auto n = static_cast<size_t>(state.range(0));
    auto it = cache.find(state.range(0));
    if (it != cache.end())
        return it->second;
    Keys k;
    k.present = string_keys(n, 1);
    // Same shape, other random part: absent keys hash and compare like present ones.
    k.absent = string_keys(n, 2);
    k.order.resize(n);
    for (size_t i = 0; i < n; ++i)
        k.order[i] = i;
    std::shuffle(k.order.begin(), k.order.end(), std::mt19937(3));
    k.values.resize(n);
    for (size_t i = 0; i < n; ++i)
        k.values[i] = i * 2654435761u;
    return cache.emplace(state.range(0), std::move(k)).first->second;
}

void count_items(benchmark::State &state, const Keys &k)
{
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(k.present.size()));
}

// The smallest table, which grows on the way; and one with enough slots that n
// entries stay at or below the growth load.
uint64_t unsized_hint(size_t) { return 0; }
uint64_t sized_hint(size_t n) { return n * 10 / 7 + 2; }

struct KyTable {
    explicit KyTable(uint64_t hint, bool copies)
        : t(copies ? ky_hash_table_create(hint, ky_hash_str, ky_cmp_str, ky_dup_str, ky_dup_64, free, free)
                   : ky_hash_table_create(hint, ky_hash_str, ky_cmp_str, ky_dup_nop, ky_dup_nop, ky_free_nop,
                                          ky_free_nop))
    {
    }
    ~KyTable()
    {
        if (t != nullptr)
            ky_hash_table_free(t);
    }
    KyTable(const KyTable &) = delete;
    KyTable &operator=(const KyTable &) = delete;

    // False when an insertion failed or found a duplicate.
    bool fill(const Keys &k)
    {
        for (size_t i = 0; i < k.present.size(); ++i) {
            ky_hash_insert_result r = ky_hash_table_insert(t, k.present[i].c_str(), &k.values[i]);
            if (r.value == nullptr || r.is_new != 1)
                return false;
        }
        return true;
    }

    ky_hash_table *t;
};

void ky_build(benchmark::State &state, uint64_t (*hint)(size_t), bool copies)
{
    const Keys &k = keys(state);
    {
        KyTable check(hint(k.present.size()), copies);
        if (check.t == nullptr || !check.fill(k) || ky_hash_table_count(check.t) != k.present.size())
            state.SkipWithError("the table did not take every key");
    }
    for (auto _ : state) {
        KyTable table(hint(k.present.size()), copies);
        benchmark::DoNotOptimize(table.fill(k));
    }
    count_items(state, k);
}

void std_build(benchmark::State &state, bool reserve)
{
    const Keys &k = keys(state);
    for (auto _ : state) {
        std::unordered_map<std::string, uint64_t> map;
        if (reserve)
            map.reserve(k.present.size());
        for (size_t i = 0; i < k.present.size(); ++i)
            map.emplace(k.present[i], k.values[i]);
        benchmark::DoNotOptimize(map.size());
    }
    count_items(state, k);
}

void ky_insert(benchmark::State &state) { ky_build(state, unsized_hint, true); }
void ky_insert_nocopy(benchmark::State &state) { ky_build(state, unsized_hint, false); }
void ky_insert_sized(benchmark::State &state) { ky_build(state, sized_hint, true); }
void ky_insert_sized_nocopy(benchmark::State &state) { ky_build(state, sized_hint, false); }
void std_insert(benchmark::State &state) { std_build(state, false); }
void std_insert_sized(benchmark::State &state) { std_build(state, true); }

// Lookups of every key of one set, in the shuffled order; find gives the stored
// value or null. Timed only when each present key gives its own value and each
// absent key nothing.
template <typename Find> void time_lookups(benchmark::State &state, const Keys &k, bool hit, Find find)
{
    const std::vector<std::string> &probe = hit ? k.present : k.absent;
    auto lookup = [&] {
        size_t found = 0;
        for (size_t i : k.order) {
            const uint64_t *v = find(probe[i]);
            found += v != nullptr && *v == k.values[i];
        }
        return found;
    };
    if (lookup() != (hit ? k.present.size() : 0))
        state.SkipWithError("a lookup gave a wrong answer");
    for (auto _ : state)
        benchmark::DoNotOptimize(lookup());
    count_items(state, k);
}

void ky_find(benchmark::State &state, bool hit)
{
    const Keys &k = keys(state);
    KyTable table(unsized_hint(0), true);
    if (table.t == nullptr || !table.fill(k)) {
        state.SkipWithError("the table did not take every key");
        return;
    }
    time_lookups(state, k, hit, [&table](const std::string &key) {
        return static_cast<const uint64_t *>(ky_hash_table_find(table.t, key.c_str()));
    });
}

void std_find(benchmark::State &state, bool hit)
{
    const Keys &k = keys(state);
    std::unordered_map<std::string, uint64_t> map;
    for (size_t i = 0; i < k.present.size(); ++i)
        map.emplace(k.present[i], k.values[i]);
    time_lookups(state, k, hit, [&map](const std::string &key) -> const uint64_t * {
        auto it = map.find(key);
        return it == map.end() ? nullptr : &it->second;
    });
}

void ky_find_hit(benchmark::State &state) { ky_find(state, true); }
void ky_find_miss(benchmark::State &state) { ky_find(state, false); }
void std_find_hit(benchmark::State &state) { std_find(state, true); }
void std_find_miss(benchmark::State &state) { std_find(state, false); }

void add(const char *name, void (*fn)(benchmark::State &))
{
    benchmark::RegisterBenchmark(name, fn)->Arg(1000)->Arg(100000);
}

} // namespace

void register_hash_benchmarks()
{
    add("hash_insert/ky", ky_insert);
    add("hash_insert/ky_nocopy", ky_insert_nocopy);
    add("hash_insert/unordered_map", std_insert);
    add("hash_insert_sized/ky", ky_insert_sized);
    add("hash_insert_sized/ky_nocopy", ky_insert_sized_nocopy);
    add("hash_insert_sized/unordered_map", std_insert_sized);
    add("hash_find_hit/ky", ky_find_hit);
    add("hash_find_hit/unordered_map", std_find_hit);
    add("hash_find_miss/ky", ky_find_miss);
    add("hash_find_miss/unordered_map", std_find_miss);
}

} // namespace kybench
