// QMW XML against libxml2 on a document shaped and sized like the device's
// configuration file (about a hundred parameters, one of them an array):
// parse and serialise with our library, parse and serialise of the same bytes
// with libxml2, and the time ratios printed after the runs.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <map>
#include <string>

#include "middleware/xml/qmw_xml.h"

namespace {

// The configuration file's layout: Root, CameraCfg, then one "val" per
// parameter and a "cfg" block for the array, no indentation.
std::string ConfigDocument() {
  // The word index fixes the domain too, since 12 is a multiple of 3, so the id at the end is what
  // makes each key unique: id 1 gives "media.resolution1", id 13 "media.resolution13".
  static const char* const kDomains[] = {"web", "media", "syscfg"};
  static const char* const kWords[] = {"timezone", "resolution", "bitrate", "volume", "wifiname", "gsensor",
                                       "parking", "loopsize", "language", "watermark", "speedunit", "micmute"};
  std::string s = "<cfg name=\"Root\">\n<cfg name=\"CameraCfg\">\n";
  for (int id = 1; id <= 101; ++id) {
    std::string key = std::string(kDomains[id % 3]) + "." + kWords[id % 12] + std::to_string(id);
    // Id 50 becomes the array, with values 0, 480, 960 and 1440 under InstID 0 to 3; the continue
    // keeps it from also getting a plain "val".
    if (id == 50) {
      s += "<cfg name=\"media.vidcliprect\" NumOfInst=\"4\">\n";
      for (int i = 0; i < 4; ++i) {
        s += "<val InstID=\"" + std::to_string(i) + "\" type=\"UINT32\">" + std::to_string(i * 480) + "</val>\n";
      }
      s += "</cfg>\n";
      continue;
    }
    // The remainder spreads four kinds of value over the ids: negative numbers (id 4 gives -1440),
    // text with an entity to decode, elements without content, and unsigned numbers (id 3 gives
    // 3000).
    switch (id % 4) {
      case 0:
        s += "<val name=\"" + key + "\" type=\"INT32\">" + std::to_string(-id * 360) + "</val>\n";
        break;
      case 1:
        s += "<val name=\"" + key + "\" type=\"CHAR\" CharLen=\"64\">Cam &amp; Co " + std::to_string(id) + "</val>\n";
        break;
      case 2:
        s += "<val name=\"" + key + "\" type=\"CHAR\" CharLen=\"32\"/>\n";
        break;
      default:
        s += "<val name=\"" + key + "\" type=\"UINT32\">" + std::to_string(id * 1000u) + "</val>\n";
        break;
    }
  }
  s += "</cfg>\n</cfg>\n";
  return s;
}

const std::string& Doc() {
  // Built on the first call and kept, so the four benchmarks work on the same bytes and later
  // calls cost only a reference.
  static const std::string doc = ConfigDocument();
  return doc;
}

void BM_QmwXmlParse(benchmark::State& state) {
  for (auto _ : state) {
    QMW_XML_S_NODE* root = nullptr;
    if (QMW_XML_Parse(Doc().c_str(), &root) != QMW_XML_OK) {
      // A run marked this way has error_occurred set, so RatioReporter stores no time for it and
      // its ratio line is left out.
      state.SkipWithError("parse failed");
      break;
    }
    benchmark::DoNotOptimize(root);
    // Freeing inside the loop keeps memory flat over many iterations and counts as part of the
    // parse time, as it does for libxml2 below.
    QMW_XML_FreeNode(root);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Doc().size()));
}
BENCHMARK(BM_QmwXmlParse)->Unit(benchmark::kMicrosecond);

