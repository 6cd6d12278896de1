// Hash table, prime search and FNV-1a: published vectors and trial division as independent
// references, tracking callbacks to prove every stored copy is released exactly once.
#include <ky/hash.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>

namespace {

// ---- FNV-1a -------------------------------------------------------------------------

TEST(HashFnv1a, PublishedVectorsOnAscii)
{
    // Each text is plain ASCII, so no byte has its top bit set and the sign-extending hash must
    // agree with standard FNV-1a here. The cases above 0x7F are left to HighBytesAreSignExtended.
    struct Case {
        const char *text;
        uint64_t hash;
    } cases[] = {
        {"", 0xcbf29ce484222325ULL},
        {"a", 0xaf63dc4c8601ec8cULL},
        {"abc", 0xe71fa2190541574bULL},
        {"foobar", 0x85944171f73967e8ULL},
        {"hello", 0xa430d84680aabd0bULL},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ky_hash_fnv1a(c.text, std::strlen(c.text)), c.hash) << c.text;
}

// Reference for the sign-extending variant, written independently of the library.
uint64_t sign_extended_fnv(const unsigned char *p, size_t n)
{
    uint64_t h = 0xcbf29ce484222325ULL;
    for (size_t i = 0; i < n; ++i) {
        uint64_t b = p[i];
        // Imitates a signed char widened to 64 bits: 0xFF becomes sixty-four one bits, while 0x7F
        // stays 0x7F. Without this step the function would be ordinary FNV-1a and differ from the
        // library on high bytes.
        if (b & 0x80)
            b |= 0xFFFFFFFFFFFFFF00ULL;
        // The xor comes before the multiplication, which is what makes it the 1a variant. The
        // product wraps modulo 2^64, as unsigned arithmetic guarantees.
        h = (h ^ b) * 0x100000001b3ULL;
    }
    return h;
}

TEST(HashFnv1a, HighBytesAreSignExtended)
{
    const unsigned char ff = 0xFF;
    // A fixed number checks the library without going through sign_extended_fnv, so a mistake
    // shared by both could not pass.
    EXPECT_EQ(ky_hash_fnv1a(&ff, 1), 0x509c41b379fe466eULL);
    // Mixes both sides of the sign boundary (0x7F and 0x80) with a zero byte in the middle, which
    // must be hashed like the others because the length sets the end, not a terminator.
    const unsigned char bytes[] = {0x80, 0x41, 0xC3, 0xA9, 0x00, 0xFE, 0x7F};
    EXPECT_EQ(ky_hash_fnv1a(bytes, sizeof bytes), sign_extended_fnv(bytes, sizeof bytes));
}

// ---- prime search -------------------------------------------------------------------

bool is_prime(uint64_t n)
{
    // Without this, 0 and 1 would skip the loop and count as prime.
    if (n < 2)
        return false;
    // The divisor is 64 bits wide so that d * d cannot wrap for n near 2^32. The comparison must
    // include equality: 49 is only caught when d reaches 7.
    for (uint64_t d = 2; d * d <= n; ++d)
        if (n % d == 0)
            return false;
    return true;
}

uint32_t reference_next_prime(uint32_t n)
{
    // Zero maps to zero by convention; the search below would give 2.
    if (n == 0)
        return 0;
    // The search has no upper bound, so n must not exceed 4294967291, the largest 32-bit prime.
    // From 4294967292 it would run on to 4294967311, which the cast would cut down to 15.
    for (uint64_t c = n;; ++c)
        if (is_prime(c))
            return static_cast<uint32_t>(c);
}

TEST(NextPrime, MatchesTrialDivision)
{
    // ASSERT stops at the first wrong value, where EXPECT could print thousands of failures from a
    // single mistake.
    for (uint32_t n = 0; n < 60000; ++n)
        ASSERT_EQ(ky_next_prime(n), reference_next_prime(n)) << n;
    // Spots across the range, including squares of primes and their neighbours.
    for (uint32_t n : {44521u, 44522u, 1000003u, 16777213u, 2147483647u, 2147483648u, 3999999999u,
                       4294967000u, 4294967280u, 4294967290u})
        EXPECT_EQ(ky_next_prime(n), reference_next_prime(n)) << n;
}

TEST(NextPrime, Edges)
{
    EXPECT_EQ(ky_next_prime(0), 0u);
    EXPECT_EQ(ky_next_prime(1), 2u);
    EXPECT_EQ(ky_next_prime(211), 211u);
    // 212 has to pass several odd composites, among them 217 = 7 * 31 and 221 = 13 * 17, before it
    // reaches 223.
    EXPECT_EQ(ky_next_prime(212), 223u);
    EXPECT_EQ(ky_next_prime(4294967290u), 4294967291u);
    EXPECT_EQ(ky_next_prime(4294967291u), 4294967291u);
    // Zero also means that no 32-bit prime is left at or above n, so a caller has to test for it
    // before using the result as a size.
    EXPECT_EQ(ky_next_prime(4294967292u), 0u);
    EXPECT_EQ(ky_next_prime(UINT32_MAX), 0u);
}

// ---- tables -------------------------------------------------------------------------

// Counts live copies so a test sees every leak and every double release.
struct Tracker {
    static inline std::set<void *> live;
    // Set it to 1 and one copy succeeds, then the next returns null. The counter then stays at 0,
    // so further copies keep failing until a test or SetUp resets it.
    static inline int fail_after = -1; // dup calls left before one fails; -1 never

