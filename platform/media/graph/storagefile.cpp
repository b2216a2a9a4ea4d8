/*
 * Turns a map of named streams into one flat byte image and back. Writing appends each field in
 * order, and the map's own ordering supplies the sorted names the format needs. Parsing walks the
 * same fields through a bounds-checked reader and hands over its result only after the last byte
 * is accounted for. The two must change together, or files already written can no longer be read.
 */
#include "platform/media/graph/storagefile.h"

#include <cstring>

namespace zel::media {
namespace {

constexpr char kMagic[8] = {'Z', 'E', 'L', 'S', 'T', 'G', '1', '\n'};

// Reads fixed-size little-endian fields, refusing any read past the end.
class Reader {
 public:
  explicit Reader(std::span<const BYTE> bytes) : m_bytes(bytes) {}
  bool Take(std::size_t n, std::span<const BYTE>& out) {
    // m_pos never exceeds the size, so the subtraction cannot wrap, whereas m_pos + n could for a
    // huge n.
    if (n > m_bytes.size() - m_pos) return false;
    out = m_bytes.subspan(m_pos, n);
    m_pos += n;
    return true;
  }
  template <typename T>
  bool Number(T& value) {
    std::span<const BYTE> b;
    if (!Take(sizeof(T), b)) return false;
    value = 0;
    // The lowest byte comes first: 02 01 reads as 0x0102.
    for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(T{b[i]} << (8 * i));
    return true;
  }
  std::size_t Left() const { return m_bytes.size() - m_pos; }

 private:
  std::span<const BYTE> m_bytes;
  std::size_t m_pos = 0;
};

template <typename T>
void Put(std::vector<BYTE>& out, T value) {
  // The mirror of Reader::Number, and sizeof(T) sets the width in the file, so callers cast to the
  // exact type.
  for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<BYTE>(value >> (8 * i)));
}

}  // namespace

bool ParseStorageImage(std::span<const BYTE> bytes, StorageStreams& streams) {
  if (bytes.size() > kMaxStorageFileBytes) return false;
  Reader r(bytes);
  std::span<const BYTE> magic;
  std::uint32_t count = 0;
  if (!r.Take(sizeof kMagic, magic) || std::memcmp(magic.data(), kMagic, sizeof kMagic) != 0 || !r.Number(count))
    return false;
  StorageStreams parsed;
  // The count is not used to reserve memory; one that is too large simply fails at the first
  // missing field.
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint16_t nameUnits = 0;
    std::span<const BYTE> nameBytes, data;
    std::uint32_t dataBytes = 0;
    if (!r.Number(nameUnits) || nameUnits == 0 || !r.Take(std::size_t{nameUnits} * 2, nameBytes) ||
        !r.Number(dataBytes) || !r.Take(dataBytes, data))
      return false;
    std::u16string name(nameUnits, u'\0');
    for (std::size_t c = 0; c < nameUnits; ++c)
      name[c] = static_cast<char16_t>(nameBytes[2 * c] | nameBytes[2 * c + 1] << 8);
    // Names come in ascending order, as they are written: one container has one form.
    if (!parsed.empty() && !(parsed.rbegin()->first < name)) return false;
    // Names ascend, so the end is always the right hint and each insert is cheap.
    parsed.emplace_hint(parsed.end(), std::move(name), std::vector<BYTE>(data.begin(), data.end()));
  }
  if (r.Left() != 0) return false;
  streams = std::move(parsed);
  return true;
}

std::vector<BYTE> SerializeStorageImage(const StorageStreams& streams) {
  // One stream named "A" with 3 data bytes gives 8 + 4 + 2 + 2 + 4 + 3 = 23 bytes.
  std::vector<BYTE> out(std::begin(kMagic), std::end(kMagic));
  Put(out, static_cast<std::uint32_t>(streams.size()));
  for (const auto& [name, data] : streams) {
    Put(out, static_cast<std::uint16_t>(name.size()));
    for (char16_t c : name) Put(out, static_cast<std::uint16_t>(c));
    Put(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
  }
  return out;
}

}  // namespace zel::media
