// lp_Print on arbitrary formats. The input is the format up to its first 0 byte, then the
// material for the argument words: 4 bytes per number or character, and for "%s" the bytes
// up to the next 0 byte as the string. Every piece sits at the end of its own exactly-sized
// allocation, and there are exactly as many words as the format takes, so AddressSanitizer
// sees any read past the format, a string or the words, and any write outside field_buffer.
//
// The real console_write and uart_put_char run against the recording fake UART; the text
// on the line must equal what format_model renders, and every console_write call is
// recorded on the way (the link wraps lp_Print's calls) to check the limits directly.
#include <stdint.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "fake_hardware.h"
#include "format_model.h"

namespace {

struct console_write_call {
  uint32_t unused;
  const char *buffer;
  int32_t length;
};

std::vector<console_write_call> calls;

std::string escaped(std::string_view bytes) {
  std::string text;
  for (unsigned char byte : bytes) {
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      text.push_back(static_cast<char>(byte));
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02X", byte);
      text += code;
    }
  }
  return text;
}

[[noreturn]] void finding(const char *what, std::string_view format) {
  std::fprintf(stderr, "lp_Print fuzz finding: %s\n  format: \"%s\"\n", what,
               escaped(format).c_str());
  std::abort();
}

// Takes bytes from the front of the argument material.
struct material {
  const uint8_t *next;
  const uint8_t *end;

  uint32_t take_word() {
    uint32_t word = 0;
    for (int shift = 0; shift < 32 && next < end; shift += 8) {
      word |= uint32_t{*next++} << shift;
    }
    return word;
  }

  std::string take_string() {
    const uint8_t *stop = static_cast<const uint8_t *>(std::memchr(next, 0, end - next));
    if (stop == nullptr) {
      stop = end;
    }
    std::string text(reinterpret_cast<const char *>(next), stop - next);
    next = stop == end ? end : stop + 1;
    return text;
  }
};

}  // namespace

// lp_Print's calls to console_write land here (the link wraps them), then go on.
extern "C" void __real_console_write(uint32_t unused, const char *buffer, int32_t length);
extern "C" void __wrap_console_write(uint32_t unused, const char *buffer, int32_t length) {
  calls.push_back({unused, buffer, length});
  __real_console_write(unused, buffer, length);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const uint8_t *format_end = static_cast<const uint8_t *>(std::memchr(data, 0, size));
  const size_t format_length = format_end != nullptr ? format_end - data : size;
  const std::string_view format_text(reinterpret_cast<const char *>(data), format_length);

  // The format with its 0 byte, ending its allocation.
  std::unique_ptr<char[]> format(new char[format_length + 1]);
  std::memcpy(format.get(), data, format_length);
  format[format_length] = 0;

  const std::vector<format_model::piece> pieces = format_model::split_format(format_text);
  material rest{format_end != nullptr ? format_end + 1 : data + size, data + size};
  std::vector<format_model::argument> arguments;
  for (const format_model::piece &item : pieces) {
    if (item.kind != format_model::piece::conversion) {
      continue;
    }
    format_model::argument word;
    if (item.text[0] == 's') {
      word.text = rest.take_string();
    } else {
      word.word = rest.take_word();
    }
    arguments.push_back(std::move(word));
  }

  // Each string in its own allocation, its 0 byte last; the words likewise, exactly as many
  // as the format takes (none at all is a valid, empty allocation).
  std::vector<std::unique_ptr<char[]>> strings;
  std::unique_ptr<print_word[]> words(new print_word[arguments.size()]);
  size_t word_index = 0;
  for (const format_model::piece &item : pieces) {
    if (item.kind != format_model::piece::conversion) {
      continue;
    }
    const format_model::argument &word = arguments[word_index];
    if (item.text[0] == 's') {
      strings.emplace_back(new char[word.text.size() + 1]);
      std::memcpy(strings.back().get(), word.text.data(), word.text.size());
      strings.back()[word.text.size()] = 0;
      words[word_index] = to_print_word(static_cast<const char *>(strings.back().get()));
    } else {
      words[word_index] = to_print_word(word.word);
    }
    ++word_index;
  }

  const format_model::rendering expected = format_model::render(pieces, arguments);

  reset_fake_uart();
  calls.clear();
  bool stopped = false;
  try {
    lp_Print(format.get(), words.get());
  } catch (const idle_forever_reached &) {
    stopped = true;
  }

  const std::string sent = fake_uart_text();
  if (stopped != expected.fatal) {
    finding(stopped ? "stopped with the fatal error where the format fits"
                    : "returned where a run or field exceeds 256 bytes",
            format_text);
  }
  if (sent != expected.uart) {
    std::fprintf(stderr, "  expected: \"%s\"\n  sent:     \"%s\"\n",
                 escaped(expected.uart).c_str(), escaped(sent).c_str());
    finding("the text on the line differs from the format's meaning", format_text);
  }

  for (const console_write_call &call : calls) {
    if (call.unused != 0) {
      finding("console_write called with a first argument other than 0", format_text);
    }
    if (call.length < 0 || call.length > FORMAT_FIELD_MAX) {
      finding("console_write handed a run or field longer than 256 bytes", format_text);
    }
  }
  if (calls.empty()) {
    finding("no console_write call at all", format_text);
  }
  const console_write_call &last = calls.back();
  if (stopped) {
    const std::string_view message(last.buffer, last.length > 0 ? last.length : 0);
    if (message != format_model::FATAL_MESSAGE) {
      finding("the last call before the stop is not the fatal message", format_text);
    }
    for (size_t index = 0; index + 1 < calls.size(); ++index) {
      if (calls[index].buffer == last.buffer) {
        finding("the fatal message was sent more than once", format_text);
      }
    }
  } else if (last.length != 1 || last.buffer[0] != 0) {
    finding("the format did not end with the end marker", format_text);
  }
  return 0;
}
