// Runs the benchmarks and then prints, for every "<case>/ours" that has a
// "<case>/peer", how many times faster ours is (peer time / our time).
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
      if (side != "ours" && side != "peer") continue;
      m_times[name.substr(0, slash)][side] = run.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-48s %12s\n", "case", "peer/ours");
    for (const auto& [name, sides] : m_times) {
      const auto ours = sides.find("ours"), peer = sides.find("peer");
      if (ours == sides.end() || peer == sides.end() || ours->second <= 0) continue;
      std::printf("%-48s %11.2fx\n", name.c_str(), peer->second / ours->second);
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
