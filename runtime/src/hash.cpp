// Hash table over chained buckets with a prime slot count, the prime search behind it,
// the library's FNV-1a hash and the ready-made key callbacks. Plain C allocation throughout,
// since callers release stats records and callback copies with free().
#include <ky/hash.h>

#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

constexpr uint64_t fnv_offset = 0xcbf29ce484222325ULL;
constexpr uint64_t fnv_prime = 0x100000001b3ULL;
// Entries per slot above which ky_hash_table_insert grows the table. With 11 slots, 7 entries
// (0.64) stay and the 8th (0.73) triggers growth.
constexpr double grow_load = 0.7;

// 0 and the primes up to 211: the answer for every n up to 211 is looked up here.
constexpr uint32_t small_primes[] = {
    0,   2,   3,   5,   7,   11,  13,  17,  19,  23,  29,  31,  37,  41,  43,  47,
    53,  59,  61,  67,  71,  73,  79,  83,  89,  97,  101, 103, 107, 109, 113, 127,
    131, 137, 139, 149, 151, 157, 163, 167, 173, 179, 181, 191, 193, 197, 199, 211};
// The largest prime below 2^32. Above it ky_next_prime has no 32-bit answer.
constexpr uint32_t largest_prime32 = 0xFFFFFFFBu;

// Residues modulo 210 = 2*3*5*7 that none of 2, 3, 5, 7 divides: the only places a prime
// above 7 can stand, for candidates and for trial divisors alike.
constexpr uint32_t wheel[] = {
    1,   11,  13,  17,  19,  23,  29,  31,  37,  41,  43,  47,  53,  59,  61,  67,
    71,  73,  79,  83,  89,  97,  101, 103, 107, 109, 113, 121, 127, 131, 137, 139,
    143, 149, 151, 157, 163, 167, 169, 173, 179, 181, 187, 191, 193, 197, 199, 209};
constexpr int wheel_len = sizeof wheel / sizeof wheel[0];

// Outcome of one trial division: true ends the test.
bool divides_or_passes(uint64_t n, uint64_t d, bool *prime)
{
    // q < d means d * d > n; as smaller divisors have already failed, n must be prime. For 223, 11
    // and 13 leave a remainder and 17 gives q = 13, which ends the test as prime. For 221, 13
    // gives q = 17 and 17 * 13 = 221, so it is composite. This holds only if divisors are tried in
    // ascending order with no prime left out.
    uint64_t q = n / d;
    if (q < d) {
        *prime = true;
        return true;
    }
    if (q * d == n) {
        *prime = false;
        return true;
    }
    return false;
}

// Trial division for n above 211 that 2, 3, 5, 7 do not divide.
bool is_wheel_prime(uint64_t n)
{
    bool prime = false;
    for (int i = 5; i < 47; ++i) // 11 to 199 from the small table
        if (divides_or_passes(n, small_primes[i], &prime))
            return prime;
    // Continues where the small table stopped: the first divisor is 210 + 1 = 211. Some wheel
    // divisors are composite, such as 221, but that costs only time. The loop needs no bound
    // because d eventually exceeds the square root of n.
    for (uint64_t base = 210;; base += 210)
        for (int i = 0; i < wheel_len; ++i)
            if (divides_or_passes(n, base + wheel[i], &prime))
                return prime;
}

// The slot count must not be zero; ky_hash_table_create refuses to build such a table.
uint64_t slot_of(const ky_hash_table *t, const void *key)
{
    return t->hash_fn(key) % t->size;
}

// The entry for key, or null; also its slot and the link that points at it, for unlinking.
ky_hash_entry *find_entry(const ky_hash_table *t, const void *key, uint64_t *slot_out,
                          ky_hash_entry ***link_out)
{
    uint64_t s = slot_of(t, key);
    // Set before the search, so the slot is valid even when the key is missing; ky_hash_table_add
    // depends on that.
    if (slot_out != nullptr)
        *slot_out = s;
    ky_hash_bucket *b = t->buckets[s];
    if (b == nullptr)
        return nullptr;
    // Walks the address of the pointer leading to each entry, which is the bucket's head or the
    // previous entry's next. A removal can then unlink with one store and no special case for the
    // first entry.
    for (ky_hash_entry **link = &b->head; *link != nullptr; link = &(*link)->next) {
        // Only a result of zero matters, so a compare function may return any nonzero value for
        // different keys.
        if (t->compare_fn(key, (*link)->key) == 0) {
            if (link_out != nullptr)
                *link_out = link;
            return *link;
        }
    }
    return nullptr;
}

