// register_fill: a register with made-up units and histories, and accounts,
// for the browser test. Usage: register_fill PLACE UNITS EVENTS-PER-UNIT [NAME:ROLE:PASSWORD...]
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "register/place.h"
#include "web/auth.h"
#include "web/register_fill.h"
#include "web/web_queries.h"

// Fills the register at PLACE with units tagged T-000001 onwards, then adds the accounts given as
// further arguments. Exit status 2 means a malformed command line, 1 a failure while running.
// Accounts are parsed after the fill, so the units are already recorded when one is refused.
int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: register_fill PLACE UNITS EVENTS-PER-UNIT [NAME:ROLE:PASSWORD...]\n");
    return 2;
  }
  if (!auth_init()) return 1;
  try {
    auto reg = open_register(register_place(argv[1]));
    FillPlan plan;
    plan.units = atoll(argv[2]);
    plan.events_per_unit = atoi(argv[3]);
    plan.tag_prefix = "T-";
    fill_register(*reg, plan);
    for (int i = 4; i < argc; i++) {
      std::string a = argv[i];
      // Only the first two colons part the fields, so a password may hold more: ann:viewer:a:b
      // gives the password a:b.
      size_t c1 = a.find(':'), c2 = a.find(':', c1 + 1);
      std::optional<Role> role = role_from_name(a.substr(c1 + 1, c2 - c1 - 1));
      if (c1 == std::string::npos || c2 == std::string::npos || !role) {
        fprintf(stderr, "register_fill: %s is no NAME:ROLE:PASSWORD\n", argv[i]);
        return 2;
      }
      add_account(*reg, a.substr(0, c1), *role, password_hash(a.substr(c2 + 1)));
    }
  } catch (const std::exception& e) {
    fprintf(stderr, "register_fill: %s\n", e.what());
    return 1;
  }
  return 0;
}
