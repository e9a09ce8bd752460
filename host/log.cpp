/*
 * Turns messages into log lines and keeps the log file bounded. format and errorf share one
 * formatter that fills percent verbs from typed arguments, using quotedText for quoted values and
 * durationText for durations; errorf also keeps the error given to %w as the cause. writeLog finds
 * the data folder and hands over to appendLogLine, which checks the size, adds the time and
 * appends. Removing and emptying the file go through a LogDisk, so a caller can substitute them.
 */
#include "log.h"

#include <cstdio>

#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

void appendDecimal(std::string& out, std::uint64_t v) { out += std::to_string(v); }

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when the byte starts none.
std::size_t utf8Length(std::string_view s, std::size_t i, char32_t& rune) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t n;
  if (b < 0x80) {
    rune = b;
    return 1;
  } else if (b >= 0xC2 && b <= 0xDF) {
    // C0 and C1 could only begin overlong forms of ASCII, so the range starts at C2 and the check
    // at the end needs no case for two bytes.
    n = 2;
    rune = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    rune = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    rune = b & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as invalid, which also keeps the loop below
  // from reading past it.
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    // Each following byte adds six bits: E2 80 A8 starts as 2, becomes 0x80, then 0x2028.
    rune = (rune << 6) | (c & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  if ((n == 3 && rune < 0x800) || (n == 4 && (rune < 0x10000 || rune > 0x10FFFF)) ||
      (rune >= 0xD800 && rune <= 0xDFFF))
    return 0;
  return n;
}

// Runes outside ASCII that are shown escaped: controls, format characters, line separators.
bool hiddenRune(char32_t r) {
  // Every value here fits in 16 bits, which quotedText relies on when it writes exactly four hex
  // digits. A larger one added here would lose its upper digits there.
  return (r >= 0x80 && r < 0xA0) || r == 0xAD || (r >= 0x200B && r <= 0x200F) ||
         (r >= 0x2028 && r <= 0x202E) || (r >= 0x2060 && r <= 0x2064) || r == 0xFEFF;
}

const char kHex[] = "0123456789abcdef";

}  // namespace

// Line breaks of each kind come out escaped, so a quoted value stays on one log line whatever it
// holds.
std::string quotedText(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    char32_t r = 0;
    std::size_t n = utf8Length(s, i, r);
    if (n == 0) {
      // Only this one byte is escaped and decoding resumes at the next, so a stray E2 before "A"
      // gives \xe2A and the letter survives.
      auto b = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
      ++i;
      continue;
    }
    switch (r) {
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        if (r < 0x20 || r == 0x7F) {
          out += "\\x";
          out += kHex[r >> 4];
          out += kHex[r & 15];
        } else if (hiddenRune(r)) {
          out += "\\u";
          for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(r >> shift) & 15];
        } else {
          out.append(s.substr(i, n));
        }
    }
    i += n;
  }
  out += '"';
  return out;
}

// Rounds halves away from zero: 1.4 s gives 1 s, 1.5 s gives 2 s and -1.5 s gives -2 s. In C++ the
// remainder takes the sign of v, hence the separate branch that flips it.
std::chrono::nanoseconds roundToSeconds(std::chrono::nanoseconds d) {
  const std::int64_t unit = 1'000'000'000;
  std::int64_t v = d.count();
  std::int64_t r = v % unit;
  if (v < 0) {
    r = -r;
    return std::chrono::nanoseconds(r * 2 < unit ? v + r : v + r - unit);
  }
  return std::chrono::nanoseconds(r * 2 < unit ? v - r : v - r + unit);
}

