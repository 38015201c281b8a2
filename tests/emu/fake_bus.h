// A stand-in for the board in the core's tests: exceptions scheduled at given cycles, and a
// log of every peripheral access.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "emu/system_bus.h"

namespace pelkin::emu::test {

class FakeBus : public SystemBus {
 public:
  struct Access {
    bool write;
    uint32_t addr;
    uint32_t value;
    unsigned size;
    uint64_t cycle;
    bool operator==(const Access&) const = default;
  };
  struct Entry {
    unsigned number;
    uint64_t cycle;
    bool entered;  // false: returned
  };

  // Exception `number` becomes pending when the clock reaches `cycle`.
  void schedule(uint64_t cycle, unsigned number) { due_.push_back({cycle, number}); }
  void set_priority(unsigned number, unsigned priority) { priority_[number] = priority; }

  std::vector<Access> accesses;
  std::vector<Entry> entries;
  std::map<uint32_t, uint32_t> registers;  // what reads return, by address

  void advance_to(uint64_t cycle) override {
    now_ = cycle;
    for (auto it = due_.begin(); it != due_.end();) {
      if (it->first <= now_) {
        pending_.push_back(it->second);
        it = due_.erase(it);
      } else {
        ++it;
      }
    }
  }
  uint32_t read(uint32_t addr, unsigned size) override {
    const uint32_t v = registers.count(addr) ? registers[addr] : 0;
    accesses.push_back({false, addr, v, size, now_});
    return v;
  }
  void write(uint32_t addr, uint32_t value, unsigned size) override {
    accesses.push_back({true, addr, value, size, now_});
  }
  std::optional<uint32_t> peek(uint32_t addr) override {
    if (!registers.count(addr)) return std::nullopt;
    return registers[addr];
  }
  uint64_t next_event() override {
    uint64_t next = UINT64_MAX;
    for (const auto& [cycle, n] : due_) next = std::min(next, cycle);
    return next;
  }
  std::optional<PendingException> pending() override {
    std::optional<PendingException> best;
    for (unsigned n : pending_) {
      const unsigned p = group_priority(n);
      if (!best || p < best->priority || (p == best->priority && n < best->number)) {
        best = PendingException{n, p};
      }
    }
    return best;
  }
  unsigned group_priority(unsigned number) override {
    return priority_.count(number) ? priority_[number] : 0;
  }
  void exception_entered(unsigned number) override {
    auto it = std::find(pending_.begin(), pending_.end(), number);
    if (it != pending_.end()) pending_.erase(it);  // SVC comes from the core, never pending here
    entries.push_back({number, now_, true});
  }
  void exception_returned(unsigned number) override { entries.push_back({number, now_, false}); }
  uint32_t vector_table() override { return 0; }

 private:
  uint64_t now_ = 0;
  std::vector<std::pair<uint64_t, unsigned>> due_;
  std::vector<unsigned> pending_;
  std::map<unsigned, unsigned> priority_;
};

}  // namespace pelkin::emu::test
