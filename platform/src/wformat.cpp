/*
 * Formats UTF-16 text from a UTF-16 printf-style format, choosing narrow or wide %s and %c
 * arguments the way Windows' wide printf functions do. format() walks the format string,
 * parse_spec reads each directive, and per-conversion helpers either build a narrow snprintf
 * format and convert its output (numbers, floats) or write units directly (strings, chars,
 * pointers). All output goes through a Sink that counts every unit but stores only those that fit,
 * so one pass can either measure or fill. The std::u16string entry points run two passes, counting
 * and then filling, each on its own va_copy.
 */
#include "platform/wformat.h"

#include <locale.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/wide_string.h"

namespace platform {
namespace {

// Collects output units: counts all of them and stores those that fit in
// `capacity` units of `buffer` (capacity 0 only counts).
class Sink {
 public:
  Sink(char16_t* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}

  void put(char16_t unit) {
    // Units past capacity are dropped but still counted, so count() reports the full length even
    // when the output was cut.
    if (count_ < capacity_) buffer_[count_] = unit;
    ++count_;
  }
  void put(std::u16string_view text) {
    for (char16_t unit : text) put(unit);
  }
  void pad(size_t n, char16_t unit) {
    for (size_t i = 0; i < n; ++i) put(unit);
  }
  size_t count() const { return count_; }