// Releases both stored copies through the table's callbacks, then the entry. The caller must
// unlink a linked entry first or drop its whole chain.
void release_entry(const ky_hash_table *t, ky_hash_entry *e)
{
    t->value_free_fn(e->value);
    t->key_free_fn(e->key);
    std::free(e);
}

// A null value marks the failure; a key already present is reported as its stored value with
// is_new 0.
ky_hash_insert_result failed_insert()
{
    return {nullptr, 1};
}

// Hashes the value's bytes as they lie in memory, so results differ between machines of different
// byte order.
template <typename T> uint64_t hash_value(const void *key)
{
    return ky_hash_fnv1a(key, sizeof(T));
}

template <typename T> void *dup_value(const void *p)
{
    void *copy = std::malloc(sizeof(T));
    if (copy != nullptr)
        std::memcpy(copy, p, sizeof(T));
    return copy;
}

// Used for 8- and 16-bit types only, whose difference always fits in an int: the widest signed
// case is 32767 - (-32768) = 65535.
template <typename T> int int_difference(const void *a, const void *b)
{
    return static_cast<int>(*static_cast<const T *>(a)) - static_cast<int>(*static_cast<const T *>(b));
}

} // namespace

extern "C" {

uint64_t ky_hash_fnv1a(const void *data, size_t len)
{
    const auto *p = static_cast<const unsigned char *>(data);
    uint64_t h = fnv_offset;
    for (size_t i = 0; i < len; ++i) {
        // Each byte is sign-extended before the xor, so 0x80 enters as 0xFFFFFFFFFFFFFF80 and also
        // flips the upper bits. Bytes below 0x80 behave as in plain FNV-1a. Dropping the casts
        // would change the hash of any data with high bytes.
        h ^= static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(p[i])));
        h *= fnv_prime;
    }
    return h;
}

// Returns the smallest prime not below n, so 8 gives 11 and a prime gives itself. The exceptions
// are 0, which gives 0, and values above the largest 32-bit prime, which also give 0.
uint32_t ky_next_prime(uint32_t n)
{
    if (n <= 211) {
        const uint32_t *end = small_primes + sizeof small_primes / sizeof small_primes[0];
        const uint32_t *lo = small_primes;
        const uint32_t *hi = end;
        // Finds the first table entry not below n. The table ends in 211 and n is at most 211, so
        // lo always lands on an entry.
        while (lo < hi) {
            const uint32_t *mid = lo + (hi - lo) / 2;
            if (*mid < n)
                lo = mid + 1;
            else
                hi = mid;
        }
        return *lo;
    }
    if (n > largest_prime32)
        return 0;
    // Starts at the multiple of 210 at or below n. For 212, base is 210; 211 is skipped as too
    // small, 221 = 13 * 17 fails the test and 223 is returned. The 64-bit type keeps the sums from
    // wrapping near 2^32.
    uint64_t base = static_cast<uint64_t>(n) / 210 * 210;
    int i = 0;
    while (base + wheel[i] < n) {
        if (++i == wheel_len) {
            i = 0;
            base += 210;
        }
    }
    // Ends because n is no larger than the largest 32-bit prime, so a candidate that passes is
    // reached within range.
    for (;;) {
        uint64_t candidate = base + wheel[i];
        if (is_wheel_prime(candidate))
            return static_cast<uint32_t>(candidate);
        if (++i == wheel_len) {
            i = 0;
            base += 210;
        }
    }
}

ky_hash_table *ky_hash_table_create(uint64_t size_hint, ky_hash_fn hash_fn, ky_compare_fn compare_fn,
                                    ky_dup_fn key_dup_fn, ky_dup_fn value_dup_fn,
                                    ky_free_fn key_free_fn, ky_free_fn value_free_fn)
{
    // The slot count becomes the first prime not below size_hint - 1: a hint of 10 gives 11, and
    // hints of 0, 1 and 2 all give 2.
    uint64_t want = size_hint <= 1 ? 1 : size_hint - 1;
    // A hint beyond 32 bits would wrap to a small or zero slot count; zero slots would
    // later divide by zero. Refuse both.
    if (want > UINT32_MAX)
        return nullptr;
    uint32_t size = ky_next_prime(static_cast<uint32_t>(want));
    if (size == 0)
        return nullptr;
    // Zeroed memory gives the empty state directly: no entries and no cursor. The slot array below
    // relies on the same, with null marking an empty slot.
    auto *t = static_cast<ky_hash_table *>(std::calloc(1, sizeof(ky_hash_table)));
    if (t == nullptr)
        return nullptr;
    t->buckets = static_cast<ky_hash_bucket **>(std::calloc(size, sizeof(ky_hash_bucket *)));
    if (t->buckets == nullptr) {
        std::free(t);
        return nullptr;
    }
    t->size = size;
    t->hash_fn = hash_fn;
    t->compare_fn = compare_fn;
    t->key_dup_fn = key_dup_fn;
    t->value_dup_fn = value_dup_fn;
    t->key_free_fn = key_free_fn;
    t->value_free_fn = value_free_fn;
    return t;
}