    static void *dup(const void *p)
    {
        if (fail_after == 0)
            return nullptr;
        if (fail_after > 0)
            --fail_after;
        void *copy = ky_dup_str(p);
        live.insert(copy);
        return copy;
    }
    static void release(void *p)
    {
        // erase returns how many elements it removed, so a second release of the same pointer, or
        // the release of one that dup never gave out, yields 0 and fails the test.
        EXPECT_EQ(live.erase(p), 1u) << "released a pointer that is not a live copy";
        std::free(p);
    }
};

// Tests that use make() leave the table to TearDown, while tables created locally must be freed by
// the test itself. Only copies made through Tracker are counted, so leaks from the library's own
// dup functions do not show up here.
class HashTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The Tracker members are static and outlive each fixture object, so leftovers of a failed
        // test would otherwise spoil the next one.
        Tracker::live.clear();
        Tracker::fail_after = -1;
    }
    void TearDown() override
    {
        // The table has to go before the check, since the copies it still stores count as live.
        // The pointer stays null in tests that never call make().
        if (table != nullptr)
            ky_hash_table_free(table);
        EXPECT_TRUE(Tracker::live.empty()) << Tracker::live.size() << " copies leaked";
    }
    void make(uint64_t hint)
    {
        // Keys and values share the same dup and release, so each stored entry accounts for two
        // live copies.
        table = ky_hash_table_create(hint, ky_hash_str, ky_cmp_str, Tracker::dup, Tracker::dup,
                                     Tracker::release, Tracker::release);
        ASSERT_NE(table, nullptr);
    }
    // Inserts the keys k<from> to k<to>, each with itself as value.
    void insert_keys(int from, int to)
    {
        // One buffer serves all keys. That works because the table stores copies; with
        // pass-through callbacks every entry would point to this same array.
        char key[16];
        for (int i = from; i <= to; ++i) {
            std::snprintf(key, sizeof key, "k%d", i);
            ky_hash_table_insert(table, key, key);
        }
    }
    const char *find(const std::string &k)
    {
        return static_cast<const char *>(ky_hash_table_find(table, k.c_str()));
    }
    ky_hash_table *table = nullptr;
};