 private:
  char16_t* buffer_;
  size_t capacity_;
  size_t count_ = 0;
};

// pointer covers z, j, t and a bare I, read as ptrdiff_t or size_t.
enum class Size { normal, hh, h, l, ll, pointer, long_double };

struct Spec {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alternate = false;
  bool zero = false;
  int width = 0;
  int precision = -1;  // -1: none
  Size size = Size::normal;
  char16_t conversion = 0;
};

// Switches the calling thread to the "C" locale for the object's life.
class CLocaleScope {
 public:
  CLocaleScope() {
    // Created once and shared; uselocale affects only the calling thread, so other threads keep
    // their locale.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    previous_ = uselocale(c_locale);
  }
  ~CLocaleScope() { uselocale(previous_); }
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
  locale_t previous_;
};

bool is_digit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Reads a decimal number, saturating at INT_MAX.
int read_number(const char16_t*& p) {
  // After each clamp n is at most INT_MAX, so n * 10 + 9 still fits in long long.
  long long n = 0;
  while (is_digit(*p)) {
    n = n * 10 + (*p++ - u'0');
    if (n > INT_MAX) n = INT_MAX;
  }
  return static_cast<int>(n);
}

// Parses flags, width, precision and length of the directive after '%'; false
// when the format ends inside it.
bool parse_spec(const char16_t*& p, va_list* args, Spec& spec) {
  // Flags may repeat in any order; '0' is taken as a flag here, so "%010d" sets zero and then
  // reads width 10.
  for (;; ++p) {
    if (*p == u'-')
      spec.left = true;
    else if (*p == u'+')
      spec.plus = true;
    else if (*p == u' ')
      spec.space = true;
    else if (*p == u'#')
      spec.alternate = true;
    else if (*p == u'0')
      spec.zero = true;
    else
      break;
  }
  if (*p == u'*') {
    ++p;
    int w = va_arg(*args, int);
    // A negative '*' width means left-justify with its magnitude; INT_MIN becomes INT_MAX because
    // negating it would overflow.
    if (w < 0) {
      spec.left = true;
      w = w == INT_MIN ? INT_MAX : -w;
    }
    spec.width = w;
  } else {
    spec.width = read_number(p);
  }
  if (*p == u'.') {
    ++p;
    if (*p == u'*') {
      ++p;
      const int prec = va_arg(*args, int);
      // A negative '*' precision counts as none.
      spec.precision = prec < 0 ? -1 : prec;
    } else {
      // "%.d" with no digits gives precision 0.
      spec.precision = read_number(p);
    }
  }
  switch (*p) {
    case u'h':
      ++p;
      spec.size = Size::h;
      if (*p == u'h') ++p, spec.size = Size::hh;
      break;
    case u'l':
      ++p;
      spec.size = Size::l;
      if (*p == u'l') ++p, spec.size = Size::ll;
      break;
    case u'w': ++p, spec.size = Size::l; break;
    case u'L': ++p, spec.size = Size::long_double; break;
    case u'z':
    case u'j':
    case u't': ++p, spec.size = Size::pointer; break;
    case u'I':
      ++p;
      if (p[0] == u'6' && p[1] == u'4')
        p += 2, spec.size = Size::ll;
      else if (p[0] == u'3' && p[1] == u'2')
        p += 2, spec.size = Size::l;
      else
        spec.size = Size::pointer;
      break;
    default: break;
  }
  // A format that ends inside a directive fails, so the whole call reports a bad format.
  if (*p == 0) return false;
  spec.conversion = *p++;
  return true;
}

// Writes `body` padded to the directive's width with spaces.
void put_padded(Sink& out, const Spec& spec, std::u16string_view body) {
  // Width 5 with body "ab" gives 3 spaces; the zero flag is ignored, so strings, chars and
  // pointers always pad with spaces.
  const size_t pad = static_cast<size_t>(spec.width) > body.size() ? spec.width - body.size() : 0;
  if (!spec.left) out.pad(pad, u' ');
  out.put(body);
  if (spec.left) out.pad(pad, u' ');
}

// Runs snprintf with a narrow spec built from `spec` for `conversion`, the
// value already widened to the type `length` names, and appends the result.
template <class T>
void put_narrow_number(Sink& out, const Spec& spec, const char* length, char conversion, T value) {
  // At most '%', 5 flags, "*.*", a 2-char length, the conversion and NUL: 13 bytes.
  char fmt[32];
  char* f = fmt;
  *f++ = '%';
  if (spec.left) *f++ = '-';
  if (spec.plus) *f++ = '+';
  if (spec.space) *f++ = ' ';
  if (spec.alternate) *f++ = '#';
  if (spec.zero) *f++ = '0';
  // Width and precision always go through '*'; precision -1 reaches snprintf as a negative value,
  // which it treats as omitted.
  std::strcpy(f, "*.*");
  f += 3;
  std::strcpy(f, length);
  f += std::strlen(length);
  *f++ = conversion;
  *f = 0;
  char small[128];
  // Most results fit in 128 bytes; otherwise n is the exact length and a second call fills a
  // buffer of that size.
  int n = std::snprintf(small, sizeof small, fmt, spec.width, spec.precision, value);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof small) {
    out.put(to_utf16(std::string_view(small, n)));
    return;
  }
  std::vector<char> big(static_cast<size_t>(n) + 1);
  std::snprintf(big.data(), big.size(), fmt, spec.width, spec.precision, value);
  out.put(to_utf16(std::string_view(big.data(), n)));
}

void put_signed(Sink& out, const Spec& spec, va_list* args) {
  long long v;
  switch (spec.size) {
    // Values narrower than int arrive promoted to int, so they are read as int and narrowed: hh
    // with 300 gives 44.
    case Size::hh: v = static_cast<signed char>(va_arg(*args, int)); break;
    case Size::h: v = static_cast<short>(va_arg(*args, int)); break;
    case Size::ll: v = va_arg(*args, long long); break;
    case Size::pointer: v = va_arg(*args, ptrdiff_t); break;
    // Plain, l, w and I32 sizes read 32 bits, so %ld takes an int32_t, not the host long.
    default: v = va_arg(*args, int32_t); break;
  }
  // Every size is widened to long long, so one "ll" format serves all of them.
  put_narrow_number(out, spec, "ll", 'd', v);
}

void put_unsigned(Sink& out, const Spec& spec, char conversion, va_list* args) {
  unsigned long long v;
  switch (spec.size) {
    case Size::hh: v = static_cast<unsigned char>(va_arg(*args, unsigned)); break;
    case Size::h: v = static_cast<unsigned short>(va_arg(*args, unsigned)); break;
    case Size::ll: v = va_arg(*args, unsigned long long); break;
    case Size::pointer: v = va_arg(*args, size_t); break;
    default: v = va_arg(*args, uint32_t); break;
  }
  put_narrow_number(out, spec, "ll", conversion, v);
}

void put_float(Sink& out, const Spec& spec, char conversion, FormatLocale locale, va_list* args) {
  // Floats arrive as double; only L reads a long double, and both are widened to long double for
  // the "L" format.
  const long double v = spec.size == Size::long_double ? va_arg(*args, long double) : va_arg(*args, double);
  // FormatLocale::c switches this thread to the C locale for the call, so the decimal point is
  // '.'; otherwise the thread's current locale applies.
  if (locale == FormatLocale::c) {
    CLocaleScope scope;
    put_narrow_number(out, spec, "L", conversion, v);
  } else {
    put_narrow_number(out, spec, "L", conversion, v);
  }
}

void put_pointer(Sink& out, const Spec& spec, va_list* args) {
  const auto v = reinterpret_cast<uintptr_t>(va_arg(*args, void*));
  // Always a full-width, zero-padded upper-case hex address (16 digits with 8-byte pointers); only
  // width and '-' affect the result.
  char digits[2 * sizeof(void*) + 1];
  std::snprintf(digits, sizeof digits, "%0*llX", static_cast<int>(2 * sizeof(void*)),
                static_cast<unsigned long long>(v));
  put_padded(out, spec, to_utf16(digits));
}

// A wide conversion (%s, %c) unless the size or the upper-case letter makes
// it narrow, as in Windows' wide printf functions.
bool wants_narrow(const Spec& spec) {
  // %hs and %hc are narrow, %ls and %lc wide; otherwise %S and %C are narrow and %s and %c wide.
  if (spec.size == Size::h || spec.size == Size::hh) return true;
  if (spec.size == Size::l) return false;
  return spec.conversion == u'S' || spec.conversion == u'C';
}

void put_char(Sink& out, const Spec& spec, va_list* args) {
  const int v = va_arg(*args, int);
  // A narrow char keeps only its low byte as one unit; it is not decoded as UTF-8.
  const char16_t unit = wants_narrow(spec) ? static_cast<unsigned char>(v) : static_cast<char16_t>(v);
  put_padded(out, spec, std::u16string_view(&unit, 1));
}

void put_string(Sink& out, const Spec& spec, va_list* args) {
  // Precision caps the output length; without it there is no cap.
  const size_t limit = spec.precision < 0 ? SIZE_MAX : static_cast<size_t>(spec.precision);
  if (wants_narrow(spec)) {
    const char* s = va_arg(*args, const char*);
    // A null pointer prints "(null)", also cut by precision: "%.3s" gives "(nu".
    if (!s) return put_padded(out, spec, std::u16string_view(u"(null)").substr(0, limit));
    size_t n = strnlen(s, limit);
    // Cut at a character boundary: a UTF-8 character yields at least one unit
    // per byte it takes, so `limit` bytes never give more than `limit` units.
    if (n == limit && s[n] != 0) {
      while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    }
    // With precision 4 and "ab€" (bytes 61 62 E2 82 AC), n backs off from 4 over two continuation
    // bytes to 2, giving "ab".
    std::u16string wide = to_utf16(std::string_view(s, n));
    if (wide.size() > limit) wide.resize(limit);
    return put_padded(out, spec, wide);
  }
  const char16_t* s = va_arg(*args, const char16_t*);
  if (!s) return put_padded(out, spec, std::u16string_view(u"(null)").substr(0, limit));
  size_t n = 0;
  while (n < limit && s[n] != 0) ++n;
  // Wide strings are cut after `limit` units and copied without conversion.
  put_padded(out, spec, std::u16string_view(s, n));
}

// Formats into `out`; false when the format is bad.
bool format(Sink& out, FormatLocale locale, const char16_t* format, va_list* args) {
  if (!format) return false;
  // Literal units are copied as they are; each '%' starts a directive, and each helper consumes
  // its own arguments.
  for (const char16_t* p = format; *p;) {
    if (*p != u'%') {
      out.put(*p++);
      continue;
    }
    ++p;
    Spec spec;
    if (!parse_spec(p, args, spec)) return false;
    switch (spec.conversion) {
      // "%%" takes no argument; any flags or width before it are parsed and ignored.
      case u'%': out.put(u'%'); break;
      case u'd':
      case u'i': put_signed(out, spec, args); break;
      case u'u':
      case u'x':
      case u'X':
      case u'o': put_unsigned(out, spec, static_cast<char>(spec.conversion), args); break;
      case u'f':
      case u'F':
      case u'e':
      case u'E':
      case u'g':
      case u'G':
      case u'a':
      case u'A': put_float(out, spec, static_cast<char>(spec.conversion), locale, args); break;
      case u'c':
      case u'C': put_char(out, spec, args); break;
      case u's':
      case u'S': put_string(out, spec, args); break;
      case u'p': put_pointer(out, spec, args); break;
      // Any other conversion, such as 'n', fails the whole format without further output.
      default: return false;
    }
  }
  return true;
}

// Counts the text, or nullopt-like -1 for a bad format or one past INT_MAX.
int count_units(FormatLocale locale, const char16_t* fmt, va_list args) {
  va_list copy;
  // Counting consumes arguments; working on a copy leaves the caller's list intact for a later
  // fill pass.
  va_copy(copy, args);
  Sink counter(nullptr, 0);
  const bool ok = format(counter, locale, fmt, &copy);
  va_end(copy);
  return ok && counter.count() <= INT_MAX ? static_cast<int>(counter.count()) : -1;
}

}  // namespace

