#pragma once
// The SoC UART as the loader may use it: THR (offset 0x00) takes 32-bit stores only, LSR
// (offset 0x14) gives 32-bit loads only; everything else breaks the contract. An optional
// busy model keeps THRE clear for some polls after each store.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/board.h"

namespace boardsim {

class Uart {
 public:
  Uart(uint32_t busy_polls, bool busy_at_start, std::function<void(char)> sink,
       std::function<uint64_t()> next_order);

  // Each returns an empty string if the access keeps the contract, else the fault message.
  std::string load(uint32_t offset, unsigned width, uint32_t &value);
  std::string store(uint32_t offset, unsigned width, uint32_t value);

  const std::string &console() const { return console_; }
  const std::vector<UartAccess> &accesses() const { return accesses_; }

 private:
  uint32_t busy_polls_;
  uint32_t busy_left_;
  std::function<void(char)> sink_;
  std::function<uint64_t()> next_order_;
  std::string console_;
  std::vector<UartAccess> accesses_;
};

}  // namespace boardsim
