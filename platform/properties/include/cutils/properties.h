// System properties (host stand-in).
//
// property_get reads a named system property. On this host the value comes
// from, in order: a value stored in this process with property_set; the
// environment variable NELU_PROP_<key> with every '.' of the key written as
// '_' (for "ro.product.model": NELU_PROP_ro_product_model); otherwise the
// property is unset. An empty value counts as unset. Thread-safe.
#ifndef CUTILS_PROPERTIES_H_STANDIN_
#define CUTILS_PROPERTIES_H_STANDIN_

#ifdef __cplusplus
extern "C" {
#endif

// Size of a property value buffer, terminating NUL included.
#define PROPERTY_VALUE_MAX 92

// Copies the property's value (at most PROPERTY_VALUE_MAX - 1 bytes, then a
// NUL) into `value`, which must hold PROPERTY_VALUE_MAX bytes. When the
// property is unset, copies `default_value` (truncated the same way) or, for a
// null default, the empty string. Returns the length of what was copied, or
// -1 when `value` is null.
int property_get(const char* key, char* value, const char* default_value);

// Host only: stores `value` for `key` in this process, hiding the
// environment; an empty value makes the property read as unset, a null value
// drops the stored entry (the environment shows through again). Returns 0, or
// -1 for a null or empty key or a value of PROPERTY_VALUE_MAX bytes or more.
int property_set(const char* key, const char* value);

#ifdef __cplusplus
}
#endif

#endif  // CUTILS_PROPERTIES_H_STANDIN_