TEST_F(HashTable, SlotsFromHint)
{
    // The sizes fit the smallest prime not below hint - 1, with 2 as the minimum: 12 gives 11
    // because 11 is prime, while 10 looks from 9 and also arrives at 11.
    struct Case {
        uint64_t hint;
        uint64_t size;
    } cases[] = {{0, 2}, {1, 2}, {2, 2}, {3, 2}, {10, 11}, {12, 11}, {100, 101}};
    for (const Case &c : cases) {
        ky_hash_table *t = ky_hash_table_create(c.hint, ky_hash_str, ky_cmp_str, ky_dup_nop, ky_dup_nop,
                                                ky_free_nop, ky_free_nop);
        ASSERT_NE(t, nullptr) << c.hint;
        EXPECT_EQ(ky_hash_table_size(t), c.size) << c.hint;
        EXPECT_EQ(ky_hash_table_count(t), 0u);
        ky_hash_table_free(t);
    }
}

// The check must happen on the full 64-bit hint. 0x100000005 less one, cut to 32 bits, would be 4
// and quietly yield a table of 5 slots.
TEST_F(HashTable, HintWithoutPrimeIsRefused)
{
    // hint - 1 above the largest 32-bit prime, or beyond 32 bits (which would wrap to 0 slots).
    for (uint64_t hint : {uint64_t{0xFFFFFFFD}, uint64_t{0x100000001}, uint64_t{0x100000005}, uint64_t{UINT64_MAX}})
        EXPECT_EQ(ky_hash_table_create(hint, ky_hash_str, ky_cmp_str, ky_dup_nop, ky_dup_nop, ky_free_nop,
                                       ky_free_nop),
                  nullptr)
            << hint;
}

TEST_F(HashTable, AddFindRemove)
{
    make(10);
    ky_hash_insert_result r = ky_hash_table_add(table, "k1", "v1");
    EXPECT_EQ(r.is_new, 1);
    ASSERT_NE(r.value, nullptr);
    EXPECT_STREQ(static_cast<char *>(r.value), "v1");
    EXPECT_STREQ(find("k1"), "v1");
    EXPECT_EQ(find("k1"), r.value) << "find gives the stored copy";

    // Present key: the stored value comes back and the new one is not even copied.
    size_t copies = Tracker::live.size();
    // add never overwrites: is_new of 0 tells the caller that the value returned is the older one.
    r = ky_hash_table_add(table, "k1", "other");
    EXPECT_EQ(r.is_new, 0);
    EXPECT_STREQ(static_cast<char *>(r.value), "v1");
    EXPECT_EQ(Tracker::live.size(), copies);
    EXPECT_EQ(ky_hash_table_count(table), 1u);

    EXPECT_EQ(find("nope"), nullptr);
    EXPECT_EQ(ky_hash_table_remove(table, "nope"), 0);
    EXPECT_EQ(ky_hash_table_remove(table, "k1"), 1);
    EXPECT_EQ(find("k1"), nullptr);
    EXPECT_EQ(ky_hash_table_count(table), 0u);
    EXPECT_TRUE(Tracker::live.empty());
    for (uint64_t s = 0; s < table->size; ++s)
        EXPECT_EQ(table->buckets[s], nullptr) << "an emptied chain frees its bucket";
    // An empty table has no chains to describe, so stats gives null and callers must check for it.
    EXPECT_EQ(ky_hash_table_stats(table), nullptr);
}

TEST_F(HashTable, FailedCopiesStoreNothing)
{
    make(10);
    Tracker::fail_after = 0; // key copy fails
    ky_hash_insert_result r = ky_hash_table_add(table, "k", "v");
    // A failed add is recognised by the null value, not by is_new: the key was absent, so is_new
    // is 1 although nothing was stored.
    EXPECT_EQ(r.value, nullptr);
    EXPECT_EQ(r.is_new, 1);
    Tracker::fail_after = 1; // key copy made, value copy fails: key copy released again
    r = ky_hash_table_add(table, "k", "v");
    EXPECT_EQ(r.value, nullptr);
    EXPECT_TRUE(Tracker::live.empty());
    EXPECT_EQ(ky_hash_table_count(table), 0u);
    EXPECT_EQ(find("k"), nullptr);
}

