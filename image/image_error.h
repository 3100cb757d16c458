#pragma once
// A refusal of the image build: the message says which file and which limit.

#include <stdexcept>
#include <string>

namespace image {

struct image_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace image
