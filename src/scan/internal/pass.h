// The shared pass behind Build: one walk of the tree for every engine, each file read once on
// one of two workers, and the workers' findings joined as if one engine had read every file
// in walk order.
#pragma once

#include <future>
#include <string>

#include "base/env.h"
#include "code/code.h"
#include "deps/deps.h"
#include "logic/logic.h"
#include "notes/notes.h"
#include "profile/profile.h"

namespace korvo::scan::internal {

// What the engines that read whole files found.
struct Shared {
  logic::Architecture arch;
  code::Map map;
  notes::Ledger ledger;
};

// SharedPass walks dir once with the walk's rules, through env. The walking thread makes the
// profile and the inventory itself and hands them over through prof and inv as soon as the walk
// ends; the rest is returned when every worker and join is done. Starts and joins its own
// threads; unreadable files give nothing; never touches the network. The walk's exclude set
// must not change meanwhile.
Shared SharedPass(const std::string& dir, std::promise<profile::Profile>& prof, std::promise<deps::Inventory>& inv,
                  base::Env& env);

}  // namespace korvo::scan::internal