// Releases each entry but keeps the slot array and the callbacks, so the table can be filled again
// at its current size.
void ky_hash_table_clear(ky_hash_table *table)
{
    for (uint64_t s = 0; s < table->size; ++s) {
        ky_hash_bucket *b = table->buckets[s];
        if (b == nullptr)
            continue;
        for (ky_hash_entry *e = b->head; e != nullptr;) {
            // Read before the release, which frees the entry holding it.
            ky_hash_entry *next = e->next;
            release_entry(table, e);
            e = next;
        }
        std::free(b);
        table->buckets[s] = nullptr;
    }
    table->count = 0;
    table->cursor_slot = 0;
    // The entry it pointed at has just been freed.
    table->cursor_entry = nullptr;
}

void ky_hash_table_free(ky_hash_table *table)
{
    ky_hash_table_clear(table);
    std::free(table->buckets);
    std::free(table);
}

// Returns the stored pointer, which stays the table's; it is null for a missing key. Where the
// table makes real copies, a later removal, clear or successful resize invalidates it.
void *ky_hash_table_find(ky_hash_table *table, const void *key)
{
    ky_hash_entry *e = find_entry(table, key, nullptr, nullptr);
    return e != nullptr ? e->value : nullptr;
}

// Stores copies made by the dup callbacks and never grows the table. A key already present keeps
// its old value, which is returned with is_new 0. Each failure undoes the earlier steps and leaves
// the table unchanged. A null from a dup callback is a failure, so with ky_dup_nop a null key or
// value is refused.
ky_hash_insert_result ky_hash_table_add(ky_hash_table *table, const void *key, const void *value)
{
    // The look-up's slot is the insertion's: equal keys hash alike, so the
    // hash is computed once. An entry holding a null value counts as absent,
    // as the find reports it.
    uint64_t s = 0;
    ky_hash_entry *present = find_entry(table, key, &s, nullptr);
    if (present != nullptr && present->value != nullptr)
        return {present->value, 0};
    void *key_copy = table->key_dup_fn(key);
    if (key_copy == nullptr)
        return failed_insert();
    void *value_copy = table->value_dup_fn(value);
    if (value_copy == nullptr) {
        table->key_free_fn(key_copy);
        return failed_insert();
    }
    auto *e = static_cast<ky_hash_entry *>(std::malloc(sizeof(ky_hash_entry)));
    if (e == nullptr) {
        table->value_free_fn(value_copy);
        table->key_free_fn(key_copy);
        return failed_insert();
    }
    e->key = key_copy;
    e->value = value_copy;
    // Buckets are allocated on first use. The entry is not linked yet, so if this allocation fails
    // it can simply be released.
    if (table->buckets[s] == nullptr) {
        auto *b = static_cast<ky_hash_bucket *>(std::calloc(1, sizeof(ky_hash_bucket)));
        if (b == nullptr) {
            release_entry(table, e);
            return failed_insert();
        }
        table->buckets[s] = b;
    }
    ky_hash_bucket *b = table->buckets[s];
    // New entries go to the front of the chain, which needs no walk to its end.
    e->next = b->head;
    b->head = e;
    ++b->length;
    ++table->count;
    return {value_copy, 1};
}

// Adds and then grows if the load passes the limit. With 11 slots the 8th entry asks for a hint of
// 22, which gives 23 slots. If the growth fails, the entry is still stored in the old table and
// the insertion counts as a success.
ky_hash_insert_result ky_hash_table_insert(ky_hash_table *table, const void *key, const void *value)
{
    ky_hash_insert_result r = ky_hash_table_add(table, key, value);
    if (r.value == nullptr || r.is_new != 1)
        return r;
    if (static_cast<double>(table->count) / static_cast<double>(table->size) <= grow_load)
        return r;
    // The growth replaces every stored copy, so hand back the one that is stored now.
    if (ky_hash_table_resize(table, table->size * 2) == 1)
        r.value = ky_hash_table_find(table, key);
    return r;
}

