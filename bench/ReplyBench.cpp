// The reply editor's text conversions on the longest reply a file can hold (65535
// characters as written): the answered text into the editor, and the editor's text
// back to message text, which the dialog also does at every key to keep its
// status panel's size and "?" count current.
//   reply_bench [--benchmark_...]
#include <benchmark/benchmark.h>

#include <string>

#include "qwk/QwkReply.h"
#include "qwk/uMsgEditor.h"

namespace {

// Lines of 60 to 75 characters with a few accented letters and box drawing, as
// message text (227 line ends, code page 437) and as the editor holds it.
std::string PacketText() {
  std::string text;
  for (unsigned line = 0; text.size() < tovrik::MaxReplyLength - 80; ++line) {
    std::string l = "> Quoted line " + std::to_string(line) + " of the answered message, caf\x82 \xC4\xC4 ";
    l.resize(60 + line % 16, 'x');
    text += l + '\xE3';
  }
  return text;
}

void BM_MessageTextForEditor(benchmark::State& state) {
  const std::string text = PacketText();
  for (auto _ : state) benchmark::DoNotOptimize(tovrik::MessageTextForEditor(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_MessageTextForEditor);

void BM_MessageTextFromEditor(benchmark::State& state) {
  const std::string editor = tovrik::MessageTextForEditor(PacketText());
  for (auto _ : state) benchmark::DoNotOptimize(tovrik::MessageTextFromEditor(editor));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(editor.size()));
}
BENCHMARK(BM_MessageTextFromEditor);

}  // namespace

BENCHMARK_MAIN();
