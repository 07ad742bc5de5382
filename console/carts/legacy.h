#pragma once
// Carts of older format versions brought up to date as they are read.
struct zento_cart;

// Rewrites a freshly read cart of an older format version so that it plays
// as it did, then marks it version 14.
void apply_legacy_changes(zento_cart *cart);
// The title print that marks the one early cart needing the old table API.
extern const char *const legacy_api_marker;
extern const char *const legacy_api_block;