// The limit is a load of 0.7: 7/11 is 0.64 and stays, 16/23 is 0.696 and stays, 17/23 is 0.74 and
// grows, 32/47 is 0.68 and stays, 33/47 is 0.702 and grows. Each new size is the first prime above
// twice the old one: 22 to 23, 46 to 47, 94 to 97.
TEST_F(HashTable, GrowthByInsertNotByAdd)
{
    make(10);
    insert_keys(1, 7);
    EXPECT_EQ(ky_hash_table_size(table), 11u);
    insert_keys(8, 8);
    EXPECT_EQ(ky_hash_table_size(table), 23u) << "the eighth entry (8/11 > 0.7) grows the table";
    insert_keys(9, 16);
    EXPECT_EQ(ky_hash_table_size(table), 23u);
    insert_keys(17, 17);
    EXPECT_EQ(ky_hash_table_size(table), 47u);
    insert_keys(18, 33);
    EXPECT_EQ(ky_hash_table_size(table), 97u);
    char key[16];
    for (int i = 1; i <= 33; ++i) {
        std::snprintf(key, sizeof key, "k%d", i);
        EXPECT_STREQ(find(key), key);
    }
    // 33 entries with a key copy and a value copy each make 66. A higher number would mean that a
    // growth left old copies behind.
    EXPECT_EQ(Tracker::live.size(), 66u) << "old copies released by the growth";

    // add keeps the slot count whatever the load, so 50 entries share 11 slots and only the chains
    // get longer.
    ky_hash_table *plain = ky_hash_table_create(10, ky_hash_str, ky_cmp_str, ky_dup_str, ky_dup_str, free, free);
    for (int i = 0; i < 50; ++i) {
        std::snprintf(key, sizeof key, "p%d", i);
        ky_hash_table_add(plain, key, key);
    }
    EXPECT_EQ(ky_hash_table_size(plain), 11u);
    EXPECT_EQ(ky_hash_table_count(plain), 50u);
    ky_hash_table_free(plain);
}

// Growth copies the entries and releases the old copies, so a value pointer taken before the move
// would dangle. The eighth key triggers the move, and the result must belong to the new storage.
TEST_F(HashTable, InsertThatGrowsReturnsLiveValue)
{
    make(10);
    insert_keys(1, 7);
    ky_hash_insert_result r = ky_hash_table_insert(table, "k8", "value8");
    ASSERT_EQ(ky_hash_table_size(table), 23u);
    ASSERT_NE(r.value, nullptr);
    EXPECT_EQ(Tracker::live.count(r.value), 1u) << "pointer must be a copy that is still stored";
    EXPECT_EQ(r.value, ky_hash_table_find(table, "k8"));
    EXPECT_STREQ(static_cast<char *>(r.value), "value8");
}

TEST_F(HashTable, ResizeKeepsEntriesOrFailsUnchanged)
{
    make(10);
    EXPECT_EQ(ky_hash_table_resize(table, 100), 0) << "empty table";
    EXPECT_EQ(ky_hash_table_size(table), 11u);

    ky_hash_table_add(table, "a", "1");
    ky_hash_table_add(table, "b", "2");
    // Puts the cursor on an entry first; otherwise the null key checked after the resize would
    // prove nothing.
    ky_hash_table_first(table);
    EXPECT_EQ(ky_hash_table_resize(table, 100), 1);
    EXPECT_EQ(ky_hash_table_size(table), 101u);
    EXPECT_EQ(ky_hash_table_key(table), nullptr) << "a resize resets the cursor";
    EXPECT_STREQ(find("a"), "1");
    EXPECT_STREQ(find("b"), "2");
    EXPECT_EQ(Tracker::live.size(), 4u);

    // The move needs four copies for two entries. The first succeeds and the second returns null,
    // so the table must drop the new copy and keep its old slots and entries.
    Tracker::fail_after = 1; // the second copy made by the move fails
    EXPECT_EQ(ky_hash_table_resize(table, 10), 0);
    EXPECT_EQ(ky_hash_table_size(table), 101u);
    EXPECT_STREQ(find("a"), "1");
    EXPECT_STREQ(find("b"), "2");
    EXPECT_EQ(Tracker::live.size(), 4u) << "partial copies of the failed move are released";
    // Copies must work again here, so that the next refusal can only come from the size and not
    // from a failed copy.
    Tracker::fail_after = -1;

    EXPECT_EQ(ky_hash_table_resize(table, 0x200000000ULL), 0) << "no prime fits";
    EXPECT_EQ(ky_hash_table_size(table), 101u);
}

