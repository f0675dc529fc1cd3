// A personality as JSON: the options by name, the texts, and one object per
// channel in use, with every number exactly as the file stores it.
#pragma once

#include <string>
#include <vector>

#include "personality/personality.h"

// The JSON text of `p`, ending with a line end. Adds to `warnings` one line for
// each value that the JSON does not carry exactly (a flag stored as 2 comes back
// as 1, bytes after a text's NUL, data in records beyond the channel count).
// Throws Refusal naming the place for a value the JSON cannot hold at all (a band
// or channel count code out of range, an unknown squelch type or code key, a
// frequency that is not a finite number, a text that is not printable ASCII).
std::string personality_to_json(const Personality& p, std::vector<std::string>& warnings);

// Builds `p` from JSON text: zero-filled first, then every field the JSON gives.
// Throws Refusal naming the place ("channels[3].rx.tone") for text that is not
// JSON, a duplicate, unknown or missing field, a value of the wrong type, a
// code number not in the code table, a text line over 34 characters or not
// printable ASCII, and more channels than the channel count.
void personality_from_json(const std::string& text, Personality& p);