// Returns 1 if an entry was removed and 0 if the key was missing. Removing the entry under the
// cursor ends the iteration, since ky_hash_table_next stops on a null cursor.
int ky_hash_table_remove(ky_hash_table *table, const void *key)
{
    uint64_t s = 0;
    ky_hash_entry **link = nullptr;
    ky_hash_entry *e = find_entry(table, key, &s, &link);
    if (e == nullptr)
        return 0;
    ky_hash_bucket *b = table->buckets[s];
    *link = e->next;
    // A cursor left on the entry would point at freed memory.
    if (table->cursor_entry == e)
        table->cursor_entry = nullptr;
    release_entry(table, e);
    --b->length;
    --table->count;
    // Keeps the rule that a bucket, if present, has at least one entry. ky_hash_table_first and
    // ky_hash_table_next take b->head without checking it.
    if (b->head == nullptr) {
        std::free(b);
        table->buckets[s] = nullptr;
    }
    return 1;
}

// Copies each entry into a new table, exchanges the contents and frees the old ones. If any copy
// fails, the original stays as it was and 0 is returned. Success resets the cursor, so an
// iteration must be started again.
int ky_hash_table_resize(ky_hash_table *table, uint64_t size_hint)
{
    ky_hash_table *fresh = ky_hash_table_create(size_hint, table->hash_fn, table->compare_fn,
                                                table->key_dup_fn, table->value_dup_fn,
                                                table->key_free_fn, table->value_free_fn);
    if (fresh == nullptr)
        return 0;
    // An empty table is not resized: nothing is swapped and the result is 0.
    bool moved = table->count > 0;
    for (uint64_t s = 0; moved && s < table->size; ++s) {
        ky_hash_bucket *b = table->buckets[s];
        for (ky_hash_entry *e = b != nullptr ? b->head : nullptr; moved && e != nullptr; e = e->next) {
            ky_hash_insert_result r = ky_hash_table_add(fresh, e->key, e->value);
            // Keys are unique in the old table, so one reported as already present means the copy
            // is incomplete and counts as a failure.
            moved = r.value != nullptr && r.is_new == 1;
        }
    }
    if (moved) {
        // Exchanging the fields rather than the tables keeps the caller's pointer to the table
        // valid.
        std::swap(table->buckets, fresh->buckets);
        std::swap(table->count, fresh->count);
        std::swap(table->size, fresh->size);
        std::swap(table->cursor_slot, fresh->cursor_slot);
        std::swap(table->cursor_entry, fresh->cursor_entry);
    }
    // Pointers stored unchanged belong to the caller and must survive the old chains' release.
    if (table->key_dup_fn == ky_dup_nop)
        fresh->key_free_fn = ky_free_nop;
    if (table->value_dup_fn == ky_dup_nop)
        fresh->value_free_fn = ky_free_nop;
    // After a success fresh holds the old chains, after a failure the partial copies; one call
    // releases either.
    ky_hash_table_free(fresh);
    return moved ? 1 : 0;
}

// Exchanges everything, including callbacks and cursors, so each set of entries keeps the
// functions that know how to free it.
void ky_hash_table_swap(ky_hash_table *a, ky_hash_table *b)
{
    std::swap(*a, *b);
}

// Puts the cursor on the first entry, or on null if the table is empty. It must run before
// ky_hash_table_next; the key and value under the cursor are then read with their own calls, which
// return null once the iteration is over.
void ky_hash_table_first(ky_hash_table *table)
{
    table->cursor_entry = nullptr;
    for (table->cursor_slot = 0; table->cursor_slot < table->size; ++table->cursor_slot) {
        ky_hash_bucket *b = table->buckets[table->cursor_slot];
        if (b != nullptr) {
            table->cursor_entry = b->head;
            return;
        }
    }
}

int ky_hash_table_next(ky_hash_table *table)
{
    if (table->cursor_entry == nullptr)
        return 0;
    if (table->cursor_entry->next != nullptr) {
        table->cursor_entry = table->cursor_entry->next;
        return 1;
    }
    // The current chain is finished, so the slot is advanced before it is looked at.
    while (++table->cursor_slot < table->size) {
        ky_hash_bucket *b = table->buckets[table->cursor_slot];
        if (b != nullptr) {
            table->cursor_entry = b->head;
            return 1;
        }
    }
    table->cursor_entry = nullptr;
    return 0;
}