TEST_F(HashTable, PassThroughKeepsCallerPointers)
{
    char k1[] = "one";
    char v1[] = "1";
    char k2[] = "two";
    ky_hash_table *t = ky_hash_table_create(2, ky_hash_str, ky_cmp_str, ky_dup_nop, ky_dup_nop, ky_free_nop,
                                            ky_free_nop);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(ky_hash_table_add(t, k1, v1).value, v1);
    // A null from the dup callback is read as a failed copy, so a null value handed through
    // unchanged looks the same as running out of memory.
    ky_hash_insert_result r = ky_hash_table_add(t, k2, nullptr);
    EXPECT_EQ(r.value, nullptr) << "a null value cannot be stored through the pass-through";
    EXPECT_EQ(r.is_new, 1);
    EXPECT_EQ(ky_hash_table_count(t), 1u);
    ky_hash_table_add(t, k2, k2);
    ASSERT_EQ(ky_hash_table_resize(t, 50), 1);
    EXPECT_EQ(ky_hash_table_find(t, "one"), v1);
    EXPECT_EQ(ky_hash_table_find(t, "two"), k2);
    ky_hash_table_free(t);

    // Copies in, caller's pointers kept as values: the resize must not free them, even with
    // a releasing free callback for values mistakenly given.
    static int released = 0;
    // The counter is static so that the captureless lambda can reach it and still convert to a
    // plain function pointer. Being static it keeps its value when the test is repeated in one
    // process, hence the reset.
    released = 0;
    ky_hash_table *mixed = ky_hash_table_create(2, ky_hash_str, ky_cmp_str, ky_dup_str, ky_dup_nop, free,
                                                [](void *) { ++released; });
    ky_hash_table_add(mixed, "a", v1);
    ky_hash_table_add(mixed, "b", v1);
    ASSERT_EQ(ky_hash_table_resize(mixed, 50), 1);
    // Checked before the table is freed, so that only releases made by the resize can count.
    EXPECT_EQ(released, 0);
    ky_hash_table_free(mixed);
}

TEST_F(HashTable, CursorVisitsEveryEntryOnce)
{
    make(10);
    std::map<std::string, std::string> want;
    char key[16];
    char val[16];
    // Forty inserts pass through the growths at 8, 17 and 33 entries, so the cursor walks a table
    // that has been rebuilt several times.
    for (int i = 0; i < 40; ++i) {
        std::snprintf(key, sizeof key, "key%d", i);
        std::snprintf(val, sizeof val, "val%d", i);
        ky_hash_table_insert(table, key, val);
        want[key] = val;
    }
    std::map<std::string, std::string> seen;
    ky_hash_table_first(table);
    int steps = 0;
    // first already stands on an entry, so the body must run before next is called. The step limit
    // ends the test if a broken cursor goes round in circles.
    do {
        ASSERT_NE(ky_hash_table_key(table), nullptr);
        auto k = static_cast<const char *>(ky_hash_table_key(table));
        // emplace reports false for a key already seen, which catches double visits; the
        // comparison with want then catches entries that were missed.
        EXPECT_TRUE(seen.emplace(k, static_cast<const char *>(ky_hash_table_value(table))).second) << k;
        ++steps;
    } while (ky_hash_table_next(table) == 1 && steps < 100);
    EXPECT_EQ(seen, want);
    EXPECT_EQ(ky_hash_table_key(table), nullptr);
    EXPECT_EQ(ky_hash_table_next(table), 0);

    ky_hash_table_clear(table);
    ky_hash_table_first(table);
    EXPECT_EQ(ky_hash_table_key(table), nullptr);
    // A cursor slot equal to the number of slots is the mark for "no current entry".
    EXPECT_EQ(table->cursor_slot, table->size);
    EXPECT_EQ(ky_hash_table_next(table), 0);
}

