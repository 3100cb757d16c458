#pragma once
// The board's RAM: fresh memory holding the never-written pattern. Boards are made by the
// thousand in the system tests, so each one maps a private copy-on-write view of one
// pattern made once per process; only the pages a run writes get copies of their own.

#include <cstddef>
#include <cstdint>

namespace boardsim {

class PatternedRam {
 public:
  explicit PatternedRam(size_t size);  // throws std::runtime_error if it cannot be had
  ~PatternedRam();
  PatternedRam(const PatternedRam &) = delete;
  PatternedRam &operator=(const PatternedRam &) = delete;
  uint8_t *data() const { return bytes_; }

 private:
  uint8_t *bytes_ = nullptr;
  size_t size_ = 0;
};

}  // namespace boardsim
