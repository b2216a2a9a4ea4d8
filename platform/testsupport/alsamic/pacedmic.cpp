// A capture PCM for tests that behaves like a sound card's: it hears a raw
// file (16-bit little-endian mono at 44.1 kHz) in real time, keeps what was
// heard in a ring of the size the program asked for, and overruns when the
// program reads too late, losing what the ring held as a card does. The file
// is the world's sound: its position is the time since the stream first
// started, so after an overrun the stream goes on where the world is, and
// the samples lost are exactly those heard while nobody read.
//
// On request (`stall_at`, `stall_ms` in its configuration) one read holds
// the reading thread for a while once the stream has reached a position, as
// a busy machine does to a program, so that tests can make an overrun
// happen where they want it.
//
// Loaded by ALSA as a PCM plugin: the configuration names this file in
// `pcm_type.zelpaced.lib`.
extern "C" {
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
}
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr unsigned kRate = 44100;
// How often poll wakes the reader: a card's period interrupt.
constexpr long kTickNanoseconds = 10'000'000;

std::int64_t Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Frames heard in `nanoseconds`.
std::int64_t Frames(std::int64_t nanoseconds) {
  return nanoseconds / 1000 * kRate / 1'000'000;
}

struct PacedMicrophone {
  snd_pcm_ioplug_t io{};
  std::vector<std::int16_t> sound;
  int timer = -1;
  bool everStarted = false;
  std::int64_t epoch = 0;   // when the stream first started: the file's start
  std::int64_t started = 0; // when this run of the stream started
  std::int64_t base = 0;    // the file position this run started at
  std::int64_t stallAt = -1;
  std::int64_t stallNanoseconds = 0;
  bool stalled = false;

  // Frames the card has heard in this run.
  std::int64_t Heard() const { return Frames(Now() - started); }
  std::int16_t At(std::int64_t position) const {
    if (sound.empty()) return 0;
    return sound[static_cast<std::size_t>(position % static_cast<std::int64_t>(sound.size()))];
  }
};

PacedMicrophone* Of(snd_pcm_ioplug_t* io) { return static_cast<PacedMicrophone*>(io->private_data); }

int Start(snd_pcm_ioplug_t* io) {
  PacedMicrophone* m = Of(io);
  m->started = Now();
  if (!m->everStarted) {
    m->epoch = m->started;
    m->everStarted = true;
  }
  m->base = Frames(m->started - m->epoch);
  const itimerspec tick{{0, kTickNanoseconds}, {0, kTickNanoseconds}};
  timerfd_settime(m->timer, 0, &tick, nullptr);
  return 0;
}

int Stop(snd_pcm_ioplug_t* io) {
  const itimerspec off{};
  timerfd_settime(Of(io)->timer, 0, &off, nullptr);
  return 0;
}

// Where the card's write position is; an overrun once the ring holds more
// than it can.
snd_pcm_sframes_t Pointer(snd_pcm_ioplug_t* io) {
  const PacedMicrophone* m = Of(io);
  const std::int64_t heard = m->Heard();
  if (heard - static_cast<std::int64_t>(io->appl_ptr) > static_cast<std::int64_t>(io->buffer_size)) return -EPIPE;
  return static_cast<snd_pcm_sframes_t>(heard);
}