TEST_F(HashTable, RemovingOrClearingUnderCursorLeavesNoDanglingCursor)
{
    make(10);
    ky_hash_table_add(table, "a", "1");
    ky_hash_table_add(table, "b", "2");
    ky_hash_table_first(table);
    // Copied into a string because the removal releases the stored key, and the cursor's pointer
    // would then refer to freed memory.
    std::string under = static_cast<const char *>(ky_hash_table_key(table));
    EXPECT_EQ(ky_hash_table_remove(table, under.c_str()), 1);
    // Under AddressSanitizer a cursor on the freed entry would fault here.
    EXPECT_EQ(ky_hash_table_key(table), nullptr);
    EXPECT_EQ(ky_hash_table_value(table), nullptr);
    // Removal does not move the cursor on to the next entry. One entry is still stored, yet next
    // gives 0 until first is called again.
    EXPECT_EQ(ky_hash_table_next(table), 0);

    ky_hash_table_first(table);
    ASSERT_NE(ky_hash_table_key(table), nullptr);
    ky_hash_table_clear(table);
    EXPECT_EQ(ky_hash_table_key(table), nullptr);
    EXPECT_EQ(ky_hash_table_next(table), 0);
}

TEST_F(HashTable, StatsDescribeChains)
{
    // Constant hash: every key in one chain of one slot.
    ky_hash_table *t = ky_hash_table_create(10, [](const void *) -> uint64_t { return 3; }, ky_cmp_str,
                                            ky_dup_str, ky_dup_str, free, free);
    ky_hash_table_add(t, "a", "1");
    ky_hash_table_add(t, "b", "2");
    ky_hash_table_add(t, "c", "3");
    EXPECT_STREQ(static_cast<char *>(ky_hash_table_find(t, "a")), "1");
    ky_hash_table_first(t);
    EXPECT_STREQ(static_cast<char *>(ky_hash_table_key(t)), "c") << "new entries go to the front";
    ky_hash_stats *st = ky_hash_table_stats(t);
    ASSERT_NE(st, nullptr);
    // Load is entries per slot, 3 of 11. The used ratio counts only slots with a chain, 1 of 11,
    // and the mean divides entries by those chains, 3 / 1.
    EXPECT_DOUBLE_EQ(st->load, 3.0 / 11);
    EXPECT_DOUBLE_EQ(st->used_ratio, 1.0 / 11);
    EXPECT_DOUBLE_EQ(st->mean_chain, 3.0);
    EXPECT_EQ(st->longest, 3u);
    // Empty slots are left out: ten of the eleven hold nothing, yet the shortest chain is 3 and
    // not 0.
    EXPECT_EQ(st->shortest, 3u);
    free(st);

    // Identity hash on 64-bit keys: slots 0 (two keys) and 1 (one key) of 2.
    ky_hash_table *u = ky_hash_table_create(2, [](const void *k) -> uint64_t { return *(const uint64_t *)k; },
                                            ky_cmp_64, ky_dup_64, ky_dup_64, free, free);
    // 0 and 2 both leave remainder 0 with 2 slots, and 1 leaves 1. Three entries in two chains
    // give the mean of 1.5. Passing the address of the loop variable is fine because ky_dup_64
    // copies the key and value.
    for (uint64_t k : {0ULL, 2ULL, 1ULL})
        ky_hash_table_add(u, &k, &k);
    st = ky_hash_table_stats(u);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->longest, 2u);
    EXPECT_EQ(st->shortest, 1u);
    EXPECT_DOUBLE_EQ(st->used_ratio, 1.0);
    EXPECT_DOUBLE_EQ(st->mean_chain, 1.5);
    free(st);
    ky_hash_table_free(t);
    ky_hash_table_free(u);
}

