// The XML engine against pugixml and tinyxml2: parsing a generated document
// of about 1 MB (nested elements, attributes, references, text) from memory,
// and the application's start-up read of its 520-byte settings file.
// Throughput is counted in bytes of the document as UTF-8 for every side.
#include <benchmark/benchmark.h>
#include <pugixml.hpp>
#include <tinyxml2.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/wtext.h"
#include "platform/testsupport/defaultsettings.h"
#include "utility/pimparser.h"

namespace {

// Builds the input from a fixed seed, so repeated runs parse identical bytes. The size is tested
// only between whole sections, so the text ends somewhat past 1,000,000 bytes and its tags always
// balance.
std::string MakeDocument() {
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Catalog version=\"2\">\r\n";
  unsigned seed = 12345;
  // Unsigned arithmetic wraps modulo 2^32, which keeps the sequence well defined. From seed 12345
  // the first value is 3554416254, so the first Item gets code C16254.
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  int i = 0;
  while (s.size() < 1000000) {
    s += "  <Section id=\"" + std::to_string(i) + "\" name=\"Part &amp; kit " + std::to_string(i) + "\">\r\n";
    for (int j = 0; j < 6; ++j) {
      // Mixes the cases a parser treats differently: single-quoted attributes beside double-quoted
      // ones, entity references, and a two-byte UTF-8 letter that becomes one UTF-16 unit. The
      // space after \xa9 also ends the hex escape.
      s += "    <Item code=\"C" + std::to_string(next() % 100000) + "\" kind='" + (j % 2 ? "photo" : "video") +
           "'>\r\n      <Title>Frame &lt;" + std::to_string(j) + "&gt; caf\xc3\xa9 &quot;zoom&quot;</Title>\r\n";
      s += "      <Size w=\"" + std::to_string(next() % 1920) + "\" h=\"" + std::to_string(next() % 1080) + "\"/>\r\n";
      s += "      <Note>Mosaic width " + std::to_string(next() % 24) + " with mirror &amp; flip, "
           "text for the caption of the picture frame</Note>\r\n    </Item>\r\n";
    }
    s += "  </Section>\r\n";
    ++i;
  }
  return s + "</Catalog>\r\n";
}

// Built on the first call and shared from then on. Benchmarks take the reference before their
// timed loop, so generation stays out of the measurement.
const std::string& Document() {
  static const std::string doc = MakeDocument();
  return doc;
}
const std::u16string& WideDocument() {
  // Converted once, so ParseOurs times parsing alone; ParseFromUtf8Ours is the one that pays for
  // the conversion.
  static const std::u16string doc = zel::Utf8ToUtf16(Document());
  return doc;
}

void ParseOurs(benchmark::State& state) {
  const std::u16string& doc = WideDocument();
  // Outlives the loop, so from the second iteration on SetDoc works on a parser that has already
  // held a document, as the pugixml document below does.
  CPimParser x;
  for (auto _ : state) {
    const bool ok = x.SetDoc(doc);
    benchmark::DoNotOptimize(ok);
    // SkipWithError marks the run as failed but does not leave the loop body by itself.
    if (!ok) state.SkipWithError("not well-formed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Document().size()));
}

void ParsePugixml(benchmark::State& state) {
  const std::string& doc = Document();
  pugi::xml_document d;
  for (auto _ : state) {
    // load_buffer parses a private copy, leaving the shared text intact for the next iteration. It
    // also drops the previous tree, so that cost is inside the timing.
    const auto result = d.load_buffer(doc.data(), doc.size());
    benchmark::DoNotOptimize(result.status);
    if (!result) state.SkipWithError("pugixml failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void ParseTinyxml2(benchmark::State& state) {
  const std::string& doc = Document();
  for (auto _ : state) {
    // Declared inside the loop, so construction and destruction of the tree are timed along with
    // the parse.
    tinyxml2::XMLDocument d;
    const auto err = d.Parse(doc.data(), doc.size());
    benchmark::DoNotOptimize(err);
    if (err != tinyxml2::XML_SUCCESS) state.SkipWithError("tinyxml2 failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

// Starting from UTF-8 bytes, as a file would: conversion plus parse.
void ParseFromUtf8Ours(benchmark::State& state) {
  const std::string& doc = Document();
  CPimParser x;
  for (auto _ : state) {
    const bool ok = x.SetDoc(zel::Utf8ToUtf16(doc));
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

// A file written for the run and removed at exit.
class TempFile {
 public:
  // The process id keeps simultaneous runs apart, but within one process two objects with the same
  // stem name the same file.
  TempFile(const char* stem, const std::string& bytes)
      : m_path(std::filesystem::temp_directory_path() / (stem + std::to_string(::getpid()) + ".xml")) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // anyone reads it. Binary mode keeps the byte count exact.
    std::ofstream(m_path, std::ios::binary) << bytes;
  }
  ~TempFile() {
    std::error_code ec;
    // The error_code overload reports failure without throwing from a destructor, and a file that
    // is already gone is not an error.
    std::filesystem::remove(m_path, ec);
  }
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

// Loading the document from a file: reading, conversion and parse.
void LoadFileOurs(benchmark::State& state) {
  // Static because the library may call this function several times while settling on an iteration
  // count; the file is written once.
  static const TempFile file("bench_doc_", Document());
  const std::u16string path = zel::Utf8ToUtf16(file.path().string());
  CPimParser x;
  for (auto _ : state) {
    const bool ok = x.Load(path.c_str());
    benchmark::DoNotOptimize(ok);
    if (!ok) state.SkipWithError("load failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Document().size()));
}

void LoadFilePugixml(benchmark::State& state) {
  // Same path as the file in LoadFileOurs. That works because both hold the same bytes and are
  // removed only at exit.
  static const TempFile file("bench_doc_", Document());
  const std::string path = file.path().string();
  pugi::xml_document d;
  for (auto _ : state) {
    const auto result = d.load_file(path.c_str());
    benchmark::DoNotOptimize(result.status);
    if (!result) state.SkipWithError("pugixml failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Document().size()));
}

// The settings file exactly as the application writes its default.
const std::filesystem::path& SettingsFile() {
  // The lambda runs once, and a default that is no longer 520 bytes stops the program rather than
  // giving timings for another size.
  static const TempFile file("bench_settings_", [] {
    const std::string s = zel::test::DefaultSettingsDocument();
    if (s.size() != 520) std::abort();
    return s;
  }());
  return file.path();
}

void SettingsOurs(benchmark::State& state) {
  const std::u16string path = zel::Utf8ToUtf16(SettingsFile().string());
  std::vector<std::u16string> keys;
  // Keys are widened before timing, so the loop measures lookups and not conversion.
  for (const char* k : zel::test::kStartUpKeys) keys.push_back(zel::Utf8ToUtf16(k));
  for (auto _ : state) {
    // A new parser per iteration, since start-up reads the file with nothing prepared; both peers
    // do the same.
    CPimParser x;
    if (!x.Load(path.c_str()) || !x.IsWellFormed()) state.SkipWithError("load failed");
    // Order matters here: rewind, find the Setting element, step into it, and only then look up
    // keys among its contents.
    x.ResetPos();
    x.FindFirstElem(u"Setting");
    x.IntoElem();
    for (const auto& k : keys) benchmark::DoNotOptimize(x.GetFirstData(k.c_str()));
  }
}

void SettingsPugixml(benchmark::State& state) {
  const std::string path = SettingsFile().string();
  for (auto _ : state) {
    pugi::xml_document d;
    if (!d.load_file(path.c_str())) state.SkipWithError("load failed");
    const pugi::xml_node root = d.child("Setting");
    // A missing child yields a null node whose text reads as an empty string, so no check is
    // needed.
    for (const char* k : zel::test::kStartUpKeys) benchmark::DoNotOptimize(root.child(k).text().get());
  }
}

void SettingsTinyxml2(benchmark::State& state) {
  const std::string path = SettingsFile().string();
  for (auto _ : state) {
    tinyxml2::XMLDocument d;
    if (d.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) state.SkipWithError("load failed");
    const tinyxml2::XMLElement* root = d.FirstChildElement("Setting");
    for (const char* k : zel::test::kStartUpKeys) {
      // tinyxml2 returns null pointers for missing elements, so both the root and the child are
      // tested before use.
      const tinyxml2::XMLElement* e = root ? root->FirstChildElement(k) : nullptr;
      benchmark::DoNotOptimize(e ? e->GetText() : nullptr);
    }
  }
}

}  // namespace

// Registered again below under another name, so that each peer has an "ours" entry with the same
// prefix to be compared with.
BENCHMARK(ParseOurs)->Name("XmlParse1MB_pugixml/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(ParsePugixml)->Name("XmlParse1MB_pugixml/peer")->Unit(benchmark::kMicrosecond);
BENCHMARK(ParseOurs)->Name("XmlParse1MB_tinyxml2/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(ParseTinyxml2)->Name("XmlParse1MB_tinyxml2/peer")->Unit(benchmark::kMicrosecond);
BENCHMARK(ParseFromUtf8Ours)->Name("XmlParse1MBFromUtf8_pugixml/ours")->Unit(benchmark::kMicrosecond);
// The same function as the plain parse peer: pugixml takes UTF-8 directly and has no conversion
// step to add.
BENCHMARK(ParsePugixml)->Name("XmlParse1MBFromUtf8_pugixml/peer")->Unit(benchmark::kMicrosecond);
BENCHMARK(LoadFileOurs)->Name("XmlLoad1MBFile_pugixml/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(LoadFilePugixml)->Name("XmlLoad1MBFile_pugixml/peer")->Unit(benchmark::kMicrosecond);
// No unit is set for the settings runs, so they report in the library's default, nanoseconds.
BENCHMARK(SettingsOurs)->Name("SettingsStartUp_pugixml/ours");
BENCHMARK(SettingsPugixml)->Name("SettingsStartUp_pugixml/peer");
BENCHMARK(SettingsOurs)->Name("SettingsStartUp_tinyxml2/ours");
BENCHMARK(SettingsTinyxml2)->Name("SettingsStartUp_tinyxml2/peer");
