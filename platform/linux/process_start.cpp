// What a Windows console program can count on from the start, given to a Linux process before
// main runs: standard input, output and error are open (on the null device when the program
// was started with one closed, so no file the program opens takes their place), and a write to
// a pipe whose reader has gone fails instead of killing the process (SIGPIPE), so the run goes
// on and the console's output is dropped, as on Windows.
//
// And the console shows the program's text as a Windows console in a Western code page does:
// each byte 0x80 to 0xFF is the Latin-1 character it stands for (0xE9 is é). A Linux terminal
// whose locale is UTF-8 would show such a byte as a broken character, so on a terminal the
// bytes of standard output go to it as UTF-8. Piped or redirected, they stay as they are.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <streambuf>
#include <string>

namespace {

// Whether the locale the environment sets for characters is UTF-8 (LC_ALL, else LC_CTYPE,
// else LANG, as the C library takes them).
bool LocaleIsUtf8() {
  const char* locale = nullptr;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    locale = std::getenv(name);
    if (locale && *locale) break;
  }
  if (!locale) return false;
  std::string lower;
  for (const char* c = locale; *c; ++c) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
  return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}

// Passes text on to `out`, each byte 0x80 to 0xFF as the UTF-8 of the Latin-1 character it is.
class Latin1AsUtf8 : public std::streambuf {
 public:
  explicit Latin1AsUtf8(std::streambuf* out) : out_(out) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    std::string converted;
    converted.reserve(static_cast<size_t>(count) + 8);
    for (std::streamsize i = 0; i < count; ++i) {
      const auto byte = static_cast<unsigned char>(text[i]);
      if (byte < 0x80) {
        converted += static_cast<char>(byte);
      } else {
        converted += static_cast<char>(0xC0 | byte >> 6);
        converted += static_cast<char>(0x80 | (byte & 0x3F));
      }
    }
    const auto size = static_cast<std::streamsize>(converted.size());
    return out_->sputn(converted.data(), size) == size ? count : 0;
  }
  int sync() override { return out_->pubsync(); }

 private:
  std::streambuf* out_;
};

struct ProcessStart {
  ProcessStart() {
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
      if (fcntl(descriptor, F_GETFD) != -1) continue;
      const int opened = open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
      if (opened >= 0 && opened != descriptor) {  // the lowest free descriptor: this one
        dup2(opened, descriptor);
        close(opened);
      }
    }
    signal(SIGPIPE, SIG_IGN);
    // Never freed: standard output is flushed at exit, after every static object is gone.
    if (isatty(STDOUT_FILENO) && LocaleIsUtf8()) std::cout.rdbuf(new Latin1AsUtf8(std::cout.rdbuf()));
  }
} processStart;

}  // namespace
