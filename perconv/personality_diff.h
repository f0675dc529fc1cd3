// The fields in which two personalities differ, by name, one line each.
#pragma once

#include <string>
#include <vector>

#include "personality/personality.h"

// One line per differing field, "NAME OLD -> NEW", header fields first
// ("band 2 -> 3", "last_programmed \"\" -> \"06/14/91\"", "radio_text line 2 ...")
// then channels in order ("channel 3 rx_freq 155.0 -> 155.00625"). Texts are
// compared up to their NUL; channels from 1 to the larger of the two channel
// counts (16 for a code out of range); the unused bytes of the file are not
// compared. Empty when the two are equal.
std::vector<std::string> personality_diff(const Personality& a, const Personality& b);
