// Runs the benchmarks and then prints, for every "<case>/ours" that has a
// "<case>/peer", how many times faster ours is (peer time / our time); and,
// when the case ends in a frame size "WxH" and "Memcpy/WxH/ours" ran, how many
// frame copies our pass costs (our time / memcpy time). A case may have more
// peers, named "<case>/peer-<name>": each gets a row "<case> [<name>]" of its
// own.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const std::string name = run.benchmark_name();
      const auto slash = name.rfind('/');
      if (slash == std::string::npos) continue;
      const std::string side = name.substr(slash + 1);
      if (side != "ours" && side != "peer" && !side.starts_with("peer-")) continue;
      m_times[name.substr(0, slash)][side] = run.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-44s %12s %14s\n", "case", "peer/ours", "ours/memcpy");
    for (const auto& [name, sides] : m_times) {
      const auto ours = sides.find("ours"), peer = sides.find("peer");
      if (ours == sides.end() || ours->second <= 0 || name.starts_with("Memcpy/")) continue;
      char peerRatio[32] = "-", copyRatio[32] = "-";
      if (peer != sides.end()) std::snprintf(peerRatio, sizeof peerRatio, "%.2fx", peer->second / ours->second);
      const auto size = name.substr(name.rfind('/') + 1);
      const auto copy = m_times.find("Memcpy/" + size);
      if (copy != m_times.end() && copy->second.contains("ours"))
        std::snprintf(copyRatio, sizeof copyRatio, "%.2fx", ours->second / copy->second.at("ours"));
      std::printf("%-44s %12s %14s\n", name.c_str(), peerRatio, copyRatio);
      for (const auto& [side, time] : sides) {
        if (!side.starts_with("peer-")) continue;
        std::snprintf(peerRatio, sizeof peerRatio, "%.2fx", time / ours->second);
        const std::string row = name + " [" + side.substr(5) + "]";
        std::printf("%-44s %12s %14s\n", row.c_str(), peerRatio, "-");
      }
    }
  }

 private:
  std::map<std::string, std::map<std::string, double>> m_times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