void *ky_hash_table_key(ky_hash_table *table)
{
    return table->cursor_entry != nullptr ? table->cursor_entry->key : nullptr;
}

void *ky_hash_table_value(ky_hash_table *table)
{
    return table->cursor_entry != nullptr ? table->cursor_entry->value : nullptr;
}

uint64_t ky_hash_table_count(ky_hash_table *table)
{
    return table->count;
}

uint64_t ky_hash_table_size(ky_hash_table *table)
{
    return table->size;
}

ky_hash_stats *ky_hash_table_stats(ky_hash_table *table)
{
    // Without entries there would be no used slot, and the mean chain length would divide by zero.
    if (table->count == 0)
        return nullptr;
    auto *st = static_cast<ky_hash_stats *>(std::calloc(1, sizeof(ky_hash_stats)));
    if (st == nullptr)
        return nullptr;
    uint64_t entries = 0;
    uint64_t used = 0;
    for (uint64_t s = 0; s < table->size; ++s) {
        const ky_hash_bucket *b = table->buckets[s];
        if (b == nullptr)
            continue;
        // The first used bucket sets both extremes. Without the used == 0 test, shortest would
        // keep its initial 0, which no chain length can undercut.
        if (used == 0 || b->length > st->longest)
            st->longest = b->length;
        if (used == 0 || b->length < st->shortest)
            st->shortest = b->length;
        entries += b->length;
        ++used;
    }
    // For 8 entries in 5 of 11 slots, load is 0.73, used_ratio 0.45 and mean_chain 1.6.
    st->load = static_cast<double>(table->count) / static_cast<double>(table->size);
    st->used_ratio = static_cast<double>(used) / static_cast<double>(table->size);
    st->mean_chain = static_cast<double>(entries) / static_cast<double>(used);
    return st;
}

uint64_t ky_hash_8(const void *key) { return hash_value<uint8_t>(key); }
uint64_t ky_hash_16(const void *key) { return hash_value<uint16_t>(key); }
uint64_t ky_hash_32(const void *key) { return hash_value<uint32_t>(key); }
uint64_t ky_hash_64(const void *key) { return hash_value<uint64_t>(key); }

uint64_t ky_hash_str(const void *key)
{
    return ky_hash_fnv1a(key, std::strlen(static_cast<const char *>(key)));
}

int ky_cmp_i8(const void *a, const void *b) { return int_difference<int8_t>(a, b); }
int ky_cmp_u8(const void *a, const void *b) { return int_difference<uint8_t>(a, b); }
int ky_cmp_i16(const void *a, const void *b) { return int_difference<int16_t>(a, b); }
int ky_cmp_u16(const void *a, const void *b) { return int_difference<uint16_t>(a, b); }

int ky_cmp_32(const void *a, const void *b)
{
    // Unsigned subtraction wraps instead of overflowing and is zero only for equal keys, which is
    // all the table needs. The sign is no ordering for values far apart: 3000000000 against 0
    // gives -1294967296.
    uint32_t diff = *static_cast<const uint32_t *>(a) - *static_cast<const uint32_t *>(b);
    return static_cast<int>(static_cast<int32_t>(diff));
}

int ky_cmp_64(const void *a, const void *b)
{
    // Tells only equal from different. A 64-bit difference cut to an int could be zero for unequal
    // keys, such as 2^32 and 0.
    return *static_cast<const uint64_t *>(a) == *static_cast<const uint64_t *>(b) ? 0 : 1;
}

int ky_cmp_str(const void *a, const void *b)
{
    return std::strcmp(static_cast<const char *>(a), static_cast<const char *>(b));
}

void *ky_dup_8(const void *p) { return dup_value<uint8_t>(p); }
void *ky_dup_16(const void *p) { return dup_value<uint16_t>(p); }
void *ky_dup_32(const void *p) { return dup_value<uint32_t>(p); }
void *ky_dup_64(const void *p) { return dup_value<uint64_t>(p); }

void *ky_dup_str(const void *p)
{
    return strdup(static_cast<const char *>(p));
}

// Stores the caller's own pointer, so what it points at must outlive its entry.
// ky_hash_table_resize recognises this function by its address and then does not free the shared
// pointers with the old chains.
void *ky_dup_nop(const void *p)
{
    return const_cast<void *>(p);
}

void ky_free_nop(void *) {}

} // extern "C"
