// Config parsing for the emulated camera. Limits keep a hostile file from
// asking for absurd values (a zero frame period, strings of megabytes).
#include "platform/testsupport/emucam/config.h"

#include <cerrno>
#include <charconv>
#include <cmath>

namespace zel::emucam {
namespace {

// The same cap bounds section paths in ParseConfig and the part of a key that AddError echoes into
// a message.
constexpr size_t kMaxText = 256;  // longer than any card or bus name a driver fills in

// Returns a view into the caller's text, so nothing is copied. Stripping '\r' lets a file with CR
// LF line ends parse like one with plain LF.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// The whole text must be digits: from_chars takes no sign or leading blank, and the end check
// refuses "12x". An empty value fails too, and `out` keeps its old value on failure. 1000000
// passes, 1000001 does not.
bool ParseUnsigned(std::string_view s, unsigned& out) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || value > 1000000) {
    return false;
  }
  out = value;
  return true;
}

// from_chars also reads "inf" and "nan", hence the isfinite test. Both bounds are inclusive, so
// "0.01" and "1e2" pass while "0" fails, which keeps Device::PeriodNs from dividing by zero.
bool ParseScale(std::string_view s, double& out) {
  double value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // A sensor between 100 times slower and 100 times faster than its rate.
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value) || value < 0.01 ||
      value > 100) {
    return false;
  }
  out = value;
  return true;
}

// An empty value clears the error, so "open_error=" means none. EACCES passes for open_error but
// not for streamon_error, whose caller gives false for `allow_eacces`.
bool ParseErrno(std::string_view s, bool allow_eacces, int& out) {
  if (s.empty()) {
    out = 0;
  } else if (s == "EBUSY") {
    out = EBUSY;
  } else if (s == "EACCES" && allow_eacces) {
    out = EACCES;
  } else {
    return false;
  }
  return true;
}

// The choice has no effect until bad_every is set as well, since Device::FillBuffer tests that
// first.
bool ParseBadFrame(std::string_view s, BadFrame& out) {
  if (s.empty()) {
    out = BadFrame::kNone;
  } else if (s == "truncated") {
    out = BadFrame::kTruncated;
  } else if (s == "garbage") {
    out = BadFrame::kGarbage;
  } else {
    return false;
  }
  return true;
}

// Text that is too long is refused rather than cut, and the device keeps the name it had.
bool ParseText(std::string_view s, std::string& out) {
  if (s.size() > kMaxText) {
    return false;
  }
  out.assign(s);
  return true;
}

// False when the key is unknown or its value out of range.
bool ApplyKey(DeviceConfig& device, std::string_view key, std::string_view value, std::string& why) {
  // Stays false unless the branch for the key accepts its value; the test after the chain turns
  // that into the reason.
  bool ok = false;
  if (key == "card") {
    ok = ParseText(value, device.card);
  } else if (key == "bus") {
    ok = ParseText(value, device.bus);
  } else if (key == "driver") {
    ok = ParseText(value, device.driver);
  } else if (key == "fps_scale") {
    ok = ParseScale(value, device.fps_scale);
  } else if (key == "drop_every") {
    ok = ParseUnsigned(value, device.drop_every);
  } else if (key == "unplug") {
    ok = value == "0" || value == "1";
    device.unplug = value == "1";
  } else if (key == "open_error") {
    ok = ParseErrno(value, true, device.open_error);
  } else if (key == "streamon_error") {
    ok = ParseErrno(value, false, device.streamon_error);
  } else if (key == "bad_frame") {
    ok = ParseBadFrame(value, device.bad_frame);
  } else if (key == "bad_every") {
    ok = ParseUnsigned(value, device.bad_every);
  } else if (key == "yuyv_range") {
    ok = value == "limited" || value == "full";
    device.yuyv_full_range = value == "full";
  } else {
    why = "unknown key";
    return false;
  }
  if (!ok) {
    why = "bad value for";
  }
  return ok;
}

// An empty key leaves out the quoted part, for errors that concern the line as a whole.
void AddError(Config& config, size_t line_number, std::string_view what, std::string_view key) {
  std::string message = "line ";
  message += std::to_string(line_number);
  message += ": ";
  message += what;
  if (!key.empty()) {
    message += " '";
    message += key.substr(0, kMaxText);
    message += "'";
  }
  config.errors.push_back(std::move(message));
}

}  // namespace

// `device` is the section that key lines go to. It is null before the first section and after a
// bad one, so keys under a bad header are reported instead of landing in the previous camera.
Config ParseConfig(std::string_view text) {
  Config config;
  DeviceConfig* device = nullptr;
  size_t line_number = 0;
  while (!text.empty()) {
    const size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    // Consumed before the line is looked at, so each `continue` below still advances. A last line
    // without '\n' takes the rest of the text and ends the loop.
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    ++line_number;
    // The cut comes before keys and values are split, so a value cannot contain '#'.
    if (const size_t hash = line.find('#'); hash != std::string_view::npos) {
      line = line.substr(0, hash);
    }
    line = Trim(line);
    if (line.empty()) {
      continue;
    }
    if (line.front() == '[') {
      const std::string_view path = line.size() >= 2 && line.back() == ']' ? Trim(line.substr(1, line.size() - 2))
                                                                             : std::string_view();
      if (path.empty() || path.front() != '/' || path.size() > kMaxText) {
        AddError(config, line_number, "bad section", "");
        device = nullptr;
        continue;
      }
      // Erasing may move the devices and leave `device` dangling; it is set again from
      // emplace_back before its next use.
      std::erase_if(config.devices, [&](const DeviceConfig& d) { return d.path == path; });
      device = &config.devices.emplace_back();
      device->path.assign(path);
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      AddError(config, line_number, "not key=value", "");
      continue;
    }
    // The split is at the first '=', so a value may itself contain one: "card=a=b" gives the card
    // "a=b".
    const std::string_view key = Trim(line.substr(0, eq));
    const std::string_view value = Trim(line.substr(eq + 1));
    if (device == nullptr) {
      uint64_t generation = 0;
      if (key != "generation") {
        AddError(config, line_number, "outside a section", key);
      } else if (const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), generation);
                 ec != std::errc() || end != value.data() + value.size()) {
        AddError(config, line_number, "bad value for", key);
      } else {
        config.generation = generation;
      }
      continue;
    }
    std::string why;
    if (!ApplyKey(*device, key, value, why)) {
      AddError(config, line_number, why, key);
    }
  }
  return config;
}

// The pointer refers into `config.devices` and lasts as long as that vector is left unchanged.
const DeviceConfig* FindDevice(const Config& config, std::string_view path) {
  for (const DeviceConfig& device : config.devices) {
    if (device.path == path) {
      return &device;
    }
  }
  return nullptr;
}

}  // namespace zel::emucam
