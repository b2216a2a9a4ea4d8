// A microphone for tests on any machine: an ALSA configuration, chosen
// through ALSA_CONFIG_PATH for the lifetime of the object, that defines the
// capture PCM "zelmic". It reads a raw file of known samples through ALSA's
// file plugin over a null slave, so it needs no sound card and answers reads
// at once (the null PCM has no timer).
//
// A paced microphone instead (MicrophoneOptions::paced) hears the file in
// real time through the test PCM plugin (alsamic/pacedmic.cpp), as a sound
// card does: it answers only what has been heard, and overruns when it is
// read later than its buffer lasts; it can hold its reader once, on request.
//
// The samples: a 523 Hz sine, 16-bit little-endian mono at 44.1 kHz, whose
// four low bits carry the number of the 100 ms buffer the sample belongs to,
// so a buffer out of place shows even where the sine repeats.
//
// The configuration also holds PCMs the microphone list must leave out or
// shorten (extraPcms): one without a description, "null", and one whose
// description has a second line.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/testsupport/testsupport.h"

namespace zel::test {

class ScopedAlsaConfig {
 public:
  // Replaces ALSA's configuration with `text`.
  explicit ScopedAlsaConfig(const std::string& text) {
    const char* previous = std::getenv("ALSA_CONFIG_PATH");
    m_hadPrevious = previous != nullptr;
    if (previous) m_previous = previous;
    WriteFile(path(), text);
    setenv("ALSA_CONFIG_PATH", path().c_str(), 1);
  }
  ~ScopedAlsaConfig() {
    if (m_hadPrevious)
      setenv("ALSA_CONFIG_PATH", m_previous.c_str(), 1);
    else
      unsetenv("ALSA_CONFIG_PATH");
  }
  ScopedAlsaConfig(const ScopedAlsaConfig&) = delete;
  ScopedAlsaConfig& operator=(const ScopedAlsaConfig&) = delete;

  const std::filesystem::path& folder() const { return m_folder.path(); }
  std::filesystem::path path() const { return m_folder.path() / "asound.conf"; }

 private:
  TempFolder m_folder;
  std::string m_previous;
  bool m_hadPrevious = false;
};

struct MicrophoneOptions {
  int seconds = 4;
  bool paced = false;
  // Paced: once the stream reaches sample `stallAt`, one read holds the
  // reading thread for `stallMs`.
  long stallAt = -1;
  int stallMs = 0;
};

class ScopedAlsaMicrophone {
 public:
  static constexpr const char* kPcm = "zelmic";
  static constexpr const char* kDescription = "Zel Test Microphone";
  static constexpr int kRate = 44100;

  explicit ScopedAlsaMicrophone(int seconds = 4) : ScopedAlsaMicrophone(MicrophoneOptions{seconds}) {}
  explicit ScopedAlsaMicrophone(const MicrophoneOptions& options)
      : m_config(Config(m_samples, m_raw.path() / "zelmic.raw", options)) {}

  // The file's samples, in order.
  const std::vector<std::int16_t>& samples() const { return m_samples; }

 private:
  static std::string Config(std::vector<std::int16_t>& samples, const std::filesystem::path& raw,
                            const MicrophoneOptions& options) {
    const int count = kRate * options.seconds;
    samples.resize(static_cast<std::size_t>(count));
    std::string bytes;
    bytes.reserve(samples.size() * 2);
    for (int i = 0; i < count; ++i) {
      const double tone = 12000.0 * std::sin(2.0 * 3.14159265358979323846 * 523.0 * i / kRate);
      const int marker = (i / (kRate / 10)) & 0xF;
      const auto value = static_cast<std::int16_t>((static_cast<int>(std::lround(tone)) & ~0xF) | marker);
      samples[static_cast<std::size_t>(i)] = value;
      bytes += static_cast<char>(static_cast<std::uint16_t>(value) & 0xFF);
      bytes += static_cast<char>(static_cast<std::uint16_t>(value) >> 8);
    }
    WriteFile(raw, bytes);
    std::string text;
    if (options.paced) {
#ifdef ZEL_PACED_MICROPHONE_PLUGIN
      text = "pcm_type.zelpaced { lib \"" ZEL_PACED_MICROPHONE_PLUGIN "\" }\n";
#endif
      text += "pcm.zelmic {\n  type zelpaced\n  file \"" + raw.string() + "\"\n";
      text += "  stall_at " + std::to_string(options.stallAt) + "\n  stall_ms " + std::to_string(options.stallMs) + "\n";
    } else {
      text = "pcm.zelmic {\n  type file\n  slave.pcm { type null }\n  file \"/dev/null\"\n  infile \"";
      text += raw.string();
      text += "\"\n  format \"raw\"\n";
    }
    text += "  hint { show on description \"";
    text += kDescription;
    text += "\" }\n}\n";
    text += extraPcms;
    return text;
  }

  static constexpr const char* extraPcms =
      "pcm.zelquiet { type null }\n"
      "pcm.null { type null hint { show on description \"Discard all samples\" } }\n"
      "pcm.zelline { type null hint { show on description \"Zel Line In\nBoth directions\" } }\n";

  TempFolder m_raw;
  std::vector<std::int16_t> m_samples;
  ScopedAlsaConfig m_config;
};

}  // namespace zel::test