std::string durationText(std::chrono::nanoseconds d) {
  std::int64_t v = d.count();
  if (v == 0) return "0s";
  std::string sign = v < 0 ? "-" : "";
  // Negated as unsigned, because the lowest 64-bit value has no positive counterpart and negating
  // it signed would overflow.
  std::uint64_t u = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);

  // A whole part, then a fraction of `digits` digits without trailing zeros.
  auto number = [](std::uint64_t whole, std::uint64_t frac, int digits) {
    std::string s = std::to_string(whole);
    if (frac != 0) {
      std::string f(digits, '0');
      // Filled from the right so that leading zeros stay: 1050 ns is whole 1 and frac 50, which
      // gives "050", is trimmed to "05" and prints as 1.05µs.
      for (int k = digits - 1; k >= 0; --k, frac /= 10) f[k] = static_cast<char>('0' + frac % 10);
      while (!f.empty() && f.back() == '0') f.pop_back();
      s += '.' + f;
    }
    return s;
  };

  if (u < 1'000'000'000) {
    if (u < 1'000) return sign + std::to_string(u) + "ns";
    if (u < 1'000'000) return sign + number(u / 1'000, u % 1'000, 3) + "\xC2\xB5s";
    return sign + number(u / 1'000'000, u % 1'000'000, 6) + "ms";
  }
  // Built from the right: 3725.5 s gives "5.5s", then 62 minutes give "2m5.5s" and "1h2m5.5s".
  // Once a larger unit appears the smaller ones stay, so an hour is "1h0m0s"; hours don't roll
  // over into days.
  std::uint64_t secs = u / 1'000'000'000;
  std::string out = number(secs % 60, u % 1'000'000'000, 9) + "s";
  std::uint64_t mins = secs / 60;
  if (mins > 0) {
    out = std::to_string(mins % 60) + "m" + out;
    if (mins / 60 > 0) out = std::to_string(mins / 60) + "h" + out;
  }
  return sign + out;
}

namespace {

// The argument's kind decides how it prints; the verb letter matters only for q, w and a doubled
// percent. A verb is the single character after the percent sign, so widths and flags aren't
// understood. Arguments left over are ignored.
std::string formatWithCause(std::string_view fmt, std::initializer_list<FormatArg> args,
                            const Error** cause) {
  std::string out;
  auto next = args.begin();
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c != '%' || i + 1 == fmt.size()) {
      out += c;
      continue;
    }
    char verb = fmt[++i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (next == args.end()) {
      // Too few arguments leave a visible mark, such as %!d(MISSING), and the rest of the message
      // is still written.
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const FormatArg& a = *next++;
    switch (a.kind()) {
      case FormatArg::Kind::text:
        if (verb == 'q')
          out += quotedText(a.text());
        else
          out.append(a.text());
        break;
      case FormatArg::Kind::integer:
        if (a.number() < 0) {
          out += '-';
          appendDecimal(out, 0 - static_cast<std::uint64_t>(a.number()));
        } else {
          appendDecimal(out, static_cast<std::uint64_t>(a.number()));
        }
        break;
      case FormatArg::Kind::boolean:
        out += a.flag() ? "true" : "false";
        break;
      case FormatArg::Kind::duration:
        out += durationText(std::chrono::nanoseconds(a.number()));
        break;
      case FormatArg::Kind::error: {
        const Error& e = *a.error();
        std::string text = e ? e.message() : "<nil>";
        out += verb == 'q' ? quotedText(text) : text;
        // Stays null for an empty error, so errorf then makes an error without a cause. With
        // several %w the last one wins.
        if (verb == 'w' && cause && e) *cause = &e;
        break;
      }
    }
  }
  return out;
}

}  // namespace

std::string format(std::string_view fmt, std::initializer_list<FormatArg> args) {
  return formatWithCause(fmt, args, nullptr);
}

Error errorf(std::string_view fmt, std::initializer_list<FormatArg> args) {
  const Error* cause = nullptr;
  std::string text = formatWithCause(fmt, args, &cause);
  // The cause still refers to the caller's argument here, so it is copied for the new error to
  // own.
  return Error(std::move(text), {}, cause ? std::make_shared<const Error>(*cause) : nullptr);
}

fs::path dataDir() {
  auto parent = platform::env("LocalAppData");
  fs::path dir = (parent ? platform::pathFromUtf8(*parent) : platform::dataParent()) / "RadaZav";
  platform::makeDirs(dir);
  return dir;
}

std::string logTime(std::time_t t) {
  std::tm tm = platform::localTime(t);
  char buf[64];
  // tm_year counts from 1900 and tm_mon from 0, so 125 and 0 print as 2025-01.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

LogDisk systemLogDisk() {
  LogDisk disk;
  disk.remove = [](const fs::path& file) {
    std::error_code ec;
    // fs::remove returns false without an error when the file was already gone, so that counts as
    // not removed and appendLogLine goes on to truncate.
    return fs::remove(file, ec) && !ec;
  };
  disk.truncate = [](const fs::path& file) {
    std::error_code ec;
    fs::resize_file(file, 0, ec);
    return !ec;
  };
  return disk;
}

void appendLogLine(const fs::path& file, std::string_view message, const LogDisk& disk) {
  std::error_code ec;
  // A missing file sets ec, which skips the limit check and goes straight to appending. The size
  // is taken before the new line is added, so the file can end up past the limit by that line.
  auto size = fs::file_size(file, ec);
  // A file held open by another program, or marked append-only, may refuse to go: it is
  // emptied instead, and when that fails too the line is dropped rather than grow the file.
  if (!ec && size > kLogLimit && !disk.remove(file) && !disk.truncate(file)) return;
  std::string line = logTime(std::time(nullptr));
  line += "  ";
  line.append(message);
  line += '\n';
  platform::appendFile(file, line);
}

void writeLog(std::string_view message) { appendLogLine(dataDir() / "log.txt", message); }
