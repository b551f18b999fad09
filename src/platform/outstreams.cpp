#include "src/platform/outstreams.h"

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <streambuf>

#include "src/platform/outwriter.h"

namespace {

ssize_t fromCStream(void* cookie, const char* data, size_t n) { return out_put((int)(intptr_t)cookie, data, n); }

FILE* cStream(int fd) {
  FILE* f = fopencookie((void*)(intptr_t)fd, "w", {nullptr, fromCStream, nullptr, nullptr});
  if (f) setvbuf(f, nullptr, _IONBF, 0);
  return f;
}

// No put area: every character goes to out_put as it is printed, from whichever thread prints.
class ToWriter : public std::streambuf {
 public:
  explicit ToWriter(int fd) : fd_(fd) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    char ch = traits_type::to_char_type(c);
    return out_put(fd_, &ch, 1) == 1 ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    return out_put(fd_, s, (size_t)n) < 0 ? 0 : n;
  }

 private:
  int fd_;
};

}  // namespace

void out_takeStreams() {
  // Whatever still holds the streams the C library started with writes to the descriptors at
  // once.
  setvbuf(stdout, nullptr, _IONBF, 0);
  if (FILE* out = cStream(1)) stdout = out;
  if (FILE* err = cStream(2)) stderr = err;
  // Never freed: the C++ library flushes the streams after every static destructor.
  std::cout.rdbuf(new ToWriter(1));
  std::streambuf* err = new ToWriter(2);
  std::cerr.rdbuf(err);
  std::clog.rdbuf(err);
}
