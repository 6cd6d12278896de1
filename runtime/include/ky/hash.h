/* Hash table with caller-supplied hashing, comparison, copying and freeing; chained buckets
 * over a prime number of slots that doubles past a load of 0.7. Also the library's FNV-1a
 * hash, which the crash handler shares. */
#ifndef KY_HASH_H
#define KY_HASH_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint64_t (*ky_hash_fn)(const void *key);
/* 0 exactly when the keys are equal; the table tests for 0 only. */
typedef int (*ky_compare_fn)(const void *a, const void *b);
/* The stored form of a key or value; null means failure. */
typedef void *(*ky_dup_fn)(const void *p);
typedef void (*ky_free_fn)(void *p);

typedef struct ky_hash_entry {
    void *key;
    void *value;
    struct ky_hash_entry *next;
} ky_hash_entry;

/* One per occupied slot; exists exactly while its chain is not empty. */
typedef struct ky_hash_bucket {
    ky_hash_entry *head;
    uint64_t length;
} ky_hash_bucket;

typedef struct ky_hash_table {
    ky_hash_bucket **buckets;
    uint64_t count;
    uint64_t size;
    uint64_t cursor_slot;
    ky_hash_entry *cursor_entry;
    ky_hash_fn hash_fn;
    ky_compare_fn compare_fn;
    ky_dup_fn key_dup_fn;
    ky_dup_fn value_dup_fn;
    ky_free_fn key_free_fn;
    ky_free_fn value_free_fn;
} ky_hash_table;

/* is_new 0: the key was present and value is what is stored for it. is_new 1: value is the
 * stored copy of the new value, or null when nothing could be stored. */
typedef struct ky_hash_insert_result {
    void *value;
    int is_new;
} ky_hash_insert_result;

/* Made by ky_hash_table_stats; the caller releases it with free(). */
typedef struct ky_hash_stats {
    double load;
    double used_ratio;
    double mean_chain;
    uint64_t longest;
    uint64_t shortest;
} ky_hash_stats;

/* None of the table calls tests its arguments. */

/* Null when an allocation fails or when no 32-bit prime fits the hint. */
ky_hash_table *ky_hash_table_create(uint64_t size_hint, ky_hash_fn hash_fn, ky_compare_fn compare_fn,
                                    ky_dup_fn key_dup_fn, ky_dup_fn value_dup_fn,
                                    ky_free_fn key_free_fn, ky_free_fn value_free_fn);
void ky_hash_table_free(ky_hash_table *table);
void ky_hash_table_clear(ky_hash_table *table);
void *ky_hash_table_find(ky_hash_table *table, const void *key);
/* Never grows the table. */
ky_hash_insert_result ky_hash_table_add(ky_hash_table *table, const void *key, const void *value);
/* As add, then grows the table past a load of 0.7; the returned value is the one stored after
 * the growth. */
ky_hash_insert_result ky_hash_table_insert(ky_hash_table *table, const void *key, const void *value);
/* 1 when an entry was removed, 0 when the key was absent. */
int ky_hash_table_remove(ky_hash_table *table, const void *key);
/* 1 when every entry moved to a new slot array; 0 with the table unchanged (also when empty). */
int ky_hash_table_resize(ky_hash_table *table, uint64_t size_hint);
void ky_hash_table_swap(ky_hash_table *a, ky_hash_table *b);

/* The built-in cursor; valid until the table changes. */
void ky_hash_table_first(ky_hash_table *table);
/* 1 when the cursor moved to another entry, 0 at the end. */
int ky_hash_table_next(ky_hash_table *table);
void *ky_hash_table_key(ky_hash_table *table);
void *ky_hash_table_value(ky_hash_table *table);

uint64_t ky_hash_table_count(ky_hash_table *table);
uint64_t ky_hash_table_size(ky_hash_table *table);
/* Null for an empty table or a failed allocation. */
ky_hash_stats *ky_hash_table_stats(ky_hash_table *table);

/* The smallest prime not below n (0 for 0), or 0 above the largest 32-bit prime. */
uint32_t ky_next_prime(uint32_t n);

/* 64-bit FNV-1a with every byte sign-extended before the exclusive or: bytes from 0x80 up
 * hash differently from the published FNV-1a, and stored hashes rely on that. */
uint64_t ky_hash_fnv1a(const void *data, size_t len);

/* Ready-made callbacks; each width also serves for values of that width. The dup callbacks
 * allocate with malloc (strdup for strings), so free() releases their copies. */
uint64_t ky_hash_8(const void *key);
uint64_t ky_hash_16(const void *key);
uint64_t ky_hash_32(const void *key);
uint64_t ky_hash_64(const void *key);
uint64_t ky_hash_str(const void *key);
int ky_cmp_i8(const void *a, const void *b);
int ky_cmp_u8(const void *a, const void *b);
int ky_cmp_i16(const void *a, const void *b);
int ky_cmp_u16(const void *a, const void *b);
int ky_cmp_32(const void *a, const void *b);
int ky_cmp_64(const void *a, const void *b);
int ky_cmp_str(const void *a, const void *b);
void *ky_dup_8(const void *p);
void *ky_dup_16(const void *p);
void *ky_dup_32(const void *p);
void *ky_dup_64(const void *p);
void *ky_dup_str(const void *p);
/* Pass-through: the table stores the caller's pointers, which the caller keeps owning. The
 * table recognises ky_dup_nop by identity. */
void *ky_dup_nop(const void *p);
void ky_free_nop(void *p);

#ifdef __cplusplus
}
#endif

#endif
