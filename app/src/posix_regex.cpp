// The code index's tokenizer links Oniguruma, whose library also exports regcomp, regexec,
// regerror and regfree under the POSIX names with a regex_t of its own. Libraries loaded
// later call those names expecting the C library's — the Vulkan drivers match their
// configuration with them while the first window opens — and a pattern compiled by one
// implementation and run by the other never returns. The program defines the four names
// itself and forwards them to the C library, so every caller gets one implementation.

#include <dlfcn.h>
#include <regex.h>

#include <cstdio>
#include <cstdlib>

namespace {

void* c_library_symbol(const char* name, const char* version) {
  static void* const libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
  void* symbol = libc ? dlvsym(libc, name, version) : nullptr;
  if (!symbol) {
    // Nothing sensible can run a pattern without it; say so rather than crash later.
    std::fprintf(stderr, "kelmora: the C library's %s is missing\n", name);
    std::abort();
  }
  return symbol;
}

template <typename Fn>
Fn* c_library(const char* name, const char* version) {
  return reinterpret_cast<Fn*>(c_library_symbol(name, version));
}

}  // namespace

extern "C" {

int regcomp(regex_t* preg, const char* pattern, int cflags) {
  static auto* const real = c_library<int(regex_t*, const char*, int)>("regcomp", "GLIBC_2.2.5");
  return real(preg, pattern, cflags);
}

int regexec(const regex_t* preg, const char* string, size_t nmatch, regmatch_t pmatch[],
            int eflags) {
  static auto* const real = c_library<int(const regex_t*, const char*, size_t, regmatch_t*, int)>(
      "regexec", "GLIBC_2.3.4");
  return real(preg, string, nmatch, pmatch, eflags);
}

size_t regerror(int errcode, const regex_t* preg, char* errbuf, size_t errbuf_size) {
  static auto* const real =
      c_library<size_t(int, const regex_t*, char*, size_t)>("regerror", "GLIBC_2.2.5");
  return real(errcode, preg, errbuf, errbuf_size);
}

void regfree(regex_t* preg) {
  static auto* const real = c_library<void(regex_t*)>("regfree", "GLIBC_2.2.5");
  real(preg);
}

}  // extern "C"
