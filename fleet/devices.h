// The serial devices of a fleet run on Linux: their stable names under
// /dev/serial/by-id, and two names for one device.
#pragma once

#include <string>
#include <vector>

// The name under `folder` (normally /dev/serial/by-id) that leads to the same
// device as `device`, or "" when there is none. A device named by a path in
// `folder` is its own name.
std::string by_id_name(const std::string& device, const std::string& folder = "/dev/serial/by-id");

// The first two of `devices` that are one device under two names (links or
// "./" paths), as "A and B", or "" when all differ. "sim:" ports are no files.
std::string same_device(const std::vector<std::string>& devices);