TEST_F(HashTable, SwapExchangesEverything)
{
    ky_hash_table *a = ky_hash_table_create(10, ky_hash_str, ky_cmp_str, ky_dup_str, ky_dup_str, free, free);
    ky_hash_table *b = ky_hash_table_create(100, ky_hash_64, ky_cmp_64, ky_dup_64, ky_dup_64, free, free);
    ky_hash_table_add(a, "s", "t");
    uint64_t k = 7;
    ky_hash_table_add(b, &k, &k);
    // Both arguments are the address of k, which holds 8 by the time the call reads it, so key and
    // value are both 8. The entry for 7 is unaffected because it was copied earlier.
    ky_hash_table_add(b, &(k = 8), &k);
    ky_hash_table_swap(a, b);
    EXPECT_EQ(ky_hash_table_size(a), 101u);
    EXPECT_EQ(ky_hash_table_count(a), 2u);
    // The callbacks must move along with the entries; otherwise a would treat its 64-bit keys as
    // strings and look in the wrong slots.
    EXPECT_EQ(a->hash_fn, ky_hash_64);
    EXPECT_EQ(*static_cast<uint64_t *>(ky_hash_table_find(a, &k)), 8u);
    EXPECT_STREQ(static_cast<char *>(ky_hash_table_find(b, "s")), "t");
    ky_hash_table_free(a);
    ky_hash_table_free(b);
}

// ---- ready-made callbacks -----------------------------------------------------------

TEST(HashCallbacks, IntegerKeysOfEachWidth)
{
    int8_t i8a = -1, i8b = 1;
    uint8_t u8a = 0xFF, u8b = 1;
    int16_t i16a = -300, i16b = 300;
    uint16_t u16a = 0xFFFF, u16b = 1;
    // The comparisons return the difference, not just a sign: -1 - 1 is -2, and 255 - 1 is 254,
    // which shows that the unsigned versions do not read 0xFF as -1.
    EXPECT_EQ(ky_cmp_i8(&i8a, &i8b), -2);
    EXPECT_EQ(ky_cmp_u8(&u8a, &u8b), 254);
    EXPECT_EQ(ky_cmp_i16(&i16a, &i16b), -600);
    EXPECT_EQ(ky_cmp_u16(&u16a, &u16b), 65534);
    uint32_t a32 = 5, b32 = 7;
    EXPECT_EQ(ky_cmp_32(&a32, &b32), -2);
    EXPECT_EQ(ky_cmp_32(&a32, &a32), 0);

    // The fixed-width hashes are FNV-1a over the raw bytes of the key, so their values depend on
    // the machine's byte order.
    EXPECT_EQ(ky_hash_8(&u8a), ky_hash_fnv1a(&u8a, 1));
    EXPECT_EQ(ky_hash_16(&u16a), ky_hash_fnv1a(&u16a, 2));
    EXPECT_EQ(ky_hash_32(&a32), ky_hash_fnv1a(&a32, 4));
    EXPECT_EQ(ky_hash_str("abc"), 0xe71fa2190541574bULL);

    // 64-bit keys that differ only in the upper half are different keys.
    ky_hash_table *t = ky_hash_table_create(10, ky_hash_64, ky_cmp_64, ky_dup_64, ky_dup_64, free, free);
    uint64_t lo = 0x00000001'00000005ULL, hi = 0x00000002'00000005ULL;
    // A comparison narrowed to the low 32 bits would see 5 against 5 and report the keys as equal,
    // merging two entries.
    EXPECT_NE(ky_cmp_64(&lo, &hi), 0);
    EXPECT_EQ(ky_hash_table_add(t, &lo, &lo).is_new, 1);
    EXPECT_EQ(ky_hash_table_add(t, &hi, &hi).is_new, 1);
    EXPECT_EQ(ky_hash_table_count(t), 2u);
    EXPECT_EQ(*static_cast<uint64_t *>(ky_hash_table_find(t, &hi)), hi);
    ky_hash_table_free(t);

    // Copies are independent of the original.
    uint16_t v = 1234;
    auto *copy = static_cast<uint16_t *>(ky_dup_16(&v));
    v = 0;
    EXPECT_EQ(*copy, 1234);
    free(copy);
}

} // namespace