void BM_QmwXmlSerialize(benchmark::State& state) {
  // The tree is parsed once ahead of the loop, where the timer is not running, so only serialising
  // and freeing the text are measured.
  QMW_XML_S_NODE* root = nullptr;
  if (QMW_XML_Parse(Doc().c_str(), &root) != QMW_XML_OK) {
    state.SkipWithError("parse failed");
    return;
  }
  for (auto _ : state) {
    char* text = nullptr;
    if (QMW_XML_Serialize(root, &text) != QMW_XML_OK) {
      state.SkipWithError("serialise failed");
      // Leaves by break, not return, so that the tree is still freed after the loop.
      break;
    }
    benchmark::DoNotOptimize(text);
    QMW_XML_FreeText(text);
  }
  QMW_XML_FreeNode(root);
  // The rate counts the bytes of the input document, not the length of the text produced, so both
  // serialisers are measured against the same figure.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Doc().size()));
}
BENCHMARK(BM_QmwXmlSerialize)->Unit(benchmark::kMicrosecond);

void BM_Libxml2Parse(benchmark::State& state) {
  for (auto _ : state) {
    // The file name serves only as the document's base address and in messages, as the bytes come
    // from memory; XML_PARSE_NONET forbids network access.
    xmlDocPtr doc = xmlReadMemory(Doc().data(), static_cast<int>(Doc().size()), "configparam.xml", nullptr,
                                  XML_PARSE_NONET);
    if (doc == nullptr) {
      state.SkipWithError("libxml2 parse failed");
      break;
    }
    benchmark::DoNotOptimize(doc);
    xmlFreeDoc(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Doc().size()));
}
BENCHMARK(BM_Libxml2Parse)->Unit(benchmark::kMicrosecond);

void BM_Libxml2Serialize(benchmark::State& state) {
  xmlDocPtr doc = xmlReadMemory(Doc().data(), static_cast<int>(Doc().size()), "configparam.xml", nullptr,
                                XML_PARSE_NONET);
  if (doc == nullptr) {
    state.SkipWithError("libxml2 parse failed");
    return;
  }
  for (auto _ : state) {
    xmlChar* text = nullptr;
    int size = 0;
    // libxml2 allocates the text here and the caller owns it, hence the xmlFree in each iteration.
    xmlDocDumpMemory(doc, &text, &size);
    benchmark::DoNotOptimize(text);
    xmlFree(text);
  }
  xmlFreeDoc(doc);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Doc().size()));
}
BENCHMARK(BM_Libxml2Serialize)->Unit(benchmark::kMicrosecond);

// Console output as usual, and each plain run's CPU time per iteration kept
// for the ratios (steadier than wall time on a busy machine; all runs are
// single-threaded).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      // Aggregates such as mean or median, which repetitions add, are passed over; with
      // repetitions the last plain run's time stays in the map.
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
        // The time comes in the unit the benchmark was registered with. PrintRatio prints "us", so
        // the four registrations must stay at kMicrosecond.
        m_times[r.run_name.function_name] = r.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatio(const char* what, const char* ours, const char* theirs) const {
    auto a = m_times.find(ours), b = m_times.find(theirs);
    // A benchmark that was filtered out or failed has no entry, and then no line is printed; the
    // last test keeps the division below from a zero divisor.
    if (a == m_times.end() || b == m_times.end() || a->second <= 0) return;
    // Times of 20 us for ours and 50 us for libxml2 print 2.50 and "ours faster"; equal times
    // print 1.00 and count as ours.
    printf("%-10s QMW XML %8.2f us   libxml2 %8.2f us   CPU time libxml2/QMW %.2f (%s)\n", what, a->second,
           b->second, b->second / a->second, b->second >= a->second ? "ours faster" : "libxml2 faster");
  }

 private:
  std::map<std::string, double> m_times;
};

}  // namespace

int main(int argc, char** argv) {
  // Initialize removes the flags it knows from argv, so whatever is left for the next check is an
  // unknown argument.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Done ahead of the runs so that libxml2's global set-up is not timed with its first parse; the
  // matching clean-up comes last, when no document is left.
  xmlInitParser();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printf("\nconfiguration-sized document: %zu bytes\n", Doc().size());
  reporter.PrintRatio("parse", "BM_QmwXmlParse", "BM_Libxml2Parse");
  reporter.PrintRatio("serialise", "BM_QmwXmlSerialize", "BM_Libxml2Serialize");
  benchmark::Shutdown();
  xmlCleanupParser();
  return 0;
}
