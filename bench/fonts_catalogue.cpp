// Prints how long the font catalogue takes to build and to answer, on this machine's fonts
// and on 3,000 synthetic pairs. Numbers only; targets are judged by whoever reads them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "fonts/fonts.hpp"

namespace {

using namespace quiverly::fonts;
using Clock = std::chrono::steady_clock;

// Runs the body `runs` times, timing each call on the steady clock, and returns the median in
// milliseconds, so one slow run doesn't move the figure. With 5 runs the sorted times' index 2 is
// the third, the middle one; with an even count it takes the upper of the two middle values.
template <typename F>
double median_ms(int runs, F&& body) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    body();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::ranges::sort(times);
  return times[times.size() / 2];
}

// Times all the calls together and divides by their count, so the figure is an average in
// microseconds. The body gets each call's index so it can vary its input from call to call.
template <typename F>
double per_call_us(int calls, F&& body) {
  const auto start = Clock::now();
  for (int i = 0; i < calls; ++i) body(i);
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / calls;
}

// 750 families in four styles, shaped like a Windows registry: "Family 0042 Sans Bold Italic (TrueType)".
std::vector<FontValue> synthetic_values(int count) {
  // i % 4 picks the style and i / 4 the family number, so each family's four entries sit next to
  // each other: entries 8 to 11 all belong to "Family 0002 Sans".
  static const char* styles[] = {"", " Bold", " Italic", " Bold Italic"};
  std::vector<FontValue> values;
  for (int i = 0; i < count; ++i) {
    char family[32];
    std::snprintf(family, sizeof family, "Family %04d Sans", i / 4);
    // Every seventh entry is named as OpenType with a .otf file, and the rest as TrueType with
    // .ttf. Entry 7, for example, is "Family 0001 Sans Bold Italic (OpenType)" with "font7.otf".
    values.push_back({std::string(family) + styles[i % 4] + (i % 7 == 0 ? " (OpenType)" : " (TrueType)"),
                      "font" + std::to_string(i) + (i % 7 == 0 ? ".otf" : ".ttf")});
  }
  return values;
}

// The timed calls store their results here so the compiler can't drop them as having no effect;
// because it is volatile, every store is kept.
volatile std::size_t sink;

}  // namespace

int main() {
  std::printf("font catalogue benchmark (median of runs; per-call figures are averages)\n\n");

  // The first call is timed once, on its own, apart from the repeated measurements below; the
  // printout labels it as fontconfig plus the build.
  const auto first_start = Clock::now();
  const auto& process = font_catalogue();
  const double first_ms = std::chrono::duration<double, std::milli>(Clock::now() - first_start).count();
  std::printf("machine: first font_catalogue() call (fontconfig + build): %8.2f ms, %zu entries\n", first_ms, process.size());

  SystemFonts machine;
  // Enumeration is timed over five runs, and building from the enumerated pairs over fifty.
  const double enumerate_ms = median_ms(5, [&] { machine = system_fonts(); });
  const double machine_build_ms = median_ms(50, [&] {
    sink = FontCatalogue::build(machine.values, machine.fonts_folder, machine.style).size();
  });
  std::printf("machine: enumerate fonts (fontconfig, warm cache):            %8.2f ms, %zu pairs\n", enumerate_ms, machine.values.size());
  std::printf("machine: build catalogue from pairs:                          %8.3f ms\n", machine_build_ms);

  const auto values = synthetic_values(3000);
  FontCatalogue catalogue;
  // The synthetic pairs are built as Windows paths under a Windows fonts folder, whatever platform
  // runs the benchmark.
  const double build_ms = median_ms(50, [&] { catalogue = FontCatalogue::build(values, "C:\\Windows\\Fonts", PathStyle::windows); });
  std::printf("\nsynthetic: build catalogue, %zu pairs:                     %8.3f ms   (target < 100 ms)\n", values.size(), build_ms);

  // Three sets of query names, 750 in each, one name per family. The exact set is written in
  // lowercase with hyphens, the prefix set adds " Condensed" to a real family name, and the
  // missing set names no synthetic family.
  std::vector<std::string> exact, prefix, missing;
  for (int i = 0; i < 750; ++i) {
    char family[48];
    std::snprintf(family, sizeof family, "family-%04d-sans", i);
    exact.emplace_back(family);
    std::snprintf(family, sizeof family, "Family %04d Sans Condensed", i);
    prefix.emplace_back(family);
  }
  for (int i = 0; i < 750; ++i) missing.push_back("Helvetica " + std::to_string(i));
  const int calls = 20000;
  // i % 750 cycles through the names, while i & 1 and i & 2 take the two flag arguments through
  // all four combinations; call 3, for example, passes both as nonzero.
  const double exact_us = per_call_us(calls, [&](int i) { sink = match_font(catalogue, exact[i % 750], i & 1, i & 2).size(); });
  const double prefix_us = per_call_us(calls, [&](int i) { sink = match_font(catalogue, prefix[i % 750], i & 1, i & 2).size(); });
  // The no-match queries pass false for both flags on every call.
  const double missing_us = per_call_us(calls, [&](int i) { sink = match_font(catalogue, missing[i % 750], false, false).size(); });
  std::printf("synthetic: match_font, exact key:                             %8.2f us/call (target < 50 us)\n", exact_us);
  std::printf("synthetic: match_font, by prefix:                             %8.2f us/call (target < 50 us)\n", prefix_us);
  std::printf("synthetic: match_font, no match:                              %8.2f us/call\n", missing_us);
  const double list_ms = median_ms(50, [&] { sink = list_fonts(catalogue).size(); });
  // list_fonts is called once more, outside the timing, only to print how many names it returns.
  std::printf("synthetic: list_fonts (%zu names):                          %8.3f ms/call\n", list_fonts(catalogue).size(), list_ms);
  return 0;
}