int vcount_wide(FormatLocale locale, const char16_t* format, va_list args) { return count_units(locale, format, args); }

int count_wide(FormatLocale locale, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = vcount_wide(locale, format, args);
  va_end(args);
  return n;
}

int vformat_wide_to(char16_t* buffer, size_t capacity, FormatLocale locale, const char16_t* fmt, va_list args) {
  // A null buffer or zero capacity returns -1 and writes nothing.
  if (!buffer || capacity == 0) return -1;
  va_list copy;
  va_copy(copy, args);
  // One unit is held back for the terminator.
  Sink sink(buffer, capacity - 1);
  const bool ok = format(sink, locale, fmt, &copy);
  va_end(copy);
  if (!ok) {
    // After a bad format the buffer reads as an empty string.
    buffer[0] = 0;
    return -1;
  }
  // Output that did not fit leaves the first capacity-1 units and a terminator and returns -1:
  // capacity 4 and "hello" store "hel".
  if (sink.count() > capacity - 1 || sink.count() > INT_MAX) {
    buffer[capacity - 1] = 0;
    return -1;
  }
  buffer[sink.count()] = 0;
  return static_cast<int>(sink.count());
}

int format_wide_to(char16_t* buffer, size_t capacity, FormatLocale locale, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = vformat_wide_to(buffer, capacity, locale, format, args);
  va_end(args);
  return n;
}

std::u16string vformat_wide(FormatLocale locale, const char16_t* fmt, va_list args) {
  const int n = count_units(locale, fmt, args);
  // Covers a bad format (-1) and empty output (0), both returning an empty string.
  if (n <= 0) return {};
  std::u16string text(static_cast<size_t>(n), u'\0');
  va_list copy;
  va_copy(copy, args);
  // The string supplies its own terminator, so the whole size is usable and no slot is reserved.
  Sink sink(text.data(), text.size());
  format(sink, locale, fmt, &copy);
  va_end(copy);
  return text;
}

std::u16string format_wide(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  // The current thread locale governs float output here; format_wide_c forces the C locale.
  std::u16string text = vformat_wide(FormatLocale::current, format, args);
  va_end(args);
  return text;
}

std::u16string format_wide_c(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::u16string text = vformat_wide(FormatLocale::c, format, args);
  va_end(args);
  return text;
}

}  // namespace platform