snd_pcm_sframes_t Transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas, snd_pcm_uframes_t offset,
                           snd_pcm_uframes_t size) {
  PacedMicrophone* m = Of(io);
  const std::int64_t first = m->base + static_cast<std::int64_t>(io->appl_ptr);
  auto* out = static_cast<std::int16_t*>(areas[0].addr) + areas[0].first / 16 + offset * areas[0].step / 16;
  for (snd_pcm_uframes_t i = 0; i < size; ++i) out[i * areas[0].step / 16] = m->At(first + static_cast<std::int64_t>(i));
  if (!m->stalled && m->stallAt >= 0 && first + static_cast<std::int64_t>(size) > m->stallAt) {
    m->stalled = true;
    const timespec hold{static_cast<time_t>(m->stallNanoseconds / 1'000'000'000),
                        static_cast<long>(m->stallNanoseconds % 1'000'000'000)};
    while (nanosleep(&hold, nullptr) < 0 && errno == EINTR) {
    }
  }
  return static_cast<snd_pcm_sframes_t>(size);
}

int PollRevents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds, unsigned short* revents) {
  std::uint64_t ticks = 0;
  while (read(Of(io)->timer, &ticks, sizeof ticks) < 0 && errno == EINTR) {
  }
  *revents = nfds > 0 ? static_cast<unsigned short>(pfd[0].revents & (POLLIN | POLLERR)) : 0;
  return 0;
}

int Close(snd_pcm_ioplug_t* io) {
  PacedMicrophone* m = Of(io);
  if (m->timer >= 0) close(m->timer);
  delete m;
  return 0;
}

const snd_pcm_ioplug_callback_t kCallbacks = [] {
  snd_pcm_ioplug_callback_t c{};
  c.start = Start;
  c.stop = Stop;
  c.pointer = Pointer;
  c.transfer = Transfer;
  c.close = Close;
  c.poll_revents = PollRevents;
  return c;
}();

int Constrain(snd_pcm_ioplug_t* io) {
  const unsigned access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
  const unsigned format[] = {SND_PCM_FORMAT_S16_LE};
  int err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 1, access);
  if (err >= 0) err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, 1, format);
  if (err >= 0) err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 1);
  if (err >= 0) err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, kRate, kRate);
  if (err >= 0) err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 128, 64 * 1024);
  if (err >= 0) err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 1024);
  if (err >= 0) err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 1024, 4 * kRate * 2);
  return err;
}

bool ReadSound(const char* path, std::vector<std::int16_t>& sound) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  sound.resize(bytes.size() / 2);
  std::memcpy(sound.data(), bytes.data(), sound.size() * 2);
  return true;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) SND_PCM_PLUGIN_DEFINE_FUNC(zelpaced) {
  (void)root;
  const char* file = nullptr;
  long stallAt = -1, stallMs = 0;
  snd_config_iterator_t i, next;
  snd_config_for_each(i, next, conf) {
    snd_config_t* n = snd_config_iterator_entry(i);
    const char* id = nullptr;
    if (snd_config_get_id(n, &id) < 0) continue;
    const std::string key = id;
    if (key == "comment" || key == "type" || key == "hint") continue;
    if (key == "file" && snd_config_get_string(n, &file) >= 0) continue;
    if (key == "stall_at" && snd_config_get_integer(n, &stallAt) >= 0) continue;
    if (key == "stall_ms" && snd_config_get_integer(n, &stallMs) >= 0) continue;
    SNDERR("Unknown field %s", id);
    return -EINVAL;
  }
  if (stream != SND_PCM_STREAM_CAPTURE || !file) return -EINVAL;

  auto* m = new (std::nothrow) PacedMicrophone;
  if (!m) return -ENOMEM;
  if (!ReadSound(file, m->sound)) {
    delete m;
    return -ENOENT;
  }
  m->stallAt = stallAt;
  m->stallNanoseconds = static_cast<std::int64_t>(stallMs) * 1'000'000;
  m->timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (m->timer < 0) {
    const int err = -errno;
    delete m;
    return err;
  }
  m->io.version = SND_PCM_IOPLUG_VERSION;
  m->io.name = "Zel paced test microphone";
  m->io.flags = SND_PCM_IOPLUG_FLAG_BOUNDARY_WA | SND_PCM_IOPLUG_FLAG_MONOTONIC;
  m->io.poll_fd = m->timer;
  m->io.poll_events = POLLIN;
  m->io.mmap_rw = 0;
  m->io.callback = &kCallbacks;
  m->io.private_data = m;
  int err = snd_pcm_ioplug_create(&m->io, name, stream, mode);
  if (err < 0) {
    close(m->timer);
    delete m;
    return err;
  }
  err = Constrain(&m->io);
  if (err < 0) {
    snd_pcm_ioplug_delete(&m->io);  // calls Close, which frees m
    return err;
  }
  *pcmp = m->io.pcm;
  return 0;
}

// ALSA checks the plugin's interface version by this symbol.
extern "C" {
__attribute__((visibility("default"))) SND_PCM_PLUGIN_SYMBOL(zelpaced)
}
